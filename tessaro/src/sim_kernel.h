// Kernels of the VARMA recursion for small r, included twice by sim.cpp:
// once for any processor (TESSARO_KERNEL_NATIVE 0: a vector is an array of
// doubles) and once with the processor's vector instructions
// (TESSARO_KERNEL_NATIVE 1). Both do the same arithmetic value by value, so
// they give the same numbers. No include guard, on purpose; the includer
// provides <cmath>, <cstdint>, <cstring>, fortran.h and a namespace.

// The small-r kernel works on vectors that hold one value of every series
// (series a in lane a, spare lanes zero): each lane does the scalar arithmetic
// of its series, so the results do not depend on the vector width.
#if TESSARO_KERNEL_NATIVE
template <int RC>
struct Lanes {
  typedef double V __attribute__((vector_size(32)));
  typedef long long I __attribute__((vector_size(32)));
  static constexpr int W = 4;
};
template <>
struct Lanes<2> {
  typedef double V __attribute__((vector_size(16)));
  typedef long long I __attribute__((vector_size(16)));
  static constexpr int W = 2;
};
// One series in a vector of two (a spare lane): vectors of one double are
// not kept in registers by the compiler, which puts the recursion's chain
// through memory.
template <>
struct Lanes<1> {
  typedef double V __attribute__((vector_size(16)));
  typedef long long I __attribute__((vector_size(16)));
  static constexpr int W = 2;
};
template <int RC>
using Vec = typename Lanes<RC>::V;
alignas(32) constexpr long long kLaneIndex[4] = {0, 1, 2, 3};
#else
// RC doubles, operated on value by value.
template <int N>
struct Pack {
  double v[N];
  double operator[](int i) const { return v[i]; }
  Pack &operator+=(const Pack &b) {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) v[i] += b.v[i];
    return *this;
  }
};
template <int N>
inline Pack<N> operator+(Pack<N> a, const Pack<N> &b) {
  a += b;
  return a;
}
template <int N>
inline Pack<N> operator*(Pack<N> a, const Pack<N> &b) {
#pragma GCC unroll 4
  for (int i = 0; i < N; ++i) a.v[i] *= b.v[i];
  return a;
}
template <int RC>
struct Lanes {
  using V = Pack<RC>;
  static constexpr int W = RC;
};
template <int RC>
using Vec = typename Lanes<RC>::V;
#endif

// Vectors are built whole from their lanes (writing single lanes of a vector
// makes the compiler go through memory).
template <int RC>
inline Vec<RC> lanes(double a, double b, double c, double d) {
#if !TESSARO_KERNEL_NATIVE
  const double l[4] = {a, b, c, d};
  Vec<RC> v;
#pragma GCC unroll 4
  for (int i = 0; i < RC; ++i) v.v[i] = l[i];
  return v;
#else
  if constexpr (Lanes<RC>::W == 2) {
    return Vec<RC>{a, b};
  } else {
    return Vec<RC>{a, b, c, d};
  }
#endif
}
template <int RC>
inline Vec<RC> splat(double x) {
  return lanes<RC>(x, x, x, x);
}
template <int RC>
inline Vec<RC> load(const double *p) {
  if constexpr (RC == Lanes<RC>::W) {
    Vec<RC> v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return lanes<RC>(p[0], RC > 1 ? p[1] : 0.0, RC > 2 ? p[2] : 0.0, 0.0);
  }
}
// Stores every lane: for r = 1 and 3 also the zero of the spare lane, at
// p[r], where the caller is about to store its next values.
template <int RC>
inline void store_wide(double *p, Vec<RC> v) {
  std::memcpy(p, &v, sizeof v);
}
template <int RC>
inline void store(double *p, Vec<RC> v) {
  if constexpr (RC == Lanes<RC>::W) {
    std::memcpy(p, &v, sizeof v);
  } else {
#pragma GCC unroll 4
    for (int a = 0; a < RC; ++a) p[a] = v[a];
  }
}

#if TESSARO_KERNEL_NATIVE
// True when every lane of the mask m is clear.
template <int RC>
inline bool is_zero(typename Lanes<RC>::I m) {
  if constexpr (Lanes<RC>::W == 2) {
    return __builtin_ia32_ptestz128(m, m);  // the vector kernels are compiled for AVX2
  } else {
    return __builtin_ia32_ptestz256(m, m);
  }
}
#endif

// Values of the series of one time, sa apart (sa = 1: stored together).
template <int RC>
inline Vec<RC> load_at(const double *p, int64_t sa) {
  if (sa == 1) return load<RC>(p);
  return lanes<RC>(p[0], RC > 1 ? p[sa] : 0.0, RC > 2 ? p[2 * sa] : 0.0, RC > 3 ? p[3 * sa] : 0.0);
}
template <int RC>
inline void store_at(double *p, int64_t sa, Vec<RC> v) {
  if (sa == 1) return store<RC>(p, v);
#pragma GCC unroll 4
  for (int a = 0; a < RC; ++a) p[a * sa] = v[a];
}

// Columns of the lower-triangular factor F (r x r, column-major; the upper
// part holds other data), zero above the diagonal.
template <int RC>
inline void factor_columns(const double *F, Vec<RC> *Fc) {
  auto at = [F](int a, int k) { return a >= k && a < RC ? F[k * RC + a] : 0.0; };
  for (int k = 0; k < RC; ++k) Fc[k] = lanes<RC>(at(0, k), at(1, k), at(2, k), at(3, k));
}

// Shock e = F z from the standard normals z, with the arithmetic of the
// reference BLAS triangular product that glimmet_mvn applies to its normals:
// columns from the last to the first, each skipped when its normal is zero;
// column k sets e_k = z_k F_kk and adds z_k F_ik to e_i below it. Each lane
// adds the columns' products in that order, those above its diagonal being
// zeros, which leave the sum unchanged; a zero normal (when the skip would
// matter for the sign of a zero) takes the column-by-column path.
template <int RC>
inline Vec<RC> factor_times(const Vec<RC> *Fc, const double *z) {
#if !TESSARO_KERNEL_NATIVE
  bool zero = false;
#pragma GCC unroll 4
  for (int k = 0; k < RC; ++k) zero |= z[k] == 0.0;
  if (__builtin_expect(!zero, 1)) {
    Vec<RC> e = splat<RC>(z[RC - 1]) * Fc[RC - 1];
#pragma GCC unroll 4
    for (int k = RC - 2; k >= 0; --k) e += splat<RC>(z[k]) * Fc[k];
    return e;
  }
  Vec<RC> e = load<RC>(z);
  for (int k = RC - 1; k >= 0; --k) {
    if (z[k] != 0.0) {
      const Vec<RC> P = splat<RC>(z[k]) * Fc[k];
      for (int a = k; a < RC; ++a) e.v[a] = a == k ? P.v[a] : e.v[a] + P.v[a];
    }
  }
  return e;
#else
  using I = typename Lanes<RC>::I;
  const I lane = reinterpret_cast<const I &>(kLaneIndex);
  const Vec<RC> zv = load<RC>(z);
  const I zero = (zv == Vec<RC>{}) & (lane < RC);
  if (__builtin_expect(is_zero<RC>(zero), 1)) {
    Vec<RC> e = splat<RC>(z[RC - 1]) * Fc[RC - 1];
#pragma GCC unroll 4
    for (int k = RC - 2; k >= 0; --k) e += splat<RC>(z[k]) * Fc[k];
    return e;
  }
  Vec<RC> e = zv;
  for (int k = RC - 1; k >= 0; --k) {
    if (z[k] != 0.0) {
      const Vec<RC> P = splat<RC>(z[k]) * Fc[k];
      e = lane == k ? P : (lane > k ? e + P : e);
    }
  }
  return e;
#endif
}

// True when factor_times<RC> gives, bit for bit, what the BLAS that glimmet
// calls computes for the triangular product (checked on a few columns of
// varied numbers; an optimised BLAS that sums in another order fails).
template <int RC>
bool same_as_blas(const double *F) {
  constexpr int kCols = 16;
  double z[RC * kCols], b[RC * kCols];
  for (int i = 0; i < RC * kCols; ++i) b[i] = z[i] = 3.0 * std::sin(1.7 * i + 0.3) + 1e-3 * i;
  const int m = RC, cols = kCols;
  const double one = 1.0;
  dtrmm_("L", "L", "N", "N", &m, &cols, &one, F, &m, b, &m, 1, 1, 1, 1);
  Vec<RC> Fc[RC];
  factor_columns<RC>(F, Fc);
  for (int c = 0; c < kCols; ++c) {
    const Vec<RC> e = factor_times<RC>(Fc, z + c * RC);
    for (int a = 0; a < RC; ++a) {
      const double ea = e[a];
      if (std::memcmp(&ea, &b[c * RC + a], sizeof(double)) != 0) return false;
    }
  }
  return true;
}

// One step of the recursion for any r: y_t = e_t + sum A_i y_{t-i} + sum B_j
// e_{t-j}, the products accumulated column by column into y_t (time t of the
// replicate at yt, r values apart); e_t (the draw) is stored at et, shocks of
// earlier times at their slots of sbase (a ring when wrap > 0).
inline void generic_step(int r, int p, int q, const double *A, const double *B, double *yt,
                         double *et, const double *draws, const double *sbase, int slot,
                         int wrap) {
  const int64_t r2 = static_cast<int64_t>(r) * r;
  for (int a = 0; a < r; ++a) yt[a] = et[a] = draws[a];
  for (int i = 1; i <= p; ++i) {
    const double *Ai = A + (i - 1) * r2;
    const double *yp = yt - static_cast<int64_t>(i) * r;
    for (int c = 0; c < r; ++c) {
      const double vc = yp[c];
      const double *col = Ai + static_cast<int64_t>(c) * r;
      for (int a = 0; a < r; ++a) yt[a] += col[a] * vc;
    }
  }
  int s = slot;
  for (int j = 1; j <= q; ++j) {
    s = wrap ? (s == 0 ? wrap - 1 : s - 1) : s - 1;
    const double *Bj = B + (j - 1) * r2;
    const double *ep = sbase + static_cast<int64_t>(s) * r;
    for (int c = 0; c < r; ++c) {
      const double vc = ep[c];
      const double *col = Bj + static_cast<int64_t>(c) * r;
      for (int a = 0; a < r; ++a) yt[a] += col[a] * vc;
    }
  }
}

// Coefficient columns C_i[, c] (i = 1..N) as vectors: held in registers when
// the order NC is fixed at compile time, read from C when it is not.
template <int RC, int NC>
struct Columns {
  Vec<RC> v[NC > 0 ? NC * RC : 1];
  Columns(const double *C, int) {
    for (int i = 0; i < NC * RC; ++i) v[i] = load<RC>(C + i * RC);
  }
  Vec<RC> operator()(int i, int c) const { return v[(i - 1) * RC + c]; }
};
template <int RC>
struct Columns<RC, -1> {
  const double *C;
  Columns(const double *C_, int) : C(C_) {}
  Vec<RC> operator()(int i, int c) const { return load<RC>(C + ((i - 1) * RC + c) * RC); }
};

// y_t from the shock e_t: the MA terms, then the AR terms of lags 2..p, are
// added to e_t in order (the base); the products of the first lag are then
// summed pairwise with it, so that the chain from y_{t-1} to y_t is one
// product and two additions. ylag(i, c) and elag(j, c) give y_{t-i}[c] and
// e_{t-j}[c] in every lane.
template <int RC, class AC, class BC, class YL, class EL>
inline Vec<RC> recurse_base(int p, int q, Vec<RC> e, const AC &Ac, const BC &Bc, const YL &ylag,
                            const EL &elag) {
  Vec<RC> base = e;
  if (q > 0) {
    Vec<RC> ma = Bc(1, 0) * elag(1, 0);
#pragma GCC unroll 4
    for (int c = 1; c < RC; ++c) ma += Bc(1, c) * elag(1, c);
    for (int j = 2; j <= q; ++j)
#pragma GCC unroll 4
      for (int c = 0; c < RC; ++c) ma += Bc(j, c) * elag(j, c);
    base = e + ma;
  }
  for (int i = 2; i <= p; ++i)
#pragma GCC unroll 4
    for (int c = 0; c < RC; ++c) base += Ac(i, c) * ylag(i, c);
  return base;
}

// base + a[0] + ... + a[RC-1] in the pairwise order described above.
template <int RC>
inline Vec<RC> first_lag_sum(Vec<RC> base, const Vec<RC> *a) {
  if constexpr (RC == 1) {
    return base + a[0];
  } else if constexpr (RC == 2) {
    return base + (a[0] + a[1]);
  } else if constexpr (RC == 3) {
    return (base + a[0]) + (a[1] + a[2]);
  } else {
    return (base + (a[0] + a[1])) + (a[2] + a[3]);
  }
}

template <int RC, class AC, class BC, class YL, class EL>
inline Vec<RC> recurse(int p, int q, Vec<RC> e, const AC &Ac, const BC &Bc, const YL &ylag,
                       const EL &elag) {
  const Vec<RC> base = recurse_base<RC>(p, q, e, Ac, Bc, ylag, elag);
  if (p == 0) return base;
  Vec<RC> a[RC];
#pragma GCC unroll 4
  for (int c = 0; c < RC; ++c) a[c] = Ac(1, c) * ylag(1, c);
  return first_lag_sum<RC>(base, a);
}

// Steps t0..t0+k-1 of one replicate (its value of series a at time t at
// x + (t - t0) st + a sa; st = r and sa = 1 except for the kernels with
// orders fixed at compile time, which also write time down the rows): stores
// each shock (the draw of step t at draws + (t - t0) dstride, through the
// factor F when given) in the replicate's storage (time t at slot t, or
// t mod wrap in the ring) and applies the recursion. With the orders fixed at
// compile time (PC, QC >= 0) the recent values and shocks stay in registers
// from step to step.
template <int RC, int PC = -1, int QC = -1>
void replicate_chunk(int r_, int p_, int q_, const double *__restrict A,
                     const double *__restrict B, double *__restrict x,
                     double *__restrict sbase, int wrap, const double *__restrict F,
                     const double *__restrict draws, int64_t dstride, int t0, int k,
                     int64_t st, int64_t sa) {
  int slot = wrap ? t0 % wrap : t0;
  auto next = [wrap](int s) { return wrap ? (s + 1 == wrap ? 0 : s + 1) : s + 1; };
  if constexpr (RC == 0) {
    const int r = r_;
    for (int t = t0; t < t0 + k; ++t, draws += dstride) {
      generic_step(r, p_, q_, A, B, x + static_cast<int64_t>(t - t0) * r,
                   sbase + static_cast<int64_t>(slot) * r, draws, sbase, slot, wrap);
      slot = next(slot);
    }
  } else {
    const int p = PC >= 0 ? PC : p_, q = QC >= 0 ? QC : q_;
    const Columns<RC, PC> Ac(A, p);
    const Columns<RC, QC> Bc(B, q);
    Vec<RC> Fc[RC];
    if (F) factor_columns<RC>(F, Fc);
    // Shock slot of time t - j given the slot of time t.
    auto back = [wrap](int s, int j) { return wrap && s < j ? s - j + wrap : s - j; };
    if constexpr (PC >= 0 && QC >= 0) {
      Vec<RC> yh[PC > 0 ? PC : 1], eh[QC > 0 ? QC : 1];  // yh[i - 1] = y_{t-i}
      for (int i = 1; i <= PC; ++i) yh[i - 1] = load_at<RC>(x - i * st, sa);
      for (int j = 1; j <= QC; ++j) eh[j - 1] = load<RC>(sbase + back(slot, j) * RC);
      auto ylag = [&](int i, int c) { return splat<RC>(yh[i - 1][c]); };
      auto elag = [&](int j, int c) { return splat<RC>(eh[j - 1][c]); };
      // The ring (wrap > 0) is read only at the start of the next chunk: of
      // its shocks only the last q of the chunk are stored.
      const int last = t0 + k - 1, keep = wrap ? t0 + k - QC : t0;
      for (int t = t0; t < t0 + k; ++t, draws += dstride) {
        const Vec<RC> e = F ? factor_times<RC>(Fc, draws) : load<RC>(draws);
        const Vec<RC> y = recurse<RC>(PC, QC, e, Ac, Bc, ylag, elag);
        if (sa == 1 && t < last)
          store_wide<RC>(x + (t - t0) * st, y);
        else
          store_at<RC>(x + (t - t0) * st, sa, y);
        if (t >= keep) store<RC>(sbase + slot * RC, e);
        for (int i = PC - 1; i > 0; --i) yh[i] = yh[i - 1];
        if (PC > 0) yh[0] = y;
        for (int j = QC - 1; j > 0; --j) eh[j] = eh[j - 1];
        if (QC > 0) eh[0] = e;
        slot = next(slot);
      }
    } else {
      for (int t = t0; t < t0 + k; ++t, draws += dstride) {
        const double *yt = x + static_cast<int64_t>(t - t0) * RC;
        const Vec<RC> e = F ? factor_times<RC>(Fc, draws) : load<RC>(draws);
        auto ylag = [&](int i, int c) { return splat<RC>(yt[c - i * RC]); };
        auto elag = [&](int j, int c) { return splat<RC>(sbase[back(slot, j) * RC + c]); };
        const Vec<RC> y = recurse<RC>(p, q, e, Ac, Bc, ylag, elag);
        store<RC>(x + static_cast<int64_t>(t - t0) * RC, y);
        store<RC>(sbase + slot * RC, e);
        slot = next(slot);
      }
    }
  }
}

using ChunkKernel = void (*)(int, int, int, const double *, const double *, double *, double *,
                             int, const double *, const double *, int64_t, int, int, int64_t,
                             int64_t);

// Kernels with r, p and q fixed at compile time for r <= 4 and p, q <= 4
// (loops fully unrolled), r alone for larger p or q, nothing for r > 4.
template <int RC, template <int, int, int> class K>
typename K<1, -1, -1>::Fn pick_orders(int p, int q) {
  if (p > 4 || q > 4) return K<RC, -1, -1>::fn;
  static const typename K<1, -1, -1>::Fn table[5][5] = {
      {K<RC, 0, 0>::fn, K<RC, 0, 1>::fn, K<RC, 0, 2>::fn, K<RC, 0, 3>::fn, K<RC, 0, 4>::fn},
      {K<RC, 1, 0>::fn, K<RC, 1, 1>::fn, K<RC, 1, 2>::fn, K<RC, 1, 3>::fn, K<RC, 1, 4>::fn},
      {K<RC, 2, 0>::fn, K<RC, 2, 1>::fn, K<RC, 2, 2>::fn, K<RC, 2, 3>::fn, K<RC, 2, 4>::fn},
      {K<RC, 3, 0>::fn, K<RC, 3, 1>::fn, K<RC, 3, 2>::fn, K<RC, 3, 3>::fn, K<RC, 3, 4>::fn},
      {K<RC, 4, 0>::fn, K<RC, 4, 1>::fn, K<RC, 4, 2>::fn, K<RC, 4, 3>::fn, K<RC, 4, 4>::fn}};
  return table[p][q];
}

template <int RC, int PC, int QC>
struct ChunkOf {
  using Fn = ChunkKernel;
  static constexpr Fn fn = replicate_chunk<RC, PC, QC>;
};

// The kernel for r, p and q: r <= 4 with the orders as above, the general
// one for larger r.
template <template <int, int, int> class K>
typename K<1, -1, -1>::Fn pick_kernel(int r, int p, int q) {
  switch (r) {
    case 1: return pick_orders<1, K>(p, q);
    case 2: return pick_orders<2, K>(p, q);
    case 3: return pick_orders<3, K>(p, q);
    case 4: return pick_orders<4, K>(p, q);
    default: return K<0, -1, -1>::fn;
  }
}

ChunkKernel chunk_kernel(int r, int p, int q) { return pick_kernel<ChunkOf>(r, p, q); }

// Steps t0..t0+k-1 of M replicates, step by step over the replicates (draw
// of replicate m at step t at draws + (t - t0) dstride + m r): the same
// arithmetic as replicate_chunk, with the replicates as independent chains
// that the processor overlaps. Replicate m's time t0 is at X + m rn (times
// st and series sa apart, as in replicate_chunk), its shock storage at
// storage + m ld.
template <int RC, int PC = -1, int QC = -1>
void step_replicates(int r_, int p_, int q_, const double *__restrict A,
                     const double *__restrict B, double *__restrict X, int64_t rn,
                     double *__restrict storage, int64_t ld, double *__restrict yhist, int wrap,
                     const double *__restrict F, const double *__restrict draws,
                     int64_t dstride, int M, int t0, int k, int64_t st, int64_t sa) {
  if constexpr (RC == 0) {
    const int r = r_;
    // Slots advance one per step (no division per step).
    for (int t = t0, next = wrap ? t0 % wrap : t0; t < t0 + k; ++t, draws += dstride) {
      const int slot = next;
      next = wrap && slot + 1 == wrap ? 0 : slot + 1;
      for (int m = 0; m < M; ++m) {
        double *sbase = storage + m * ld;
        generic_step(r, p_, q_, A, B, X + m * rn + static_cast<int64_t>(t - t0) * r,
                     sbase + static_cast<int64_t>(slot) * r, draws + static_cast<int64_t>(m) * r,
                     sbase, slot, wrap);
      }
    }
  } else {
    const int p = PC >= 0 ? PC : p_, q = QC >= 0 ? QC : q_;
    const Columns<RC, PC> Ac(A, p);
    const Columns<RC, QC> Bc(B, q);
    Vec<RC> Fc[RC];
    if (F) factor_columns<RC>(F, Fc);
    if constexpr (PC >= 0 && QC >= 0) {
      // Recent values and shocks of the block's replicates in a small local
      // array rather than read back from their series, far apart.
      if (M <= kStepBlock) {
        Vec<RC> yh[kStepBlock * (PC > 0 ? PC : 1)], eh[kStepBlock * (QC > 0 ? QC : 1)];
        const int s0 = wrap ? t0 % wrap : t0;
        for (int m = 0; m < M; ++m) {
          for (int i = 1; i <= PC; ++i)
            yh[m * PC + i - 1] = yhist ? load<RC>(yhist + (m * PC + i - 1) * RC)
                                       : load_at<RC>(X + m * rn - i * st, sa);
          for (int j = 1; j <= QC; ++j)
            eh[m * QC + j - 1] =
                load<RC>(storage + m * ld + (wrap && s0 < j ? s0 - j + wrap : s0 - j) * RC);
        }
        // As in replicate_chunk: the ring keeps only the chunk's last q shocks.
        const int last = t0 + k - 1, keep = wrap ? t0 + k - QC : t0;
        // Slots advance one per step (no division per step).
        for (int t = t0, next = wrap ? t0 % wrap : t0; t < t0 + k; ++t, draws += dstride) {
          const int slot = next;
          next = wrap && slot + 1 == wrap ? 0 : slot + 1;
          const double *z = draws;
          for (int m = 0; m < M; ++m, z += RC) {
            Vec<RC> *ym = yh + m * PC, *em = eh + m * QC;
            const Vec<RC> e = F ? factor_times<RC>(Fc, z) : load<RC>(z);
            auto ylag = [&](int i, int c) { return splat<RC>(ym[i - 1][c]); };
            auto elag = [&](int j, int c) { return splat<RC>(em[j - 1][c]); };
            const Vec<RC> y = recurse<RC>(PC, QC, e, Ac, Bc, ylag, elag);
            if (sa == 1 && t < last)
              store_wide<RC>(X + m * rn + (t - t0) * st, y);
            else
              store_at<RC>(X + m * rn + (t - t0) * st, sa, y);
            if (t >= keep) store<RC>(storage + m * ld + slot * RC, e);
            for (int i = PC - 1; i > 0; --i) ym[i] = ym[i - 1];
            if (PC > 0) ym[0] = y;
            for (int j = QC - 1; j > 0; --j) em[j] = em[j - 1];
            if (QC > 0) em[0] = e;
          }
        }
        if (yhist)
          for (int m = 0; m < M; ++m)
            for (int i = 1; i <= PC; ++i)
              store<RC>(yhist + (m * PC + i - 1) * RC, yh[m * PC + i - 1]);
        return;
      }
    }
    // Slots advance one per step (no division per step).
    for (int t = t0, next = wrap ? t0 % wrap : t0; t < t0 + k; ++t, draws += dstride) {
      const int slot = next;
      next = wrap && slot + 1 == wrap ? 0 : slot + 1;
      auto back = [wrap, slot](int j) { return wrap && slot < j ? slot - j + wrap : slot - j; };
      const double *z = draws;
      for (int m = 0; m < M; ++m, z += RC) {
        double *sbase = storage + m * ld;
        const double *yt = X + m * rn + static_cast<int64_t>(t - t0) * RC;
        const Vec<RC> e = F ? factor_times<RC>(Fc, z) : load<RC>(z);
        auto ylag = [&](int i, int c) { return splat<RC>(yt[c - i * RC]); };
        auto elag = [&](int j, int c) { return splat<RC>(sbase[back(j) * RC + c]); };
        const Vec<RC> y = recurse<RC>(p, q, e, Ac, Bc, ylag, elag);
        store<RC>(X + m * rn + static_cast<int64_t>(t - t0) * RC, y);
        store<RC>(sbase + slot * RC, e);
      }
    }
  }
}

using StepKernel = void (*)(int, int, int, const double *, const double *, double *, int64_t,
                            double *, int64_t, double *, int, const double *, const double *, int64_t, int,
                            int, int, int64_t, int64_t);

template <int RC, int PC, int QC>
struct StepOf {
  using Fn = StepKernel;
  static constexpr Fn fn = step_replicates<RC, PC, QC>;
};

StepKernel step_kernel(int r, int p, int q) { return pick_kernel<StepOf>(r, p, q); }


#include "sim_kernel_general.h"

using GeneralKernel = void (*)(int, int, int, const double *, double *, int64_t, double *,
                               int64_t, int, const double *, double *, const double *, int64_t,
                               int, int, int);
inline GeneralKernel general_kernel() { return general_steps; }
using ShockProduct = void (*)(int, const double *, const double *, double *);
inline ShockProduct shock_product() { return general_shock; }
inline bool general_factor_check(int r, const double *F, const double *Lpad, double *work) {
  return general_same_as_blas(r, F, Lpad, work);
}
