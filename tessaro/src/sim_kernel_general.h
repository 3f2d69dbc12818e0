// Kernels of the VARMA recursion for any r, included by sim_kernel.h in both
// of its variants (vectors of 4 doubles: AVX registers, or arrays operated on
// value by value) and by sim_kernel_wide.cpp (TESSARO_KERNEL_WIDE: AVX-512
// registers of 8 doubles). No include guard, on purpose.
//
// A time step is a matrix-vector product: the series are cut into vectors of
// 4 (the last one padded with zeros) and the coefficient columns are held in
// that padded layout (pad_coefficients), so that each column adds its product
// to a few vectors of accumulators kept in registers. The wide variant takes
// these vectors of 4 in pairs (and one alone when their count is odd), on the
// same layout. Each lane does the scalar arithmetic of its series, in an
// order fixed by r, p and q alone: the numbers do not depend on the vector
// width, on the number of replicates or on how the rows are blocked.
//
// Order of the sums for y_t: the MA terms are added to e_t (lags 1..q,
// columns in order); the AR terms of lags 2..p are summed apart; the first
// lag's columns are summed in two halves (even and odd columns). Then
// y_t = ((e_t + MA) + AR_2..p) + (even + odd). The chain from y_{t-1} to y_t
// is thus about r/2 additions, whatever the orders.

using GVec = Vec<4>;
constexpr int kGW = 4;       // lanes of a vector
#if TESSARO_KERNEL_WIDE
constexpr int kGMaxV = 10;   // vectors of 4 accumulators per row block (32 registers)
#else
constexpr int kGMaxV = 6;    // vectors of accumulators per row block
#endif
// The wide variant, with 32 registers, steps two replicates at a time (each
// coefficient loaded once for both) and sums the MA and AR terms side by
// side (more independent chains in flight); with 16 registers these cost
// more than they gain.
#if TESSARO_KERNEL_WIDE
constexpr bool kGPairs = true, kGSideBySide = true;
#else
constexpr bool kGPairs = false, kGSideBySide = false;
#endif

// Doubles of the padded coefficient columns: (p + q) r columns of 4 rv.
inline int64_t padded_size(int r, int p, int q) {
  const int64_t rv = (r + kGW - 1) / kGW;
  return (static_cast<int64_t>(p) + q) * r * rv * kGW;
}

// Column c of lag L (L < p: A_{L+1}; else B_{L-p+1}) at pad + (L r + c) 4 rv,
// rows r.. of the last vector zero.
inline void pad_coefficients(int r, int p, int q, const double *A, const double *B, double *pad) {
  const int64_t rv = (r + kGW - 1) / kGW, rr = static_cast<int64_t>(r) * r;
  const int64_t cw = rv * kGW;
  for (int L = 0; L < p + q; ++L) {
    const double *C = L < p ? A + L * rr : B + (L - p) * rr;
    for (int c = 0; c < r; ++c) {
      double *col = pad + (static_cast<int64_t>(L) * r + c) * cw;
      for (int64_t a = 0; a < cw; ++a) col[a] = a < r ? C[c * static_cast<int64_t>(r) + a] : 0.0;
    }
  }
}

inline GVec gload(const double *p) {
  GVec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void gstore(double *p, GVec v) { std::memcpy(p, &v, sizeof v); }
inline GVec gsplat(double x) { return lanes<4>(x, x, x, x); }
// The first n (1..4) values at p, zeros in the other lanes.
inline GVec gload_part(const double *p, int n) {
  if (n == kGW) return gload(p);
  return lanes<4>(p[0], n > 1 ? p[1] : 0.0, n > 2 ? p[2] : 0.0, 0.0);
}
inline void gstore_part(double *p, GVec v, int n) {
  if (n == kGW) return gstore(p, v);
  for (int i = 0; i < n; ++i) p[i] = v[i];
}

#define TESSARO_GINLINE __attribute__((always_inline)) inline

// True when one of z[0..r-1] is zero (either sign).
inline bool any_zero(const double *z, int r) {
  bool zero = false;
  int a = 0;
#if TESSARO_KERNEL_NATIVE || TESSARO_KERNEL_WIDE
  decltype(GVec{} == GVec{}) m{};
  for (; a + kGW <= r; a += kGW) m |= gload(z + a) == gsplat(0.0);
  for (int i = 0; i < kGW; ++i) zero |= m[i] != 0;
#endif
  for (; a < r; ++a) zero |= z[a] == 0.0;
  return zero;
}

// NV vectors of 4 lanes, 4 NV consecutive doubles (rows of a block): NV
// vectors of 4, or in the wide variant NV / 2 vectors of 8 and, for an odd
// NV, one of 4. The operations below work lane by lane.
template <int NV>
struct Quads {
#if TESSARO_KERNEL_WIDE
  static constexpr int N8 = NV / 2;
  Vec<8> w[N8 > 0 ? N8 : 1];
  GVec t;  // the last vector of 4 when NV is odd
#else
  GVec v[NV];
#endif
};

#if TESSARO_KERNEL_WIDE
inline Vec<8> wload(const double *p) {
  Vec<8> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void wstore(double *p, Vec<8> v) { std::memcpy(p, &v, sizeof v); }
inline Vec<8> wsplat(double x) { return Vec<8>{x, x, x, x, x, x, x, x}; }
#endif

// The 4 NV doubles at p, the last vector holding only `tail` (1..4) of them
// (zeros in its other lanes).
template <int NV>
TESSARO_GINLINE Quads<NV> qload(const double *p, int tail = kGW) {
  Quads<NV> a;
#if TESSARO_KERNEL_WIDE
#pragma GCC unroll 8
  for (int i = 0; i < a.N8; ++i) a.w[i] = wload(p + 8 * i);
  if constexpr (NV % 2) {
    a.t = gload_part(p + 8 * a.N8, tail);
  } else if (tail < kGW) {
    a.w[a.N8 - 1] = wload_part(p + 8 * (a.N8 - 1), kGW + tail);
  }
#else
#pragma GCC unroll 8
  for (int v = 0; v < NV - 1; ++v) a.v[v] = gload(p + v * kGW);
  a.v[NV - 1] = gload_part(p + (NV - 1) * kGW, tail);
#endif
  return a;
}
template <int NV>
TESSARO_GINLINE void qstore(double *p, const Quads<NV> &a, int tail = kGW) {
#if TESSARO_KERNEL_WIDE
  if constexpr (NV % 2) {
#pragma GCC unroll 8
    for (int i = 0; i < a.N8; ++i) wstore(p + 8 * i, a.w[i]);
    gstore_part(p + 8 * a.N8, a.t, tail);
  } else {
#pragma GCC unroll 8
    for (int i = 0; i < a.N8 - 1; ++i) wstore(p + 8 * i, a.w[i]);
    wstore_part(p + 8 * (a.N8 - 1), a.w[a.N8 - 1], kGW + tail);
  }
#else
#pragma GCC unroll 8
  for (int v = 0; v < NV - 1; ++v) gstore(p + v * kGW, a.v[v]);
  gstore_part(p + (NV - 1) * kGW, a.v[NV - 1], tail);
#endif
}
// col[] x, lane by lane.
template <int NV>
TESSARO_GINLINE Quads<NV> qmul(const double *col, double x) {
  Quads<NV> a;
#if TESSARO_KERNEL_WIDE
  const Vec<8> s = wsplat(x);
#pragma GCC unroll 8
  for (int i = 0; i < a.N8; ++i) a.w[i] = wload(col + 8 * i) * s;
  if constexpr (NV % 2) a.t = gload(col + 8 * a.N8) * wlow(s);
#else
  const GVec s = gsplat(x);
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) a.v[v] = gload(col + v * kGW) * s;
#endif
  return a;
}
// a += col[] x, lane by lane, in the vectors of 4 from `first` on (the ones
// before are left as they are; their pair partner in the wide variant may
// add its product).
template <int NV>
TESSARO_GINLINE void qmadd(Quads<NV> &a, const double *col, double x, int first = 0) {
#if TESSARO_KERNEL_WIDE
  const Vec<8> s = wsplat(x);
#pragma GCC unroll 8
  for (int i = 0; i < a.N8; ++i)
    if (2 * i + 1 >= first) a.w[i] += wload(col + 8 * i) * s;
  if constexpr (NV % 2) a.t += gload(col + 8 * a.N8) * wlow(s);
#else
  const GVec s = gsplat(x);
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v)
    if (v >= first) a.v[v] += gload(col + v * kGW) * s;
#endif
}
// a += b, lane by lane.
template <int NV>
TESSARO_GINLINE void qadd(Quads<NV> &a, const Quads<NV> &b) {
#if TESSARO_KERNEL_WIDE
#pragma GCC unroll 8
  for (int i = 0; i < a.N8; ++i) a.w[i] += b.w[i];
  if constexpr (NV % 2) a.t += b.t;
#else
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) a.v[v] += b.v[v];
#endif
}
template <int NV>
TESSARO_GINLINE Quads<NV> qzero() {
  Quads<NV> a;
#if TESSARO_KERNEL_WIDE
#pragma GCC unroll 8
  for (int i = 0; i < a.N8; ++i) a.w[i] = wsplat(0.0);
  if constexpr (NV % 2) a.t = gsplat(0.0);
#else
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) a.v[v] = gsplat(0.0);
#endif
  return a;
}

// Columns of the lower-triangular factor L of the shocks (the lower triangle
// of glimmet's factor F; its strict upper part holds other data), padded:
// column k at Lpad + k cw, zero in rows above k and from row r on.
inline void pad_factor(int r, const double *F, double *Lpad) {
  const int64_t cw = static_cast<int64_t>((r + kGW - 1) / kGW) * kGW;
  for (int k = 0; k < r; ++k)
    for (int64_t a = 0; a < cw; ++a)
      Lpad[k * cw + a] = a >= k && a < r ? F[static_cast<int64_t>(k) * r + a] : 0.0;
}

// The same for NR replicates at once: a[i] (+)= col[] x[i] (ADD: added to
// a[i], else stored), each vector of the column loaded once for all of them.
template <bool ADD, class V>
TESSARO_GINLINE void qput(V &a, V prod) {
  if constexpr (ADD) a += prod; else a = prod;
}
template <bool ADD, int NV, int NR>
TESSARO_GINLINE void qcol_n(Quads<NV> (&a)[NR], const double *col, const double (&x)[NR]) {
#if TESSARO_KERNEL_WIDE
  Vec<8> s[NR];
#pragma GCC unroll 4
  for (int i = 0; i < NR; ++i) s[i] = wsplat(x[i]);
#pragma GCC unroll 8
  for (int u = 0; u < NV / 2; ++u) {
    const Vec<8> cv = wload(col + 8 * u);
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) qput<ADD>(a[i].w[u], cv * s[i]);
  }
  if constexpr (NV % 2) {
    const GVec cv = gload(col + 8 * (NV / 2));
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) qput<ADD>(a[i].t, cv * wlow(s[i]));
  }
#else
#pragma GCC unroll 8
  for (int v = 0; v < NV; ++v) {
    const GVec cv = gload(col + v * kGW);
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) qput<ADD>(a[i].v[v], cv * gsplat(x[i]));
  }
#endif
}
template <int NV, int NR>
TESSARO_GINLINE void qmul_n(Quads<NV> (&a)[NR], const double *col, const double (&x)[NR]) {
  qcol_n<false, NV, NR>(a, col, x);
}
template <int NV, int NR>
TESSARO_GINLINE void qmadd_n(Quads<NV> (&a)[NR], const double *col, const double (&x)[NR]) {
  qcol_n<true, NV, NR>(a, col, x);
}

// Rows 4 v0 .. 4 (v0 + NV) - 1 of the shock e = L z, with the arithmetic of
// the reference BLAS triangular product that glimmet_mvn applies to its
// standard normals z: columns from the last to the first, column k setting
// e_k = z_k L_kk and adding z_k L_ik to the rows i below. Each lane starts
// at zero and adds the columns' products in that order; the products of the
// columns right of its diagonal are zeros, which leave it zero, so its
// diagonal product is its first value. (A zero normal, which the BLAS skips,
// takes the scalar path of general_shock.)
template <int NV>
TESSARO_GINLINE void shock_rows(int r, int64_t cw, int v0, const double *__restrict Lpad,
                                const double *__restrict z, double *__restrict e) {
  Quads<NV> acc = qzero<NV>();
  const int top = (r < kGW * (v0 + NV) ? r : kGW * (v0 + NV)) - 1;
  for (int k = top; k >= 0; --k) {
    const double *col = Lpad + k * cw + static_cast<int64_t>(v0) * kGW;
    // Vectors before k / 4 hold rows above k only (adding their zero
    // products would leave them zero too).
    qmadd<NV>(acc, col, z[k], k / kGW - v0);
  }
  qstore<NV>(e + v0 * kGW, acc);
}

// e = L z into e (4 rv doubles, zero beyond row r).
inline void general_shock(int r, const double *__restrict Lpad, const double *__restrict z,
                          double *__restrict e) {
  const int rv = (r + kGW - 1) / kGW;
  const int64_t cw = static_cast<int64_t>(rv) * kGW;
  if (__builtin_expect(any_zero(z, r), 0)) {
    for (int64_t i = 0; i < cw; ++i) e[i] = i < r ? z[i] : 0.0;
    for (int k = r - 1; k >= 0; --k) {
      if (z[k] == 0.0) continue;
      const double *col = Lpad + k * cw;
      e[k] = z[k] * col[k];
      for (int i = k + 1; i < r; ++i) e[i] += z[k] * col[i];
    }
    return;
  }
  for (int v = 0; v < rv; v += 8) {
    switch (rv - v < 8 ? rv - v : 8) {
      case 1: shock_rows<1>(r, cw, v, Lpad, z, e); break;
      case 2: shock_rows<2>(r, cw, v, Lpad, z, e); break;
      case 3: shock_rows<3>(r, cw, v, Lpad, z, e); break;
      case 4: shock_rows<4>(r, cw, v, Lpad, z, e); break;
      case 5: shock_rows<5>(r, cw, v, Lpad, z, e); break;
      case 6: shock_rows<6>(r, cw, v, Lpad, z, e); break;
      case 7: shock_rows<7>(r, cw, v, Lpad, z, e); break;
      default: shock_rows<8>(r, cw, v, Lpad, z, e); break;
    }
  }
}

// True when general_shock gives, bit for bit, what the BLAS that glimmet
// calls computes for the triangular product with the factor F (checked on a
// few columns of varied numbers; an optimised BLAS that sums in another
// order fails). work: 2 r 16 + 4 rv doubles.
inline bool general_same_as_blas(int r, const double *F, const double *Lpad, double *work) {
  constexpr int kCols = 16;
  double *z = work, *b = work + static_cast<int64_t>(r) * kCols, *e = b + static_cast<int64_t>(r) * kCols;
  for (int64_t i = 0; i < static_cast<int64_t>(r) * kCols; ++i)
    b[i] = z[i] = 3.0 * std::sin(1.7 * i + 0.3) + 1e-3 * i;
  const int m = r, cols = kCols;
  const double one = 1.0;
  dtrmm_("L", "L", "N", "N", &m, &cols, &one, F, &m, b, &m, 1, 1, 1, 1);
  for (int c = 0; c < kCols; ++c) {
    general_shock(r, Lpad, z + static_cast<int64_t>(c) * r, e);
    if (std::memcmp(e, b + static_cast<int64_t>(c) * r, sizeof(double) * r) != 0) return false;
  }
  return true;
}

// Rows 4 v0 .. 4 (v0 + NV) - 1 of y_t for NR replicates at once (each
// column of coefficients loaded once for all, their sums independent chains
// that the processor overlaps): replicate i's y_t at yt[i] (y_{t-l} at
// yt[i] - l r), e_t at e[i] (r values), e_{t-j} at slot back(j) of sbase[i].
// cw = 4 rv doubles per padded column; the last vector of the block holds
// `tail` series (4 unless it is the last of all).
template <int NV, int NR, class Back>
TESSARO_GINLINE void general_rows(int r, int p, int q, int64_t cw, int v0, int tail,
                                  const double *__restrict pad, double *const (&yt)[NR],
                                  const double *const (&e)[NR],
                                  const double *const (&sbase)[NR], const Back &back) {
  Quads<NV> ma[NR], ar[NR];
#pragma GCC unroll 4
  for (int i = 0; i < NR; ++i) ma[i] = qload<NV>(e[i] + v0 * kGW, tail);
  const double *blk = pad + static_cast<int64_t>(v0) * kGW;
  // The MA sums (lags j = 1..q) and the AR sums of lags l = 2..p are
  // independent chains: their columns are taken side by side, lag j with
  // lag l = j + 1, each chain in its own order.
  const double *ep[NR], *yp[NR];
  auto ma_lag = [&](int j) __attribute__((always_inline)) {
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) ep[i] = sbase[i] + static_cast<int64_t>(back(j)) * r;
    return blk + (static_cast<int64_t>(p + j - 1) * r) * cw;
  };
  auto ar_lag = [&](int l) __attribute__((always_inline)) {
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) yp[i] = yt[i] - static_cast<int64_t>(l) * r;
    return blk + (static_cast<int64_t>(l - 1) * r) * cw;
  };
  auto ma_col = [&](const double *col, int c) __attribute__((always_inline)) {
    double x[NR];
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) x[i] = ep[i][c];
    qmadd_n<NV, NR>(ma, col + c * cw, x);
  };
  auto ar_col = [&](const double *col, int c) __attribute__((always_inline)) {
    double x[NR];
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) x[i] = yp[i][c];
    qmadd_n<NV, NR>(ar, col + c * cw, x);
  };
  const int na = p >= 2 ? p - 1 : 0, both = !kGSideBySide ? 0 : q < na ? q : na;
  if (na > 0) {
    // The AR chain starts with the product of lag 2's first column.
    ar_lag(2);
    double x[NR];
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) x[i] = yp[i][0];
    qmul_n<NV, NR>(ar, blk + static_cast<int64_t>(r) * cw, x);
  }
  for (int g = 0; g < both; ++g) {
    const double *cm = ma_lag(g + 1), *ca = ar_lag(g + 2);
    int c = 0;
    if (g == 0) ma_col(cm, c++);
    for (; c < r; ++c) {
      ma_col(cm, c);
      ar_col(ca, c);
    }
  }
  for (int g = both; g < q; ++g) {
    const double *cm = ma_lag(g + 1);
    for (int c = 0; c < r; ++c) ma_col(cm, c);
  }
  for (int g = both; g < na; ++g) {
    const double *ca = ar_lag(g + 2);
    for (int c = g == 0 ? 1 : 0; c < r; ++c) ar_col(ca, c);
  }
  if (na > 0) {
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) qadd<NV>(ma[i], ar[i]);
  }
  if (p >= 1) {
    Quads<NV> s0[NR], s1[NR];
    const int64_t back_y = -static_cast<int64_t>(r);
    {
      double x0[NR], x1[NR];
#pragma GCC unroll 4
      for (int i = 0; i < NR; ++i) {
        x0[i] = yt[i][back_y];
        x1[i] = yt[i][back_y + 1];
      }
      qmul_n<NV, NR>(s0, blk, x0);
      qmul_n<NV, NR>(s1, blk + cw, x1);
    }
    int c = 2;
    for (; c + 1 < r; c += 2) {
      const double *c0 = blk + c * cw;
      double x0[NR], x1[NR];
#pragma GCC unroll 4
      for (int i = 0; i < NR; ++i) {
        x0[i] = yt[i][back_y + c];
        x1[i] = yt[i][back_y + c + 1];
      }
      qmadd_n<NV, NR>(s0, c0, x0);
      qmadd_n<NV, NR>(s1, c0 + cw, x1);
    }
    if (c < r) {
      double x0[NR];
#pragma GCC unroll 4
      for (int i = 0; i < NR; ++i) x0[i] = yt[i][back_y + c];
      qmadd_n<NV, NR>(s0, blk + c * cw, x0);
    }
#pragma GCC unroll 4
    for (int i = 0; i < NR; ++i) {
      qadd<NV>(s0[i], s1[i]);
      qadd<NV>(ma[i], s0[i]);
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < NR; ++i) qstore<NV>(yt[i] + v0 * kGW, ma[i], tail);
}

// The r values of e into dst, and nothing beyond (the padding lanes of e
// would overwrite the next shock or the next replicate's first).
inline void copy_exact(double *__restrict dst, const double *__restrict e, int r) {
  int a = 0;
  for (; a + kGW <= r; a += kGW) gstore(dst + a, gload(e + a));
  for (; a < r; ++a) dst[a] = e[a];
}

// Vectors of 4 per row block when two replicates go together.
#if TESSARO_KERNEL_WIDE
constexpr int kGPairV = 10;
#else
constexpr int kGPairV = 3;
#endif

// The rows of y_t for the NR replicates m0.. of general_loop's step (their
// shocks already at e[i]): one block of NV vectors, or (NV = 0) blocks of at
// most kGMaxV (NR = 1) or kGPairV (NR = 2) vectors, of near equal sizes.
template <int NV, int NR, class Back>
TESSARO_GINLINE void general_block_rows(int r, int p, int q, int64_t cw, int rv, int last_tail,
                                        const double *__restrict pad, double *const (&yt)[NR],
                                        const double *const (&e)[NR],
                                        const double *const (&sbase)[NR], const Back &back) {
  if constexpr (NV > 0) {
    general_rows<NV, NR>(r, p, q, cw, 0, last_tail, pad, yt, e, sbase, back);
  } else {
    constexpr int most = NR == 1 ? kGMaxV : kGPairV;
    const int nblocks = (rv + most - 1) / most;
    for (int b = 0, v0 = 0; b < nblocks; ++b) {
      const int nv = (rv - v0) / (nblocks - b);
      const int tail = v0 + nv == rv ? last_tail : kGW;
#define TESSARO_GROWS(N) general_rows<(N <= most ? N : most), NR>(r, p, q, cw, v0, tail, pad, yt, e, sbase, back)
      switch (nv) {
        case 1: TESSARO_GROWS(1); break;
        case 2: TESSARO_GROWS(2); break;
        case 3: TESSARO_GROWS(3); break;
        case 4: TESSARO_GROWS(4); break;
        case 5: TESSARO_GROWS(5); break;
#if TESSARO_KERNEL_WIDE
        case 6: TESSARO_GROWS(6); break;
        case 7: TESSARO_GROWS(7); break;
        case 8: TESSARO_GROWS(8); break;
        case 9: TESSARO_GROWS(9); break;
        default: TESSARO_GROWS(10); break;
#else
        default: TESSARO_GROWS(6); break;
#endif
      }
#undef TESSARO_GROWS
      v0 += nv;
    }
  }
}

// Steps t0..t0+k-1 of M replicates for r >= 2, step by step over the
// replicates (independent chains that the processor overlaps), two at a
// time in the wide variant (kGPairs). Replicate m's time t0 is at X + m xld
// (r values per time, times r apart), its shock storage at storage + m ld
// (time t at slot t, or t mod wrap in the ring), its draw of step t at
// draws + (t - t0) dstride + m r: the shock e_t, or, with the padded factor
// Lpad, the standard normals that give it (ebuf then holds 2 x 4 rv
// doubles). NV > 0: the rows are one block of NV vectors; NV = 0: blocks of
// near equal sizes.
template <int NV>
void general_loop(int r, int p, int q, const double *__restrict pad, double *__restrict X,
                  int64_t xld, double *__restrict storage, int64_t ld, int wrap,
                  const double *__restrict Lpad, double *__restrict ebuf,
                  const double *__restrict draws, int64_t dstride, int M, int t0, int k) {
  const int rv = (r + kGW - 1) / kGW;
  const int64_t cw = static_cast<int64_t>(rv) * kGW;
  const int last_tail = r - (rv - 1) * kGW;
  // The pair kernel for one block of NV vectors when they fit, else blocks.
  constexpr int NV2 = NV <= kGPairV ? NV : 0;
  // The shock of the draw z into ebuf + i cw (or z itself without Lpad).
  auto shock = [&](const double *z, int i) -> const double * {
    if (!Lpad) return z;
    double *out = ebuf + i * cw;
    if constexpr (NV > 0) {
      if (__builtin_expect(any_zero(z, r), 0))
        general_shock(r, Lpad, z, out);
      else
        shock_rows<NV>(r, cw, 0, Lpad, z, out);
    } else {
      general_shock(r, Lpad, z, out);
    }
    return out;
  };
  // Slots advance one per step (no division per step).
  for (int t = t0, next = wrap ? t0 % wrap : t0; t < t0 + k; ++t, draws += dstride) {
    const int slot = next;
    next = wrap && slot + 1 == wrap ? 0 : slot + 1;
    auto back = [wrap, slot](int j) { return wrap && slot < j ? slot - j + wrap : slot - j; };
    int m = 0;
    for (; kGPairs && m + 1 < M; m += 2) {
      double *const yt[2] = {X + m * xld + static_cast<int64_t>(t - t0) * r,
                             X + (m + 1) * xld + static_cast<int64_t>(t - t0) * r};
      const double *const e[2] = {shock(draws + static_cast<int64_t>(m) * r, 0),
                                  shock(draws + static_cast<int64_t>(m + 1) * r, 1)};
      double *const sb[2] = {storage + m * ld, storage + (m + 1) * ld};
      const double *const sbase[2] = {sb[0], sb[1]};
      general_block_rows<NV2, 2>(r, p, q, cw, rv, last_tail, pad, yt, e, sbase, back);
      copy_exact(sb[0] + static_cast<int64_t>(slot) * r, e[0], r);
      copy_exact(sb[1] + static_cast<int64_t>(slot) * r, e[1], r);
    }
    for (; m < M; ++m) {
      double *const yt[1] = {X + m * xld + static_cast<int64_t>(t - t0) * r};
      const double *const e[1] = {shock(draws + static_cast<int64_t>(m) * r, 0)};
      double *sb = storage + m * ld;
      const double *const sbase[1] = {sb};
      general_block_rows<NV, 1>(r, p, q, cw, rv, last_tail, pad, yt, e, sbase, back);
      copy_exact(sb + static_cast<int64_t>(slot) * r, e[0], r);
    }
  }
}

inline void general_steps(int r, int p, int q, const double *__restrict pad,
                          double *__restrict X, int64_t xld, double *__restrict storage,
                          int64_t ld, int wrap, const double *__restrict Lpad,
                          double *__restrict ebuf, const double *__restrict draws,
                          int64_t dstride, int M, int t0, int k) {
#define TESSARO_GLOOP(NV) \
  return general_loop<NV>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k)
  switch ((r + kGW - 1) / kGW) {
    case 1: TESSARO_GLOOP(1);
    case 2: TESSARO_GLOOP(2);
    case 3: TESSARO_GLOOP(3);
    case 4: TESSARO_GLOOP(4);
    case 5: TESSARO_GLOOP(5);
    case 6: TESSARO_GLOOP(6);
#if TESSARO_KERNEL_WIDE
    case 7: TESSARO_GLOOP(7);
    case 8: TESSARO_GLOOP(8);
    case 9: TESSARO_GLOOP(9);
    case 10: TESSARO_GLOOP(10);
#endif
    default: TESSARO_GLOOP(0);
  }
#undef TESSARO_GLOOP
}
#undef TESSARO_GINLINE
