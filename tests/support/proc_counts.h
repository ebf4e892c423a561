// What a test counts in /proc to show that nothing leaks: the process's threads and its open
// descriptors, taken before and after (compare the two; the figures alone mean nothing).
#pragma once

#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace testsupport {

// The entries of a folder ("." and ".." left out); 0 when it cannot be read.
inline size_t EntriesIn(const char* folder) {
  size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

// The threads of this process, the debug log's writer ("dbg-print") left out: it starts with the
// first line logged and lasts as long as the process.
inline size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string name;
      std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
      if (name != "dbg-print") ++n;
    }
    ::closedir(dir);
  }
  return n;
}

}  // namespace testsupport
