// Zero-filled work arrays that are released on every path.
#ifndef TESSARO_BUFFER_H
#define TESSARO_BUFFER_H

#include <cstddef>
#include <cstdlib>

#ifdef TESSARO_FAULT_INJECTION
// Test builds only (never in the installed package): the k-th allocation of a
// work array on this thread can be made to fail, and the blocks alive are
// counted, so that tests can walk every failure path and see everything given
// back. The state is per thread.
namespace tessaro {
namespace fault {
inline thread_local long long attempts = 0;  // allocations tried since the last arm
inline thread_local long long fail_at = 0;   // 1-based attempt that fails; 0: none
inline thread_local long long live = 0;      // blocks held by Work objects or handed over
}  // namespace fault
}  // namespace tessaro

// Control functions, exported from test builds only. tessaro_fault_arm(k):
// from now on, the k-th allocation fails (k = 0: none) and the attempts are
// counted from zero.
extern "C" __attribute__((used, visibility("default"))) inline void tessaro_fault_arm(long long k) {
  tessaro::fault::attempts = 0;
  tessaro::fault::fail_at = k;
}
extern "C" __attribute__((used, visibility("default"))) inline long long tessaro_fault_attempts(void) {
  return tessaro::fault::attempts;
}
extern "C" __attribute__((used, visibility("default"))) inline long long tessaro_fault_live(void) {
  return tessaro::fault::live;
}
#endif

namespace tessaro {

// Owns one calloc'd block. alloc() never throws: it reports failure by
// returning false. The block is freed by reset() or by the destructor.
template <typename T>
class Work {
 public:
  Work() = default;
  Work(const Work &) = delete;
  Work &operator=(const Work &) = delete;
  ~Work() { reset(); }

  // n elements, all zero. n = 0 still yields a valid (one-element) block, so that
  // a successful allocation is never a null pointer.
  bool alloc(size_t n) {
    reset();
#ifdef TESSARO_FAULT_INJECTION
    if (++fault::attempts == fault::fail_at) return false;
#endif
    p_ = static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
#ifdef TESSARO_FAULT_INJECTION
    if (p_) ++fault::live;
#endif
    return p_ != nullptr;
  }
  // Hands the block over to the caller (a model record), who releases it
  // with free_block; test builds count it as alive until then.
  T *release() {
    T *p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() {
#ifdef TESSARO_FAULT_INJECTION
    if (p_) --fault::live;
#endif
    std::free(p_);
    p_ = nullptr;
  }
  // Exchanges the blocks of two work arrays.
  void swap(Work &other) {
    T *p = p_;
    p_ = other.p_;
    other.p_ = p;
  }
  T *get() const { return p_; }
  operator T *() const { return p_; }

 private:
  T *p_ = nullptr;
};

// Releases a block that Work::release handed over (null is ignored).
inline void free_block(void *p) {
#ifdef TESSARO_FAULT_INJECTION
  if (p) --fault::live;
#endif
  std::free(p);
}

}  // namespace tessaro

#endif
