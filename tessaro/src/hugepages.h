// Large arrays that are written once right after allocation pay more for
// their first-touch page faults than for the numbers written into them. A
// transparent huge page hint, and populating the pages in one call where the
// memory is fresh, cut that cost.
#ifndef TESSARO_HUGEPAGES_H
#define TESSARO_HUGEPAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tessaro {

// Prepares [p, p + bytes), about to be written in full, when it is large:
// asks for transparent huge pages on its 2 MiB-aligned interior (one huge
// page replaces 512 faults of 4 KiB pages) and, when its pages are not yet
// in memory (a fresh mapping rather than reused heap), populates them a few
// huge pages per call instead of one fault per page. Hints only: the
// contents are unchanged and failures (older kernels) are ignored.
//
// Populating fresh memory can take a second per 100 MB on a virtual machine,
// so `poll` (when given) is asked between calls with the number of values
// populated since the last; true stops populating (the pages left are then
// faulted in as they are written).
inline void prefault_output(void *p, size_t bytes, bool (*poll)(double) = nullptr) {
#if defined(__linux__)
  constexpr size_t kMin = size_t{1} << 18;
  if (p == nullptr || bytes < kMin) return;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
#if defined(MADV_HUGEPAGE)
  const uintptr_t huge = uintptr_t{1} << 21;
  const uintptr_t hlo = (a + huge - 1) & ~(huge - 1);
  const uintptr_t hhi = (a + bytes) & ~(huge - 1);
  if (hhi > hlo) madvise(reinterpret_cast<void *>(hlo), hhi - hlo, MADV_HUGEPAGE);
#endif
  static const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const uintptr_t page = static_cast<uintptr_t>(page_size);
  const uintptr_t lo = (a + page - 1) & ~(page - 1);
  const uintptr_t hi = (a + bytes) & ~(page - 1);
  if (hi <= lo) return;
  unsigned char first = 0, last = 0;
  if (mincore(reinterpret_cast<void *>(lo), page, &first) != 0 ||
      mincore(reinterpret_cast<void *>(hi - page), page, &last) != 0)
    return;
  if ((first & 1) && (last & 1)) return;
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE (Linux 5.14)
  constexpr uintptr_t kStep = uintptr_t{1} << 22;
  for (uintptr_t at = lo; at < hi; at += kStep) {
    const uintptr_t len = hi - at < kStep ? hi - at : kStep;
    if (madvise(reinterpret_cast<void *>(at), len, kPopulateWrite) != 0) return;
    if (poll != nullptr && at + len < hi && poll(static_cast<double>(len / sizeof(double))))
      return;
  }
#else
  (void)p;
  (void)bytes;
  (void)poll;
#endif
}

}  // namespace tessaro

#endif
