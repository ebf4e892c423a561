// Hand-offs that ThreadSanitizer cannot see, told to it (in a TSan build only; elsewhere the calls
// compile to nothing). Some hand-offs between threads go through something the tool does not
// watch: a manual-reset event seen set through poll on its eventfd, an event posted through
// Qt's queue, whose lock lives in the uninstrumented Qt library. The sender marks the hand-off
// with HappensBefore(key) before it lets go, the receiver with HappensAfter(key) once it has
// seen it; everything the sender wrote before is then ordered before what the receiver reads.
// The key is any address both sides know (the event, the posted object).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_TSAN 1
#endif
#endif

#if defined(PLATFORM_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace platform {

inline void HappensBefore([[maybe_unused]] const void* key) {
#if defined(PLATFORM_TSAN)
  __tsan_release(const_cast<void*>(key));
#endif
}

inline void HappensAfter([[maybe_unused]] const void* key) {
#if defined(PLATFORM_TSAN)
  __tsan_acquire(const_cast<void*>(key));
#endif
}

// While it lives, the thread's memory accesses are not checked (its synchronisation still is).
// Only for a system call whose use of a descriptor the tool takes for an access to memory, made
// after the hand-off it completes: the other side may close the descriptor as the call returns.
class IgnoredAccesses {
 public:
  IgnoredAccesses() {
#if defined(PLATFORM_TSAN)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
  }
  ~IgnoredAccesses() {
#if defined(PLATFORM_TSAN)
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  }
  IgnoredAccesses(const IgnoredAccesses&) = delete;
  IgnoredAccesses& operator=(const IgnoredAccesses&) = delete;
};

}  // namespace platform
