// Caps the process's address space for a scope, so that the library's work
// array allocations fail at will.
#ifndef TESSARO_CAPI_MEMORY_CAP_H
#define TESSARO_CAPI_MEMORY_CAP_H

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Caps the address space at what is mapped now plus `extra` bytes, for the
// lifetime of the object. Large blocks are mapped on their own, so that a
// freed block is returned to the system at once. Free blocks that earlier
// work left inside malloc's heap still count as room: tests that need an exact
// cap run in a process of their own (as ctest runs every test).
class MemoryCap {
 public:
  // Whether capped allocations fail by returning null. AddressSanitizer's
  // allocator aborts the process instead, so sanitizer builds skip the capped
  // tests (the fault-injection walker covers the same paths there).
  static bool supported() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
  }

  explicit MemoryCap(size_t extra) {
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    malloc_trim(0);  // free memory at the top of the heap goes back first
    getrlimit(RLIMIT_AS, &saved_);
    rlimit cap = saved_;
    cap.rlim_cur = mapped_bytes() + extra;
    ok_ = setrlimit(RLIMIT_AS, &cap) == 0;
  }
  ~MemoryCap() { setrlimit(RLIMIT_AS, &saved_); }
  MemoryCap(const MemoryCap &) = delete;
  MemoryCap &operator=(const MemoryCap &) = delete;
  bool ok() const { return ok_; }

  // True when `count` blocks of `bytes` each can all be allocated under the
  // cap: then free room inside existing mappings makes the cap too loose for
  // a test that needs that allocation to fail. The blocks are released.
  static bool room_for(int count, size_t bytes) {
    void *p[64] = {nullptr};
    int got = 0;
    while (got < count && got < 64 && (p[got] = std::malloc(bytes)) != nullptr) ++got;
    for (int i = 0; i < got; ++i) std::free(p[i]);
    return got == count;
  }

  static size_t mapped_bytes() {
    long pages = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

#endif
