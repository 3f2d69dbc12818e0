// Zero-filled work arrays that are released on every path.
#ifndef TESSARO_BUFFER_H
#define TESSARO_BUFFER_H

#include <cstddef>
#include <cstdlib>

namespace tessaro {

// Owns one calloc'd block. alloc() never throws: it reports failure by
// returning false. The block is freed by reset() or by the destructor.
template <typename T>
class Work {
 public:
  Work() = default;
  Work(const Work &) = delete;
  Work &operator=(const Work &) = delete;
  ~Work() { std::free(p_); }

  // n elements, all zero. n = 0 still yields a valid (one-element) block, so that
  // a successful allocation is never a null pointer.
  bool alloc(size_t n) {
    std::free(p_);
    p_ = static_cast<T *>(std::calloc(n ? n : 1, sizeof(T)));
    return p_ != nullptr;
  }
  void reset() {
    std::free(p_);
    p_ = nullptr;
  }
  T *get() const { return p_; }
  operator T *() const { return p_; }

 private:
  T *p_ = nullptr;
};

}  // namespace tessaro

#endif
