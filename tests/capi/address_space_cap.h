// Running out of memory on purpose: an address-space cap for the duration of
// one call, and a check that what the call allocated was given back.
#ifndef TESSARO_CAPI_ADDRESS_SPACE_CAP_H
#define TESSARO_CAPI_ADDRESS_SPACE_CAP_H

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

inline size_t mapped_bytes_now() {
  long pages = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Caps the address space at what is mapped now plus `extra` bytes while the
// object lives. Large blocks are mapped on their own, so that a freed block
// is returned to the system at once.
class AddressCap {
 public:
  explicit AddressCap(size_t extra) {
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    getrlimit(RLIMIT_AS, &saved_);
    rlimit cap = saved_;
    cap.rlim_cur = mapped_bytes_now() + extra;
    ok_ = setrlimit(RLIMIT_AS, &cap) == 0;
  }
  ~AddressCap() { setrlimit(RLIMIT_AS, &saved_); }
  AddressCap(const AddressCap &) = delete;
  AddressCap &operator=(const AddressCap &) = delete;
  bool ok() const { return ok_; }

  // True when `bytes` can be taken again under the cap.
  static bool room_for(size_t bytes) {
    void *p = std::calloc(bytes, 1);
    std::free(p);
    return p != nullptr;
  }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

#endif
