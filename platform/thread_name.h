// OS-level thread names, so that top, gdb and perf show which thread is which.
#pragma once

#include <pthread.h>

#include <cstring>

namespace platform {

// Names the calling thread. Linux keeps at most 15 characters; longer names are cut.
inline void SetCurrentThreadName(const char* name) {
  char cut[16] = {};
  if (name != nullptr) std::memcpy(cut, name, strnlen(name, sizeof cut - 1));
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace platform
