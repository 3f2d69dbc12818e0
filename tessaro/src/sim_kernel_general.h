// Kernels of the VARMA recursion for any r, included by sim_kernel.h in both
// of its variants (vectors of 4 doubles: AVX registers, or arrays operated on
// value by value). No include guard, on purpose.
//
// A time step is a matrix-vector product: the series are cut into vectors of
// 4 (the last one padded with zeros) and the coefficient columns are held in
// that padded layout (pad_coefficients), so that each column adds its product
// to a few vectors of accumulators kept in registers. Each lane does the
// scalar arithmetic of its series, in an order fixed by r, p and q alone: the
// numbers do not depend on the vector width, on the number of replicates or
// on how the rows are blocked.
//
// Order of the sums for y_t: the MA terms are added to e_t (lags 1..q,
// columns in order); the AR terms of lags 2..p are summed apart; the first
// lag's columns are summed in two halves (even and odd columns). Then
// y_t = ((e_t + MA) + AR_2..p) + (even + odd). The chain from y_{t-1} to y_t
// is thus about r/2 additions, whatever the orders.

using GVec = Vec<4>;
constexpr int kGW = 4;       // lanes of a vector
constexpr int kGMaxV = 6;    // vectors of accumulators per row block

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
// The first n (1..4) values at p, zeros in the other lanes.
inline GVec gload_part(const double *p, int n) {
  if (n == kGW) return gload(p);
  return lanes<4>(p[0], n > 1 ? p[1] : 0.0, n > 2 ? p[2] : 0.0, 0.0);
}
inline void gstore_part(double *p, GVec v, int n) {
  if (n == kGW) return gstore(p, v);
  for (int i = 0; i < n; ++i) p[i] = v[i];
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

// Rows 4 v0 .. 4 (v0 + NV) - 1 of the shock e = L z, with the arithmetic of
// the reference BLAS triangular product that glimmet_mvn applies to its
// standard normals z: columns from the last to the first, column k setting
// e_k = z_k L_kk and adding z_k L_ik to the rows i below. Each lane starts
// at zero and adds the columns' products in that order; the products of the
// columns right of its diagonal are zeros, which leave it zero, so its
// diagonal product is its first value. (A zero normal, which the BLAS skips,
// takes the scalar path of general_shock.)
template <int NV>
__attribute__((always_inline)) inline void shock_rows(int r, int64_t cw, int v0, const double *__restrict Lpad,
                       const double *__restrict z, double *__restrict e) {
  GVec acc[NV];
#pragma GCC unroll 6
  for (int v = 0; v < NV; ++v) acc[v] = splat<4>(0.0);
  const int top = (r < kGW * (v0 + NV) ? r : kGW * (v0 + NV)) - 1;
  for (int k = top; k >= 0; --k) {
    const GVec s = splat<4>(z[k]);
    const double *col = Lpad + k * cw + static_cast<int64_t>(v0) * kGW;
    const int first = k / kGW;  // vectors before it hold rows above k only
#pragma GCC unroll 6
    for (int v = 0; v < NV; ++v)
      if (v0 + v >= first) acc[v] += gload(col + v * kGW) * s;
  }
#pragma GCC unroll 6
  for (int v = 0; v < NV; ++v) gstore(e + (v0 + v) * kGW, acc[v]);
}

// e = L z into e (4 rv doubles, zero beyond row r).
inline void general_shock(int r, const double *__restrict Lpad, const double *__restrict z,
                          double *__restrict e) {
  const int rv = (r + kGW - 1) / kGW;
  const int64_t cw = static_cast<int64_t>(rv) * kGW;
  bool zero = false;
  for (int k = 0; k < r; ++k) zero |= z[k] == 0.0;
  if (__builtin_expect(zero, 0)) {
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

// Rows 4 v0 .. 4 (v0 + NV) - 1 of y_t for one replicate: y_t at yt (y_{t-i}
// at yt - i r), e_t at e (r values), e_{t-j} at slot back(j) of sbase.
// cw = 4 rv doubles per padded column; the last vector of the block holds
// `tail` series (4 unless it is the last of all).
template <int NV, class Back>
__attribute__((always_inline)) inline void general_rows(int r, int p, int q, int64_t cw, int v0, int tail,
                         const double *__restrict pad, double *__restrict yt,
                         const double *__restrict e, const double *__restrict sbase,
                         const Back &back) {
  GVec ma[NV];
#pragma GCC unroll 6
  for (int v = 0; v < NV; ++v)
    ma[v] = v == NV - 1 ? gload_part(e + (v0 + v) * kGW, tail) : gload(e + (v0 + v) * kGW);
  const double *blk = pad + static_cast<int64_t>(v0) * kGW;
  for (int j = 1; j <= q; ++j) {
    const double *ep = sbase + static_cast<int64_t>(back(j)) * r;
    const double *col = blk + (static_cast<int64_t>(p + j - 1) * r) * cw;
    for (int c = 0; c < r; ++c, col += cw) {
      const GVec s = splat<4>(ep[c]);
#pragma GCC unroll 6
      for (int v = 0; v < NV; ++v) ma[v] += gload(col + v * kGW) * s;
    }
  }
  if (p >= 2) {
    GVec ar[NV];
    {
      const double *yp = yt - 2 * static_cast<int64_t>(r);
      const double *col = blk + static_cast<int64_t>(r) * cw;
      const GVec s = splat<4>(yp[0]);
#pragma GCC unroll 6
      for (int v = 0; v < NV; ++v) ar[v] = gload(col + v * kGW) * s;
    }
    for (int i = 2; i <= p; ++i) {
      const double *yp = yt - static_cast<int64_t>(i) * r;
      const double *col = blk + (static_cast<int64_t>(i - 1) * r) * cw;
      for (int c = i == 2 ? 1 : 0; c < r; ++c) {
        const GVec s = splat<4>(yp[c]);
        const double *cc = col + c * cw;
#pragma GCC unroll 6
        for (int v = 0; v < NV; ++v) ar[v] += gload(cc + v * kGW) * s;
      }
    }
#pragma GCC unroll 6
    for (int v = 0; v < NV; ++v) ma[v] += ar[v];
  }
  if (p >= 1) {
    const double *yp = yt - r;
    GVec s0[NV], s1[NV];
    const GVec a0 = splat<4>(yp[0]), a1 = splat<4>(yp[1]);
#pragma GCC unroll 6
    for (int v = 0; v < NV; ++v) {
      s0[v] = gload(blk + v * kGW) * a0;
      s1[v] = gload(blk + cw + v * kGW) * a1;
    }
    int c = 2;
    for (; c + 1 < r; c += 2) {
      const GVec b0 = splat<4>(yp[c]), b1 = splat<4>(yp[c + 1]);
      const double *c0 = blk + c * cw;
#pragma GCC unroll 6
      for (int v = 0; v < NV; ++v) {
        s0[v] += gload(c0 + v * kGW) * b0;
        s1[v] += gload(c0 + cw + v * kGW) * b1;
      }
    }
    if (c < r) {
      const GVec b0 = splat<4>(yp[c]);
      const double *c0 = blk + c * cw;
#pragma GCC unroll 6
      for (int v = 0; v < NV; ++v) s0[v] += gload(c0 + v * kGW) * b0;
    }
#pragma GCC unroll 6
    for (int v = 0; v < NV; ++v) ma[v] += s0[v] + s1[v];
  }
#pragma GCC unroll 6
  for (int v = 0; v < NV; ++v) {
    double *out = yt + (v0 + v) * kGW;
    if (v == NV - 1)
      gstore_part(out, ma[v], tail);
    else
      gstore(out, ma[v]);
  }
}

// The r values of e into dst, and nothing beyond (the padding lanes of e
// would overwrite the next shock or the next replicate's first).
inline void copy_exact(double *__restrict dst, const double *__restrict e, int r) {
  int a = 0;
  for (; a + kGW <= r; a += kGW) gstore(dst + a, gload(e + a));
  for (; a < r; ++a) dst[a] = e[a];
}

// Steps t0..t0+k-1 of M replicates for r >= 2, step by step over the
// replicates (independent chains that the processor overlaps). Replicate m's
// time t0 is at X + m xld (r values per time, times r apart), its shock
// storage at storage + m ld (time t at slot t, or t mod wrap in the ring),
// its draw of step t at draws + (t - t0) dstride + m r: the shock e_t, or,
// with the padded factor Lpad, the standard normals that give it (ebuf then
// holds 4 rv doubles). NV > 0: the rows are one block of NV vectors; NV = 0:
// blocks of at most kGMaxV vectors, of near equal sizes.
template <int NV>
void general_loop(int r, int p, int q, const double *__restrict pad, double *__restrict X,
                  int64_t xld, double *__restrict storage, int64_t ld, int wrap,
                  const double *__restrict Lpad, double *__restrict ebuf,
                  const double *__restrict draws, int64_t dstride, int M, int t0, int k) {
  const int rv = (r + kGW - 1) / kGW;
  const int64_t cw = static_cast<int64_t>(rv) * kGW;
  const int last_tail = r - (rv - 1) * kGW;
  // Slots advance one per step (no division per step).
  for (int t = t0, next = wrap ? t0 % wrap : t0; t < t0 + k; ++t, draws += dstride) {
    const int slot = next;
    next = wrap && slot + 1 == wrap ? 0 : slot + 1;
    auto back = [wrap, slot](int j) { return wrap && slot < j ? slot - j + wrap : slot - j; };
    for (int m = 0; m < M; ++m) {
      double *sbase = storage + m * ld;
      double *yt = X + m * xld + static_cast<int64_t>(t - t0) * r;
      const double *e = draws + static_cast<int64_t>(m) * r;
      if (Lpad) {
        if constexpr (NV > 0) {
          bool zero = false;
          for (int c = 0; c < r; ++c) zero |= e[c] == 0.0;
          if (__builtin_expect(zero, 0))
            general_shock(r, Lpad, e, ebuf);
          else
            shock_rows<NV>(r, cw, 0, Lpad, e, ebuf);
        } else {
          general_shock(r, Lpad, e, ebuf);
        }
        e = ebuf;
      }
      if constexpr (NV > 0) {
        general_rows<NV>(r, p, q, cw, 0, last_tail, pad, yt, e, sbase, back);
      } else {
        const int nblocks = (rv + kGMaxV - 1) / kGMaxV;
        for (int b = 0, v0 = 0; b < nblocks; ++b) {
          const int nv = (rv - v0) / (nblocks - b);
          const int tail = v0 + nv == rv ? last_tail : kGW;
          switch (nv) {
            case 1: general_rows<1>(r, p, q, cw, v0, tail, pad, yt, e, sbase, back); break;
            case 2: general_rows<2>(r, p, q, cw, v0, tail, pad, yt, e, sbase, back); break;
            case 3: general_rows<3>(r, p, q, cw, v0, tail, pad, yt, e, sbase, back); break;
            case 4: general_rows<4>(r, p, q, cw, v0, tail, pad, yt, e, sbase, back); break;
            case 5: general_rows<5>(r, p, q, cw, v0, tail, pad, yt, e, sbase, back); break;
            default: general_rows<6>(r, p, q, cw, v0, tail, pad, yt, e, sbase, back); break;
          }
          v0 += nv;
        }
      }
      copy_exact(sbase + static_cast<int64_t>(slot) * r, e, r);
    }
  }
}

inline void general_steps(int r, int p, int q, const double *__restrict pad,
                          double *__restrict X, int64_t xld, double *__restrict storage,
                          int64_t ld, int wrap, const double *__restrict Lpad,
                          double *__restrict ebuf, const double *__restrict draws,
                          int64_t dstride, int M, int t0, int k) {
  switch ((r + kGW - 1) / kGW) {
    case 1: return general_loop<1>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k);
    case 2: return general_loop<2>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k);
    case 3: return general_loop<3>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k);
    case 4: return general_loop<4>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k);
    case 5: return general_loop<5>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k);
    case 6: return general_loop<6>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k);
    default: return general_loop<0>(r, p, q, pad, X, xld, storage, ld, wrap, Lpad, ebuf, draws, dstride, M, t0, k);
  }
}
