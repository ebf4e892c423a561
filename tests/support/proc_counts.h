// What a test counts in /proc to show that nothing leaks: the process's threads and its open
// descriptors, taken before and after (compare the two; the figures alone mean nothing).
#pragma once

#include <dirent.h>

#include <cstddef>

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

// The threads of this process.
inline size_t ThreadCount() {
  return EntriesIn("/proc/self/task");
}

}  // namespace testsupport
