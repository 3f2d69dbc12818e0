// The kernel of the VARMA recursion for r > 4 (sim_kernel_general.h) with
// AVX-512 registers of 8 doubles, in a translation unit of its own so that
// only this kernel is compiled for AVX-512. sim.cpp calls it only on
// processors that have AVX-512F.
//
// AVX-512F has fused multiply-adds, and GCC contracts a product and a sum
// into one by default: contraction is switched off here, so that every lane
// rounds its product and its sum apart, as the other kernels do, and the
// numbers are theirs bit for bit.
#include "sim_kernel_wide.h"

#ifdef TESSARO_WIDE_KERNEL
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fortran.h"

#pragma GCC push_options
#pragma GCC target("avx512f")
#pragma GCC optimize("fp-contract=off")

namespace tessaro {
// Internal linkage (nothing of it is seen outside this file but the
// functions at the end).
namespace {
namespace kernel_avx512 {

template <int N>
struct WideLanes;
template <>
struct WideLanes<4> {
  typedef double V __attribute__((vector_size(32)));
};
template <>
struct WideLanes<8> {
  typedef double V __attribute__((vector_size(64)));
};
template <int N>
using Vec = typename WideLanes<N>::V;

template <int N>
inline Vec<4> lanes(double a, double b, double c, double d) {
  static_assert(N == 4, "vectors of 4 only");
  return Vec<4>{a, b, c, d};
}
// The first n (5..8) values at p, zeros in the other lanes; and the store of
// the first n lanes of v.
inline Vec<8> wload_part(const double *p, int n) {
  return reinterpret_cast<Vec<8>>(_mm512_maskz_loadu_pd(static_cast<__mmask8>((1u << n) - 1), p));
}
inline void wstore_part(double *p, Vec<8> v, int n) {
  _mm512_mask_storeu_pd(p, static_cast<__mmask8>((1u << n) - 1), reinterpret_cast<__m512d>(v));
}

// Lanes 0..3 of v (the register's lower half: no instruction).
inline Vec<4> wlow(Vec<8> v) { return reinterpret_cast<Vec<4>>(_mm512_castpd512_pd256(reinterpret_cast<__m512d>(v))); }

#define TESSARO_KERNEL_WIDE 1
#include "sim_kernel_general.h"
#undef TESSARO_KERNEL_WIDE

}  // namespace kernel_avx512
}  // namespace

void wide_general_steps(int r, int p, int q, const double *pad, double *X, int64_t xld,
                        double *storage, int64_t ld, int wrap, const double *Lpad, double *ebuf,
                        const double *draws, int64_t dstride, int M, int t0, int k) {
  kernel_avx512::general_steps(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws,
                               dstride, M, t0, k);
}

void wide_general_shock(int r, const double *Lpad, const double *z, double *e) {
  kernel_avx512::general_shock(r, Lpad, z, e);
}

bool wide_factor_check(int r, const double *F, const double *Lpad, double *work) {
  return kernel_avx512::general_same_as_blas(r, F, Lpad, work);
}

}  // namespace tessaro

#pragma GCC pop_options
#endif
