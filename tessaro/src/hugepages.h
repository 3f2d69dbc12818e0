// Large arrays that are written once right after allocation pay more for
// their first-touch page faults than for the numbers written into them; a
// transparent huge page hint on such an array cuts that cost.
#ifndef TESSARO_HUGEPAGES_H
#define TESSARO_HUGEPAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessaro {

// Asks for transparent huge pages on the 2 MiB-aligned interior of
// [p, p + bytes), whenever it holds one (one huge page replaces 512 faults
// of 4 KiB pages). A hint only: the call has no effect on the contents and
// its failure is ignored.
inline void advise_huge_pages(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t huge = uintptr_t{1} << 21;
  if (p == nullptr || bytes < huge) return;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t lo = (a + huge - 1) & ~(huge - 1);
  const uintptr_t hi = (a + bytes) & ~(huge - 1);
  if (hi > lo) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace tessaro

#endif
