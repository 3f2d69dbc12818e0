// Caps the process's address space for a scope, so that the library's work
// array allocations fail at will.
#ifndef TESSARO_CAPI_MEMORY_CAP_H
#define TESSARO_CAPI_MEMORY_CAP_H

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

// Caps the address space at what is mapped now plus `extra` bytes, for the
// lifetime of the object. Large blocks are mapped on their own, so that a
// freed block is returned to the system at once.
class MemoryCap {
 public:
  explicit MemoryCap(size_t extra) {
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    getrlimit(RLIMIT_AS, &saved_);
    rlimit cap = saved_;
    cap.rlim_cur = mapped_bytes() + extra;
    ok_ = setrlimit(RLIMIT_AS, &cap) == 0;
  }
  ~MemoryCap() { setrlimit(RLIMIT_AS, &saved_); }
  MemoryCap(const MemoryCap &) = delete;
  MemoryCap &operator=(const MemoryCap &) = delete;
  bool ok() const { return ok_; }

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
