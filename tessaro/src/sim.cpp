// Simulation of VARMA series: the driver with its exact stationary start-up,
// the conditioning of the start-up shocks on given initial values, and the
// simulation with exogenous inputs.
//
// The recursion draws the shocks of many time steps in one generator call
// (split calls of glimmet continue the stream exactly, so the numbers are those
// of one call per step, and a covariance factored once serves all calls). A
// small kernel then applies the recursion: through the chunk of time for each
// of a few replicates, or step by step over many (sim_kernel.h for r <= 4,
// sim_kernel_general.h for any r, with the series in vector registers).
// The results agree with the per-step products up to rounding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cfloat>
#include <cstdio>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "condition.h"
#include "errors.h"
#include "fortran.h"
#include "hugepages.h"
#include "interrupt.h"
#include "rng.h"
#include "sim_kernel_wide.h"

using tessaro::kIntMax;
using tessaro::Work;

namespace {

// Values per chunk of recursion shocks (2^15 doubles, 256 KiB), and the
// fewest steps of a chunk when many replicates make one step large.
constexpr int64_t kChunkValues = int64_t{1} << 15;
// With time down the rows, the kernel stepping over many replicates writes
// each chunk as r runs of K values per replicate: chunks of at least
// kRowsSteps steps make those runs several cache lines long (fewer, longer
// runs through the memory system), while a chunk's shocks fit in
// kRowsChunkValues (1 MiB).
constexpr int kRowsSteps = 40;
constexpr int64_t kRowsChunkValues = int64_t{1} << 17;
constexpr int kMinChunkSteps = 4;
constexpr int64_t kSpanValues = 32;

// From this many replicates the kernel runs step by step over all of them
// (independent chains overlap); fewer run through a chunk of time each.
constexpr int kStepMinM = 4;
// Replicates that go through a chunk of time together.
constexpr int kStepBlock = 8;

// Steps per chunk for `remaining` steps of r x M shocks, about `values`
// shocks a chunk.
int chunk_steps(int r, int M, int remaining, int64_t values = kChunkValues) {
  const int64_t per_step = static_cast<int64_t>(r) * M;
  int64_t k = values / per_step;
  if (k < kMinChunkSteps) k = kMinChunkSteps;
  if (k > remaining) k = remaining;
  return static_cast<int>(k);
}

// The recursion kernels: for any processor, and (where the compiler can
// target them) with AVX2 instructions, chosen when the processor has them.
namespace kernel_base {
#define TESSARO_KERNEL_NATIVE 0
#include "sim_kernel.h"
#undef TESSARO_KERNEL_NATIVE
}  // namespace kernel_base

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TESSARO_AVX2_KERNEL 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace kernel_avx2 {
#define TESSARO_KERNEL_NATIVE 1
#include "sim_kernel.h"
#undef TESSARO_KERNEL_NATIVE
}  // namespace kernel_avx2
#pragma GCC pop_options
#endif

using ChunkKernel = kernel_base::ChunkKernel;
using StepKernel = kernel_base::StepKernel;
using GeneralKernel = kernel_base::GeneralKernel;

// TESSARO_KERNEL in the environment narrows the choice (the tests compare
// the kernels): "base" the kernels for any processor, "avx2" no AVX-512.
const char *kernel_choice() {
  static const char *choice = std::getenv("TESSARO_KERNEL");
  return choice ? choice : "";
}

#ifdef TESSARO_AVX2_KERNEL
bool avx2() {
  static const bool has =
      __builtin_cpu_supports("avx2") && std::strcmp(kernel_choice(), "base") != 0;
  return has;
}
#endif

// The kernel for r > 4 with AVX-512 registers (sim_kernel_wide.cpp), where
// the processor has AVX-512F.
bool wide() {
#ifdef TESSARO_WIDE_KERNEL
  static const bool has = __builtin_cpu_supports("avx512f") &&
                          std::strcmp(kernel_choice(), "base") != 0 &&
                          std::strcmp(kernel_choice(), "avx2") != 0;
  return has;
#else
  return false;
#endif
}

ChunkKernel chunk_kernel(int r, int p, int q) {
#ifdef TESSARO_AVX2_KERNEL
  if (avx2()) return kernel_avx2::chunk_kernel(r, p, q);
#endif
  return kernel_base::chunk_kernel(r, p, q);
}

StepKernel step_kernel(int r, int p, int q) {
#ifdef TESSARO_AVX2_KERNEL
  if (avx2()) return kernel_avx2::step_kernel(r, p, q);
#endif
  return kernel_base::step_kernel(r, p, q);
}

// Doubles of the general kernel's shock buffer for r series: 4 rv for each
// of the two replicates it may step at once.
size_t ebuf_size(int r) { return 2 * static_cast<size_t>(kernel_base::padded_size(r, 1, 0) / r); }

GeneralKernel general_kernel() {
#ifdef TESSARO_WIDE_KERNEL
  if (wide()) return tessaro::wide_general_steps;
#endif
#ifdef TESSARO_AVX2_KERNEL
  if (avx2()) return kernel_avx2::general_kernel();
#endif
  return kernel_base::general_kernel();
}

template <int RC>
bool same_as_blas(const double *F) {
#ifdef TESSARO_AVX2_KERNEL
  if (avx2()) return kernel_avx2::same_as_blas<RC>(F);
#endif
  return kernel_base::same_as_blas<RC>(F);
}

// e = L z for a lower-triangular L in padded columns (pad_factor), with the
// arithmetic of the reference BLAS triangular product.
kernel_base::ShockProduct shock_product() {
#ifdef TESSARO_WIDE_KERNEL
  if (wide()) return tessaro::wide_general_shock;
#endif
#ifdef TESSARO_AVX2_KERNEL
  if (avx2()) return kernel_avx2::shock_product();
#endif
  return kernel_base::shock_product();
}

bool general_factor_check(int r, const double *F, const double *Lpad, double *work) {
#ifdef TESSARO_WIDE_KERNEL
  if (wide()) return tessaro::wide_factor_check(r, F, Lpad, work);
#endif
#ifdef TESSARO_AVX2_KERNEL
  if (avx2()) return kernel_avx2::general_factor_check(r, F, Lpad, work);
#endif
  return kernel_base::general_factor_check(r, F, Lpad, work);
}

// Factors Sig into glimmet's factor buffer F (r x r) without drawing, and
// tells whether the kernel can apply it to standard normals itself: without
// pivoting, when its arithmetic matches the BLAS product glimmet would use
// (for r = 1 glimmet scales, as the kernel does). For r > 4 the factor's
// padded columns go into Lpad.
bool factor_shocks(const double *Sig, int r, double *F, bool *in_kernel, Work<double> &Lpad,
                   glimmet_rng *rng) {
  if (!tessaro::rng_mvn(nullptr, Sig, r, 0, nullptr, r, F, rng)) return tessaro::fail_rng(rng);
  *in_kernel = false;
  for (int i = 0; i + 1 < r; ++i)
    if (F[i + static_cast<int64_t>(i + 1) * r] != i) return true;
  if (r > 4) {
    const size_t cw = static_cast<size_t>(kernel_base::padded_size(r, 1, 0) / r);
    Work<double> work;
    if (!Lpad.alloc(static_cast<size_t>(r) * cw) || !work.alloc(32 * static_cast<size_t>(r) + cw))
      return fail_error("allocation failed");
    kernel_base::pad_factor(r, F, Lpad);
    *in_kernel = general_factor_check(r, F, Lpad, work);
    if (!*in_kernel) Lpad.reset();
    return true;
  }
  switch (r) {
    case 1: *in_kernel = true; break;
    case 2: *in_kernel = same_as_blas<2>(F); break;
    case 3: *in_kernel = same_as_blas<3>(F); break;
    default: *in_kernel = same_as_blas<4>(F); break;
  }
  return true;
}

// x_t += sum_{k=1..sz} Cz_{k-1} z_{t-k+1} for one replicate.
inline void input_terms(int r, int nz, int sz, const double *Cz, const double *Zm, double *xt,
                        int t) {
  const double one = 1.0;
  const int inc = 1;
  const int64_t block = static_cast<int64_t>(r) * nz;
  for (int k = 1; k <= sz; ++k)
    dgemv_("NoT", &r, &nz, &one, Cz + (k - 1) * block, &r,
           Zm + static_cast<int64_t>(t - k + 1) * nz, &inc, &one, xt, &inc, 1);
}

// ---- driver -----------------------------------------------------------------

struct SimArgs {
  const double *A, *B, *Sig, *mu;
  int nmu, p, q, r, n, M;
  const double *X0;
  int k0, m0;
  double *X, *E;
  glimmet_rng *rng;
  // X holds time down the rows (n x r per replicate) instead of r x n.
  bool rows = false;
};

// Exact conditioning of the start-up shocks on the centred values in X
// (stationary model). SX holds the lower triangle of the stacked covariance.
bool exact_conditioning(const SimArgs &a, int h, double *SX, const double *Cq, double *storage,
                        int64_t ld) {
  const int r = a.r, rh = r * h;
  const size_t rh2 = static_cast<size_t>(rh) * rh;
  // The factor of Q is computed once and reused for every replicate (the
  // numbers are those of passing Q on every call).
  Work<double> CC, v, mean, spare, Q, cache;
  if (!CC.alloc(rh2) || !v.alloc(rh) || !mean.alloc(rh) || !spare.alloc(rh) || !Q.alloc(rh2) ||
      !cache.alloc(rh2))
    return fail_error("allocation failed");

  int info = 0;
  if (tessaro::interrupt_pending(static_cast<double>(rh2) * rh / 3)) return false;
  dpotrf_("Low", &rh, SX, &rh, &info, 1);
  if (info > 0)
    return fail_error("cannot condition on X0: startup covariance is not positive definite");
  if (info < 0) return fail_error("internal error");

  CCBuild(a.A, Cq, a.p, a.q, r, h, CC);
  const double one = 1.0, minus_one = -1.0, zero = 0.0;
  if (tessaro::interrupt_pending(static_cast<double>(rh2) * rh)) return false;
  dtrsm_("Left", "Low", "NT", "NotUD", &rh, &rh, &one, SX, &rh, CC, &rh, 1, 1, 1, 1);
  for (int i = 0; i < h; ++i)
    dlacpy_("Low", &r, &r, a.Sig, &r, Q + static_cast<size_t>(i) * r * rh + i * r, &rh, 1);
  if (tessaro::interrupt_pending(static_cast<double>(rh2) * rh)) return false;
  dsyrk_("L", "T", &rh, &rh, &minus_one, CC, &rh, &one, Q, &rh, 1, 1);

  const int inc = 1;
  const int64_t rn = static_cast<int64_t>(r) * a.n;
  for (int m = 0; m < a.M; ++m) {
    if (tessaro::interrupt_pending(static_cast<double>(m == 0 ? rh : 9) * rh2 / 3)) return false;
    const double *y = a.X + m * rn;
    for (int i = 0; i < rh; ++i) v[i] = y[i];
    dtrsv_("Lo", "NT", "NotUD", &rh, SX, &rh, v, &inc, 1, 1, 1);
    dgemv_("T", &rh, &rh, &one, CC, &rh, v, &inc, &zero, mean, &inc, 1);
    if (!tessaro::rng_mvn(mean, m == 0 ? Q.get() : nullptr, rh, 1, storage + m * ld, ld, cache,
                          a.rng))
      return tessaro::fail_rng(a.rng);
  }
  return true;
}

// Conditioning of the start-up shocks on more values than the orders need
// (h > max(p, q) for a stationary model, h > p otherwise): only the shocks of
// times p - m..p - 1 are drawn from their conditional law, one vector per
// replicate; the later ones follow from the values (condition.cpp). Without
// a stationary law (m = q) the shocks of times 0..p - q - 1 appear in no
// residual: they are drawn first, for all replicates, from N(0, Sig).
bool long_conditioning(const SimArgs &a, int h, bool stationary, double *storage, int64_t ld) {
  const int r = a.r, p = a.p, q = a.q;
  const size_t rr = static_cast<size_t>(r) * r;
  Work<double> S;
  if (stationary) {
    if (!tessaro::model_autocov(a.A, a.B, a.Sig, p, q, r, S)) return false;
  } else if (!requirePositiveDefinite(a.Sig, r)) {
    return false;
  }
  tessaro::StartupLaw law;
  if (!law.build(a.A, a.B, a.Sig, stationary ? S.get() : nullptr, p, q, r, h) ||
      !law.shocks_accurate("cannot condition on X0"))
    return false;
  const int nz = law.nz(), nF = law.nF(), m = law.m();
  Work<double> z, v, meanF, ev, cache, cache_sig;
  if (!z.alloc(nz > 0 ? nz : 1) || !v.alloc(nz > 0 ? nz : 1) || !meanF.alloc(nF > 0 ? nF : 1) ||
      !ev.alloc(static_cast<size_t>(h - p + m) * r) ||
      !cache.alloc(static_cast<size_t>(nF > 0 ? nF : 1) * (nF > 0 ? nF : 1)) ||
      !cache_sig.alloc(rr))
    return fail_error("allocation failed");
  const int64_t rn = static_cast<int64_t>(r) * a.n;
  const int free_steps = p - m > 0 ? p - m : 0;  // times 0..p-m-1, in no residual
  for (int rep = 0; rep < a.M && free_steps > 0; ++rep)
    if (!tessaro::rng_mvn(nullptr, rep == 0 ? a.Sig : nullptr, r, free_steps, storage + rep * ld,
                          r, cache_sig, a.rng))
      return tessaro::fail_rng(a.rng);
  // ev holds times p - m..h - 1; the result's storage times 0..h - 1.
  const int64_t skip = static_cast<int64_t>(m - p > 0 ? m - p : 0) * r;
  const int64_t dst0 = static_cast<int64_t>(free_steps) * r;
  const size_t count = static_cast<size_t>(static_cast<int64_t>(h) * r - dst0);
  for (int rep = 0; rep < a.M; ++rep) {
    if (tessaro::interrupt_pending(static_cast<double>(nz) * (q + 2) * r)) return false;
    // Values shared by all replicates have one conditional mean.
    const bool same = rep > 0 && a.m0 == 1;
    if (!same) law.residuals(a.X + rep * rn, z);
    if (nF > 0) {
      if (!same) law.mean(z, v, meanF);
      // The factor of the conditional covariance is computed once.
      if (!tessaro::rng_mvn(meanF, rep == 0 ? law.cov() : nullptr, nF, 1, ev, nF, cache, a.rng))
        return tessaro::fail_rng(a.rng);
    }
    law.shocks(z, ev);
    std::memcpy(storage + rep * ld + dst0, ev + skip, sizeof(double) * count);
  }
  return true;
}

// Residual conditioning of the start-up shocks (nonstationary model, q > 0).
bool residual_conditioning(const SimArgs &a, int h, double *storage, int64_t ld) {
  const int r = a.r, p = a.p, q = a.q;
  const int s0 = p - q < 0 ? p - q : 0;
  const int L = kIntMax / r;
  if (s0 < h - kIntMax || static_cast<unsigned>(h - p) > static_cast<unsigned>(L) || h - s0 > L)
    return fail_error("problem size too large");
  if (!requirePositiveDefinite(a.Sig, r)) return false;

  const int ldW = (h - s0) * r;
  const int nw = (h - p) * r;
  Work<double> W, R;
  if (!W.alloc(static_cast<size_t>(a.M) * ldW) ||
      (nw > 0 && !R.alloc(static_cast<size_t>(a.M) * nw)))
    return fail_error("allocation failed");

  const double one = 1.0, minus_one = -1.0;
  const int inc = 1;
  const int64_t rn = static_cast<int64_t>(r) * a.n, rr = static_cast<int64_t>(r) * r;
  for (int m = 0; m < a.M; ++m) {
    if (tessaro::interrupt_pending(static_cast<double>(h - p) * (p + 1) * rr)) return false;
    const double *y = a.X + m * rn;
    for (int t = p; t < h; ++t) {
      double *w = R + static_cast<int64_t>(m) * nw + static_cast<int64_t>(t - p) * r;
      for (int i = 0; i < r; ++i) w[i] = y[static_cast<int64_t>(t) * r + i];
      for (int i = 1; i <= p; ++i)
        dgemv_("NoT", &r, &r, &minus_one, a.A + (i - 1) * rr, &r,
               y + static_cast<int64_t>(t - i) * r, &inc, &one, w, &inc, 1);
    }
  }
  if (!drawConditionalStartupShocks(a.B, a.Sig, R, q, r, h, p, s0, p - q, a.M, W, ldW, a.rng))
    return false;
  for (int m = 0; m < a.M; ++m) {
    const double *src = W + static_cast<int64_t>(m) * ldW - static_cast<int64_t>(s0) * r;
    double *dst = storage + m * ld;
    for (int64_t i = 0; i < static_cast<int64_t>(r) * h; ++i) dst[i] = src[i];
  }
  return true;
}

// Stationary start: shocks e_0..e_{h-1} and the values given them.
bool stationary_start(const SimArgs &a, int h, const double *SX, double *storage, int64_t ld) {
  const int r = a.r, rh = r * h;
  const size_t rh2 = static_cast<size_t>(rh) * rh;
  Work<double> U, Psi, PsiHat, Cov, cache;
  if (!U.alloc(static_cast<size_t>(rh) * a.M) || !Psi.alloc(rh2) || !PsiHat.alloc(rh2) ||
      !Cov.alloc(rh2) || !cache.alloc(static_cast<size_t>(r) * r))
    return fail_error("allocation failed");

  // Sig is factored once for all replicates (same numbers as passing it each time).
  for (int m = 0; m < a.M; ++m) {
    if (tessaro::interrupt_pending(static_cast<double>(rh) * rh)) return false;
    if (!tessaro::rng_mvn(nullptr, m == 0 ? a.Sig : nullptr, r, h, storage + m * ld, r, cache,
                          a.rng))
      return tessaro::fail_rng(a.rng);
  }

  FindPsi(a.A, a.B, Psi, a.p, a.q, r);
  if (tessaro::find_psi_assertion_pending()) return false;
  if (!FindPsiHat(Psi, PsiHat, a.Sig, r, h)) return false;

  const double one = 1.0, minus_one = -1.0;
  dlacpy_("Low", &rh, &rh, SX, &rh, Cov, &rh, 1);
  dsyrk_("Low", "NoT", &rh, &rh, &minus_one, PsiHat, &rh, &one, Cov, &rh, 1, 1);

  // The stacked draws: glimmet factors Cov; without row swaps (Cov of full
  // rank) the factor is applied here to glimmet's standard normals, with the
  // arithmetic of the triangular product glimmet would apply (checked at run
  // time), else glimmet draws with the factor. Either way the numbers of one
  // draw call with Cov.
  const size_t cw = static_cast<size_t>(kernel_base::padded_size(rh, 1, 0) / rh);
  Work<double> F, L, work, e;
  if (!F.alloc(rh2) || !L.alloc(static_cast<size_t>(rh) * cw) ||
      !work.alloc(32 * static_cast<size_t>(rh) + cw) || !e.alloc(cw))
    return fail_error("allocation failed");
  if (!tessaro::rng_mvn(nullptr, Cov, rh, 0, nullptr, rh, F, a.rng))
    return tessaro::fail_rng(a.rng);
  bool own = true;
  for (int i = 0; i + 1 < rh && own; ++i) own = F[i + static_cast<int64_t>(i + 1) * rh] == i;
  const kernel_base::ShockProduct product = shock_product();
  if (own) {
    kernel_base::pad_factor(rh, F, L);
    own = general_factor_check(rh, F, L, work);
  }
  if (own) {
    if (!tessaro::rng_norm(U, static_cast<int64_t>(rh) * a.M, a.rng))
      return tessaro::fail_rng(a.rng);
    for (int m = 0; m < a.M; ++m) {
      if (m % 64 == 0 && tessaro::interrupt_pending(64.0 * rh * rh)) return false;
      double *u = U + static_cast<int64_t>(m) * rh;
      product(rh, L, u, e);
      std::memcpy(u, e, sizeof(double) * rh);
    }
  } else if (!tessaro::rng_mvn(nullptr, nullptr, rh, a.M, U, rh, F, a.rng)) {
    return tessaro::fail_rng(a.rng);
  }

  // Values of times 0..h-1: U plus Psi times the stacked shocks (Psi is
  // lower triangular with a unit diagonal).
  kernel_base::pad_factor(rh, Psi, L);
  const int64_t ldX = static_cast<int64_t>(r) * a.n;
  for (int m = 0; m < a.M; ++m) {
    if (m % 64 == 0 && tessaro::interrupt_pending(32.0 * rh * rh)) return false;
    product(rh, L, storage + m * ld, e);
    const double *u = U + static_cast<int64_t>(m) * rh;
    double *x = a.X + m * ldX;
    for (int i = 0; i < rh; ++i) x[i] = u[i] + e[i];
  }
  return true;
}

// Stacked covariance of the first h values (lower triangle) and the cross
// covariances C_0..C_q of a stationary model.
bool stationary_moments(const SimArgs &a, int h, Work<double> &Cq, Work<double> &SX) {
  const int r = a.r;
  const size_t rr = static_cast<size_t>(r) * r;
  const size_t rh = static_cast<size_t>(r) * h;
  if (!Cq.alloc(rr * (a.q + 1)) || !SX.alloc(rh * rh)) return fail_error("allocation failed");
  if (rr > SIZE_MAX / (static_cast<size_t>(a.q) + 1) ||
      rr > SIZE_MAX / (static_cast<size_t>(a.p) + 1))
    return fail_error("problem size too large");
  Work<double> G, S;
  if (!G.alloc(rr * (a.q + 1)) || !S.alloc(rr * (a.p + 1))) return fail_error("allocation failed");
  if (!FindS(a.A, a.B, a.Sig, a.p, a.q, r, S, Cq, G)) {
    if (tessaro_last_error() == nullptr) fail_error("internal error");
    return false;
  }
  if (!SBuild("Low", S, a.A, G, a.p, a.q, r, h, SX)) return fail_error("allocation failed");
  return true;
}

// Draws the shocks of steps t0..t0+k-1 of all M replicates into buf (draw
// (t - t0) M + m is e_t of replicate m), passing Sig on the first call only.
bool draw_chunk(const double *Sig, bool first, int r, int M, int k, double *buf, double *cache,
                glimmet_rng *rng) {
  return tessaro::rng_mvn(nullptr, first ? Sig : nullptr, r, static_cast<int64_t>(k) * M, buf, r,
                          cache, rng) ||
         tessaro::fail_rng(rng);
}

// Times t0..t0+k-1 of replicates m0..m1-1 from a window (time t0 of
// replicate m at w0 + m wld, r x k) into the result with time down the rows
// (series i of replicate m at m r n + i n).
void to_rows(const SimArgs &a, const double *w0, int64_t wld, int m0, int m1, int t0, int k) {
  const int r = a.r, n = a.n;
  const int64_t rn = static_cast<int64_t>(r) * n;
  for (int m = m0; m < m1; ++m) {
    const double *w = w0 + m * wld;
    double *x = a.X + m * rn + t0;
    for (int i = 0; i < r; ++i, x += n)
      for (int tt = 0; tt < k; ++tt) x[tt] = w[tt * r + i];
  }
}

// Times h..n-1 of every replicate from the model recursion. The values are
// written into the result itself; for a result with time down the rows
// (a.rows) by the kernels with orders fixed at compile time, otherwise into a
// window of p + K times per replicate whose chunk is copied into the result
// after each chunk; start then holds the first h times of every replicate
// (r x h each), whose last p begin the window.
bool recursion(const SimArgs &a, int h, double *storage, int64_t ld, int wrap,
               const double *start) {
  const int r = a.r, p = a.p, q = a.q, M = a.M, n = a.n;
  const int64_t rn = static_cast<int64_t>(r) * n;
  // Kernels with the orders fixed at compile time (r <= 4); the kernel for
  // any r above 4; the step kernels run over blocks of replicates.
  const bool general = r > 4;
  const bool fixed = r <= 4 && p <= 4 && q <= 4;
  const bool stepping = general || M >= kStepMinM;
  const bool windowed = a.rows && !fixed;
  Work<double> cache, buf, pad, window, yhist_buf;
  int K = chunk_steps(r, M, n - h);
  if (a.rows && !windowed && stepping && K < kRowsSteps)
    K = chunk_steps(r, M, n - h, std::min(kRowsChunkValues, int64_t{kRowsSteps} * r * M));
  // With time across the columns, many replicates make each one's part of a
  // chunk short: chunks of at least kSpanValues values per replicate write
  // whole cache lines rather than parts of a line in two chunks.
  if (!a.rows && stepping && int64_t{K} * r < kSpanValues)
    K = chunk_steps(r, M, n - h,
                    std::min(kRowsChunkValues, int64_t{kSpanValues} * M));
  const int64_t wld = windowed ? static_cast<int64_t>(r) * (static_cast<int64_t>(p) + K) : rn;
  // Strides of time and of series in the result (or window) for the kernels.
  const int64_t st = a.rows && !windowed ? 1 : r, sa = a.rows && !windowed ? n : 1;
  if (wld > kIntMax) return fail_error("problem size too large");
  if (!cache.alloc(static_cast<size_t>(r) * r) ||
      !buf.alloc(static_cast<size_t>(r) * M * static_cast<size_t>(K)) ||
      (windowed && !window.alloc(static_cast<size_t>(M) * static_cast<size_t>(wld))) ||
      (general && !pad.alloc(static_cast<size_t>(std::max<int64_t>(1, kernel_base::padded_size(r, p, q))))))
    return fail_error("allocation failed");
  if (general && p + q > 0) kernel_base::pad_coefficients(r, p, q, a.A, a.B, pad);
  tessaro::prefault_output(buf, sizeof(double) * r * M * static_cast<size_t>(K),
                           &tessaro::interrupt_pending);
  if (windowed)
    tessaro::prefault_output(window, sizeof(double) * M * static_cast<size_t>(wld),
                             &tessaro::interrupt_pending);
  const int64_t rh = static_cast<int64_t>(r) * h, rp = static_cast<int64_t>(r) * p;
  // The step kernel with orders fixed at compile time carries each
  // replicate's last p values from chunk to chunk in yhist (r values per lag)
  // rather than reading them back from the result, where they are far apart
  // and no longer in cache.
  double *yhist = nullptr;
  if (stepping && fixed && p > 0) {
    if (!yhist_buf.alloc(static_cast<size_t>(M) * static_cast<size_t>(rp)))
      return fail_error("allocation failed");
    yhist = yhist_buf;
    for (int m = 0; m < M; ++m) {
      // y_{h-i} of replicate m: in start (r x h) with time down the rows,
      // else in the result (r x n).
      const double *y = a.rows ? start + m * rh : a.X + m * rn;
      for (int i = 1; i <= p; ++i)
        std::memcpy(yhist + (static_cast<int64_t>(m) * p + i - 1) * r, y + (h - i) * r,
                    sizeof(double) * r);
    }
  }
  if (windowed)
    for (int m = 0; m < M; ++m)
      std::memcpy(window + m * wld, start + m * rh + rh - rp, sizeof(double) * rp);

  // For small r the kernel turns glimmet's standard normals into shocks with
  // the factor (the numbers glimmet_mvn would give, without a pass of its own).
  bool in_kernel = false;
  Work<double> Lpad, ebuf;
  if (!factor_shocks(a.Sig, r, cache, &in_kernel, Lpad, a.rng)) return false;
  const double *F = in_kernel ? cache.get() : nullptr;
  if (general && in_kernel && !ebuf.alloc(ebuf_size(r)))
    return fail_error("allocation failed");
  const double *Lp = general && in_kernel ? Lpad.get() : nullptr;

  const ChunkKernel kernel = chunk_kernel(r, p, q);
  const StepKernel step = step_kernel(r, p, q);
  const GeneralKernel any_r = general_kernel();
  for (int t0 = h; t0 < n; t0 += K) {
    const int k = K < n - t0 ? K : n - t0;
    if (tessaro::interrupt_pending(static_cast<double>(k) * M * r * ((0.0 + p + q) * r + 1)))
      return false;
    // Time t0 of replicate 0; replicate m's is wld values further.
    double *Xt0 = windowed ? window + rp : a.X + t0 * st;
    const bool drawn =
        in_kernel ? tessaro::rng_norm(buf, static_cast<int64_t>(k) * M * r, a.rng) ||
                        tessaro::fail_rng(a.rng)
                  : draw_chunk(nullptr, false, r, M, k, buf, cache, a.rng);
    if (!drawn) return false;
    // With time down the rows, the first h times from start go into the
    // result just before the first chunk's values next to them.
    const bool first_rows = a.rows && t0 == h;
    if (first_rows && !stepping) to_rows(a, start, rh, 0, M, 0, h);
    const int64_t dstride = static_cast<int64_t>(M) * r;
    if (!stepping) {
      for (int m = 0; m < M; ++m)
        kernel(r, p, q, a.A, a.B, Xt0 + m * wld, storage + m * ld, wrap, F,
               buf + static_cast<int64_t>(m) * r, dstride, t0, k, st, sa);
    } else {
      // Blocks of replicates through the chunk of time: each block's
      // values stay in a few cache lines and pages while the chunk runs
      // (each replicate's arithmetic is unchanged).
      for (int b0 = 0; b0 < M; b0 += kStepBlock) {
        const int mb = kStepBlock < M - b0 ? kStepBlock : M - b0;
        // A later block's part of the result (k values of each series
        // per replicate, far apart) is fetched while this block computes.
        for (int m = b0 + 2 * kStepBlock; !windowed && m < M && m < b0 + 3 * kStepBlock; ++m) {
          const double *part = Xt0 + m * wld;
          for (int64_t j = 0; j < (sa == 1 ? 1 : r); ++j, part += sa) {
            const int64_t len = sa == 1 ? static_cast<int64_t>(k) * r : k;
            for (int64_t i = 0; i < len; i += 8) __builtin_prefetch(part + i, 1);
            __builtin_prefetch(part + len - 1, 1);
          }
        }
        if (first_rows) to_rows(a, start, rh, b0, b0 + mb, 0, h);
        if (general)
          any_r(r, p, q, pad, Xt0 + b0 * wld, wld, storage + b0 * ld, ld, wrap, Lp, ebuf,
                buf + static_cast<int64_t>(b0) * r, dstride, mb, t0, k);
        else
          step(r, p, q, a.A, a.B, Xt0 + b0 * wld, wld, storage + b0 * ld, ld,
               yhist ? yhist + static_cast<int64_t>(b0) * rp : nullptr, wrap, F,
               buf + static_cast<int64_t>(b0) * r, dstride, mb, t0, k, st, sa);
        // This block's chunk into the result while it is in cache.
        if (windowed) to_rows(a, Xt0, wld, b0, b0 + mb, t0, k);
      }
    }
    if (windowed) {
      if (!stepping) to_rows(a, Xt0, wld, 0, M, t0, k);
      // The chunk's last p times to the front of the window.
      for (int m = 0; m < M; ++m)
        std::memmove(window + m * wld, Xt0 + m * wld + static_cast<int64_t>(k) * r - rp,
                     sizeof(double) * rp);
    }
  }
  return true;
}

// White noise into a result with time down the rows: the draws of
// glimmet_mvn over all replicates' times, made in chunks (one factor of Sig
// serves all, and split calls continue the stream), each placed as it comes.
bool white_rows(const SimArgs &a) {
  const int r = a.r, n = a.n;
  const int64_t rn = static_cast<int64_t>(r) * n, total = static_cast<int64_t>(n) * a.M;
  const int K = chunk_steps(r, 1, kIntMax);
  Work<double> cache, buf;
  if (!cache.alloc(static_cast<size_t>(r) * r) || !buf.alloc(static_cast<size_t>(r) * K))
    return fail_error("allocation failed");
  for (int64_t c0 = 0; c0 < total; c0 += K) {
    const int k = static_cast<int>(K < total - c0 ? K : total - c0);
    if (tessaro::interrupt_pending(static_cast<double>(k) * r * r)) return false;
    if (!draw_chunk(a.Sig, c0 == 0, r, 1, k, buf, cache, a.rng)) return false;
    for (int c = 0; c < k; ++c) {
      const int64_t col = c0 + c, m = col / n, t = col % n;
      for (int i = 0; i < r; ++i) a.X[m * rn + i * n + t] = buf[static_cast<int64_t>(c) * r + i];
    }
    if (a.E) std::memcpy(a.E + c0 * r, buf, sizeof(double) * static_cast<size_t>(k) * r);
  }
  return true;
}

// True when Sig's two triangles agree to rounding: the steps read one
// triangle or the other, so a covariance that is not symmetric would give
// shocks of an unintended law.
bool symmetric(const double *Sig, int r) {
  for (int j = 0; j < r; ++j)
    for (int i = j + 1; i < r; ++i) {
      const double a = Sig[i + static_cast<int64_t>(j) * r];
      const double b = Sig[j + static_cast<int64_t>(i) * r];
      const double scale = std::fmax(std::sqrt(std::fabs(Sig[i * (r + 1)] * Sig[j * (r + 1)])),
                                     std::fmax(std::fabs(a), std::fabs(b)));
      if (!(std::fabs(a - b) <= 1e3 * DBL_EPSILON * scale)) return false;
    }
  return true;
}

// Finiteness of the inputs a simulation continues or adds (NaN would pass
// through into the result unnoticed).
bool finite_inputs(const double *Sig, int r, const double *mu, int64_t nmu, const double *X0,
                   int64_t nx0) {
  if (!tessaro::all_finite(Sig, static_cast<long long>(r) * r))
    return fail_error("Sig must be finite");
  if (!symmetric(Sig, r)) return fail_error("Sig is not symmetric");
  if (mu != nullptr && !tessaro::all_finite(mu, nmu)) return fail_error("mu must be finite");
  if (X0 != nullptr && !tessaro::all_finite(X0, nx0)) return fail_error("X0 must be finite");
  return true;
}

// A model that is not stationary may be explosive: a series that leaves the
// range of doubles is an error naming the first time (counted from 1) at
// which some replicate is no longer finite.
bool finite_result(const double *X, int r, int n, int M, bool rows) {
  const int64_t rn = static_cast<int64_t>(r) * n;
  int64_t first = n;
  for (int m = 0; m < M; ++m) {
    const double *x = X + m * rn;
    for (int64_t k = 0; k < rn; ++k)
      if (!std::isfinite(x[k])) {
        const int64_t t = rows ? k % n : k / r;
        if (t < first) first = t;
        if (!rows) break;
      }
  }
  if (first == n) return true;
  char msg[120];
  std::snprintf(msg, sizeof msg, "values overflow from time %lld on (explosive model)",
                static_cast<long long>(first) + 1);
  return fail_error(msg);
}

bool sim_impl(const SimArgs &a) {
  const int p = a.p, q = a.q, r = a.r, n = a.n, M = a.M, k0 = a.k0;
  clear_error();
  const int pq = p > q ? p : q;
  if ((p > 0 && a.A == nullptr) || (q > 0 && a.B == nullptr) || a.Sig == nullptr ||
      a.X == nullptr || a.rng == nullptr || p < 0 || q < 0 || r <= 0 || n <= 0 || M <= 0 ||
      n < pq || a.nmu < 0 || a.nmu > n || (a.nmu != 0 && a.mu == nullptr) ||
      (k0 != 0 && a.X0 == nullptr) ||
      (a.X0 != nullptr && (k0 > n || k0 <= 0 || k0 < pq || (a.m0 != 1 && a.m0 != M))))
    return fail_error("invalid argument");

  const int h = a.X0 ? (pq > k0 ? pq : k0) : pq;
  const int L = kIntMax / r;
  if (h == kIntMax || n > L || h > L || h + 1 > L || r > L)
    return fail_error("problem size too large");
  const int rh = r * h;
  const int r2 = r * r;
  // The dense start-up arrays have order r max(p, q); more given values take
  // routes whose arrays grow linearly (or test their own sizes).
  const int rpq = r * pq;
  if ((rpq > 0 && kIntMax / rpq < rpq) || kIntMax / r2 < q + 1 || p > kIntMax / r2)
    return fail_error("problem size too large");
  const int hp = p + 1 > h ? p + 1 : h;
  if (hp > L || kIntMax / (hp * r) < r) return fail_error("problem size too large");

  if (!finite_inputs(a.Sig, r, a.mu, static_cast<int64_t>(r) * a.nmu, a.X0,
                     a.X0 ? static_cast<int64_t>(r) * k0 * a.m0 : 0))
    return false;

  bool stationary = true;
  if (p > 0) {
    const double rho = tessaro_specrad(a.A, r, p);
    if (std::isnan(rho)) return false;
    if (!tessaro::stationary_radius(rho)) {
      if (a.X0 == nullptr) return fail_error("nonstationary model");
      stationary = false;
    }
  }

  const int64_t rn = static_cast<int64_t>(r) * n;
  const bool white = p == 0 && q == 0 && a.X0 == nullptr;
  // Shocks live in E when it is given, else in a ring.
  Work<double> ring;
  double *storage = a.E;
  int64_t ld = rn;
  int wrap = 0;
  if (!white && a.E == nullptr) {
    ld = static_cast<int64_t>(r) * (h + 1);
    wrap = h + 1;
    if (!ring.alloc(static_cast<size_t>(M) * static_cast<size_t>(ld)))
      return fail_error("allocation failed");
    storage = ring;
  }

  // With time down the rows, the start-up works on the first h times of
  // every replicate in r x h layout (start), copied into the result after.
  const bool rows = a.rows && r > 1 && n > 1;
  Work<double> start;
  if (rows && !white && !start.alloc(static_cast<size_t>(rh) * static_cast<size_t>(M)))
    return fail_error("allocation failed");

  if (white && rows) {
    if (!white_rows(a)) return false;
  } else if (white) {
    // In chunks between which the call can be interrupted: one factor of Sig
    // serves all, and split calls continue the stream.
    Work<double> cache;
    if (!cache.alloc(static_cast<size_t>(r) * r)) return fail_error("allocation failed");
    const int64_t total = static_cast<int64_t>(n) * M;
    const int K = chunk_steps(r, 1, kIntMax);
    for (int64_t c0 = 0; c0 < total; c0 += K) {
      const int k = static_cast<int>(K < total - c0 ? K : total - c0);
      if (tessaro::interrupt_pending(static_cast<double>(k) * r * r)) return false;
      if (!draw_chunk(a.Sig, c0 == 0, r, 1, k, a.X + c0 * r, cache, a.rng)) return false;
    }
    if (a.E)
      for (int64_t i = 0; i < rn * M; ++i) a.E[i] = a.X[i];
  } else {
    SimArgs s = a;
    s.rows = rows;
    if (rows) {
      s.X = start;
      s.n = h;
    }
    const int64_t rns = static_cast<int64_t>(r) * s.n;
    {
      Work<double> Cq, SX;
      // Given more values than the orders need, the start-up law is built
      // from the model's moments directly (cost linear in h).
      const bool long_x0 = a.X0 != nullptr && stationary && h > pq;
      if ((a.X0 == nullptr || stationary) && !long_x0)
        if (!stationary_moments(s, h, Cq, SX)) return false;

      if (a.X0 == nullptr) {
        if (!stationary_start(s, h, SX, storage, ld)) return false;
      } else {
        const int64_t block = static_cast<int64_t>(r) * k0;
        const double minus_one = -1.0;
        const int inc = 1;
        for (int m = 0; m < M; ++m) {
          const double *src = a.X0 + (a.m0 == 1 ? 0 : m) * block;
          double *dst = s.X + m * rns;
          for (int64_t i = 0; i < block; ++i) dst[i] = src[i];
          if (a.mu != nullptr && a.nmu > 0)
            for (int t = 0; t < k0; ++t)
              daxpy_(&r, &minus_one, a.mu + static_cast<int64_t>(t < a.nmu ? t : a.nmu - 1) * r,
                     &inc, dst + static_cast<int64_t>(t) * r, &inc);
        }
        if (long_x0) {
          if (!long_conditioning(s, h, true, storage, ld)) return false;
        } else if (stationary) {
          if (!exact_conditioning(s, h, SX, Cq, storage, ld)) return false;
        } else if (q == 0) {
          if (s.E)
            for (int m = 0; m < M; ++m)
              for (int64_t i = 0; i < static_cast<int64_t>(r) * h; ++i) s.E[m * rn + i] = 0.0;
        } else if (h > p) {
          // Residuals to condition on: the linear route.
          if (!long_conditioning(s, h, false, storage, ld)) return false;
        } else if (!residual_conditioning(s, h, storage, ld)) {
          return false;
        }
      }
    }
    s.X = a.X;
    s.n = n;
    // With time down the rows the first h times go into the result with the
    // recursion's first chunk (the same cache lines), or here when h = n.
    if (rows && h == n) to_rows(s, start, rns, 0, M, 0, h);
    if (h < n && !recursion(s, h, storage, ld, wrap, start)) return false;
  }

  if (a.mu != nullptr && a.nmu > 0 && rows) {
    for (int m = 0; m < M; ++m)
      for (int i = 0; i < r; ++i) {
        double *x = a.X + m * rn + static_cast<int64_t>(i) * n;
        for (int t = 0; t < n; ++t)
          x[t] += a.mu[static_cast<int64_t>(t < a.nmu ? t : a.nmu - 1) * r + i];
      }
  } else if (a.mu != nullptr && a.nmu > 0) {
    for (int m = 0; m < M; ++m) {
      double *x = a.X + m * rn;
      for (int t = 0; t < n; ++t) {
        const double *mt = a.mu + static_cast<int64_t>(t < a.nmu ? t : a.nmu - 1) * r;
        double *xt = x + static_cast<int64_t>(t) * r;
        for (int i = 0; i < r; ++i) xt[i] += mt[i];
      }
    }
  }
  return stationary || finite_result(a.X, r, n, M, rows);
}

// ---- exogenous inputs --------------------------------------------------------

struct SimxArgs {
  const double *A, *B, *Cz, *Sig, *Z;
  int mz, p, q, sz, nz, r, n, M;
  const double *X0;
  int k0, m0;
  double *X, *E;
  glimmet_rng *rng;
};

bool simx_impl(const SimxArgs &a) {
  const int p = a.p, q = a.q, sz = a.sz, nz = a.nz, r = a.r, n = a.n, M = a.M, k0 = a.k0;
  clear_error();
  int need = p > q ? p : q;
  if (sz > 0 && sz - 1 > need) need = sz - 1;  // sz is checked below: never form INT_MIN - 1
  if ((p > 0 && a.A == nullptr) || (q > 0 && a.B == nullptr) ||
      (sz > 0 && (a.Cz == nullptr || a.Z == nullptr)) || a.Sig == nullptr ||
      (k0 > 0 && a.X0 == nullptr) || a.X == nullptr || a.rng == nullptr || p < 0 || q < 0 ||
      sz < 0 || nz < 0 || ((sz == 0) != (nz == 0)) || r <= 0 || n <= 0 || M <= 0 ||
      (a.mz != 1 && a.mz != M) || (a.m0 != 1 && a.m0 != M) || k0 < need || k0 > n)
    return fail_error("invalid argument");

  int g = p > sz - 1 ? p : sz - 1;
  if (g < 0) g = 0;
  const int d = g - q;
  const int s0 = d < 0 ? d : 0;
  const int L = kIntMax / r;
  if (q == kIntMax || s0 < n - kIntMax || k0 > L || n > L || n - s0 > L || r > L || p > L ||
      q > L || static_cast<uint64_t>(static_cast<int64_t>(k0) - g) > static_cast<uint64_t>(L) ||
      static_cast<uint64_t>(static_cast<int64_t>(k0) - d) > static_cast<uint64_t>(L))
    return fail_error("problem size too large");
  if ((nz > 0 && static_cast<int64_t>(sz) > INT64_MAX / (static_cast<int64_t>(nz) * r)) ||
      (M > 0 && static_cast<int64_t>(n) * nz > INT64_MAX / M))
    return fail_error("problem size too large");

  const int64_t nx0 = k0 > 0 ? static_cast<int64_t>(r) * k0 * a.m0 : 0;
  if (!finite_inputs(a.Sig, r, nullptr, 0, a.X0, nx0)) return false;
  if (!requirePositiveDefinite(a.Sig, r)) return false;

  const int ldW = (n - s0) * r;
  const int nres = (k0 - g) * r;
  Work<double> W, R;
  if (!W.alloc(static_cast<size_t>(M) * ldW) ||
      (nres > 0 && !R.alloc(static_cast<size_t>(M) * nres)))
    return fail_error("allocation failed");

  const int64_t rn = static_cast<int64_t>(r) * n;
  const int64_t zn = static_cast<int64_t>(nz) * n;
  const int64_t rr = static_cast<int64_t>(r) * r;
  if (k0 > 0) {
    const int64_t block = static_cast<int64_t>(r) * k0;
    for (int m = 0; m < M; ++m) {
      const double *src = a.X0 + (a.m0 == 1 ? 0 : m) * block;
      for (int64_t i = 0; i < block; ++i) a.X[m * rn + i] = src[i];
    }
  }

  const double one = 1.0, minus_one = -1.0;
  const int inc = 1;
  for (int m = 0; m < M && nres > 0; ++m) {
    if (tessaro::interrupt_pending(static_cast<double>(nres) * ((0.0 + p) * r + (0.0 + nz) * sz)))
      return false;
    const double *x = a.X + m * rn;
    const double *Zm = sz > 0 ? a.Z + (a.mz == 1 ? 0 : m) * zn : nullptr;
    for (int t = g; t < k0; ++t) {
      double *w = R + static_cast<int64_t>(m) * nres + static_cast<int64_t>(t - g) * r;
      for (int i = 0; i < r; ++i) w[i] = x[static_cast<int64_t>(t) * r + i];
      for (int i = 1; i <= p; ++i)
        dgemv_("NoT", &r, &r, &minus_one, a.A + (i - 1) * rr, &r,
               x + static_cast<int64_t>(t - i) * r, &inc, &one, w, &inc, 1);
      const int64_t cb = static_cast<int64_t>(r) * nz;
      for (int k = 1; k <= sz; ++k)
        dgemv_("NoT", &r, &nz, &minus_one, a.Cz + (k - 1) * cb, &r,
               Zm + static_cast<int64_t>(t - k + 1) * nz, &inc, &one, w, &inc, 1);
    }
  }

  if (!drawConditionalStartupShocks(a.B, a.Sig, R, q, r, k0, g, s0, d, M, W, ldW, a.rng))
    return false;

  // All recursion shocks first, chunk by chunk, then the recursion.
  if (k0 < n) {
    Work<double> cache, buf;
    const int K = chunk_steps(r, M, n - k0);
    if (!cache.alloc(static_cast<size_t>(rr)) ||
        !buf.alloc(static_cast<size_t>(r) * M * static_cast<size_t>(K)))
      return fail_error("allocation failed");
    // The recursion between the chunks consumes no random numbers, so the
    // draws come in the same order as when all are made first.
    const StepKernel step = step_kernel(r, p, q);
    double *shocks = W - static_cast<int64_t>(s0) * r;  // time t of replicate m at + m ldW + t r
    for (int t0 = k0; t0 < n; t0 += K) {
      const int k = K < n - t0 ? K : n - t0;
      if (tessaro::interrupt_pending(static_cast<double>(k) * M * r *
                                     ((0.0 + p + q) * r + (0.0 + nz) * sz + 1)))
        return false;
      if (!draw_chunk(a.Sig, t0 == k0, r, M, k, buf, cache, a.rng)) return false;
      for (int t = t0; t < t0 + k; ++t) {
        step(r, p, q, a.A, a.B, a.X + static_cast<int64_t>(t) * r, rn, shocks, ldW, nullptr, 0,
             nullptr, buf + static_cast<int64_t>(t - t0) * M * r, 0, M, t, 1, r, 1);
        if (sz > 0)
          for (int m = 0; m < M; ++m)
            input_terms(r, nz, sz, a.Cz, a.Z + (a.mz == 1 ? 0 : m) * zn,
                        a.X + m * rn + static_cast<int64_t>(t) * r, t);
      }
    }
  }

  if (a.E)
    for (int m = 0; m < M; ++m) {
      const double *src = W + static_cast<int64_t>(m) * ldW - static_cast<int64_t>(s0) * r;
      for (int64_t i = 0; i < rn; ++i) a.E[m * rn + i] = src[i];
    }
  // The model need not be stationary: an explosive one may overflow.
  return finite_result(a.X, r, n, M, false);
}

}  // namespace

bool tessaro_sim(const double *A, const double *B, const double *Sig, const double *mu, int nmu,
                 int p, int q, int r, int n, int M, const double *X0, int k0, int m0, double *X,
                 double *E, glimmet_rng *rng) {
  const SimArgs args{A, B, Sig, mu, nmu, p, q, r, n, M, X0, k0, m0, X, E, rng};
  return tessaro::with_alloc_assertions_held([&] { return sim_impl(args); });
}

namespace tessaro {

bool sim_rows(const double *A, const double *B, const double *Sig, const double *mu, int nmu,
              int p, int q, int r, int n, int M, const double *X0, int k0, int m0, double *X,
              double *E, glimmet_rng *rng) {
  SimArgs args{A, B, Sig, mu, nmu, p, q, r, n, M, X0, k0, m0, X, E, rng};
  args.rows = true;
  return with_alloc_assertions_held([&] { return sim_impl(args); });
}

}  // namespace tessaro

extern "C" {

bool tessaro_simx(const double *A, const double *B, const double *Cz, const double *Sig,
                  const double *Z, int mz, int p, int q, int sz, int nz, int r, int n, int M,
                  const double *X0, int k0, int m0, double *X, double *E, glimmet_rng *rng) {
  const SimxArgs args{A, B, Cz, Sig, Z, mz, p, q, sz, nz, r, n, M, X0, k0, m0, X, E, rng};
  return tessaro::with_psd_assertion_held([&] { return simx_impl(args); });
}

bool drawConditionalStartupShocks(const double *B, const double *Sig, const double *R, int q,
                                  int r, int h, int p, int s0, int f, int M, double *W, int ldW,
                                  glimmet_rng *rng) {
  const int64_t ldw = ldW;
  // Covariances are factored once and the factor reused for every replicate:
  // the numbers are those of passing the covariance on every call.
  Work<double> sig_cache;
  if (r > 0 && !sig_cache.alloc(static_cast<size_t>(r) * static_cast<size_t>(r)))
    return fail_error("allocation failed");
  if (h == p) {
    for (int m = 0; m < M; ++m)
      if (h - s0 > 0 && !tessaro::rng_mvn(nullptr, m == 0 ? Sig : nullptr, r, h - s0,
                                          W + m * ldw, r, sig_cache, rng))
        return tessaro::fail_rng(rng);
    return true;
  }
  const int nw = (h - p) * r, ne = (h - f) * r;
  if (M > 0 && f > 0)
    for (int m = 0; m < M; ++m)
      if (!tessaro::rng_mvn(nullptr, m == 0 ? Sig : nullptr, r, f, W + m * ldw, r, sig_cache,
                            rng))
        return tessaro::fail_rng(rng);
  if (q == 0) {
    for (int m = 0; m < M; ++m) {
      double *dst = W + m * ldw + static_cast<int64_t>(f - s0) * r;
      const double *src = R + static_cast<int64_t>(m) * nw;
      for (int i = 0; i < nw; ++i) dst[i] = src[i];
    }
    return true;
  }

  // 64-bit sizes of the work arrays.
  const uint64_t unw = static_cast<uint64_t>(nw), une = static_cast<uint64_t>(ne);
  const uint64_t ur = static_cast<uint64_t>(r), umax = unw > une ? unw : une;
  if ((unw && une > UINT64_MAX / unw) || (ur && ur > UINT64_MAX / ur) ||
      (ur * ur > UINT64_MAX / (static_cast<uint64_t>(q) + 1)) || (unw && unw > UINT64_MAX / unw) ||
      (une && une > UINT64_MAX / une) || (umax && ur > UINT64_MAX / umax))
    return fail_error("problem size too large");

  Work<double> K, KS, Wk, CW, T, CE, work, mean, v, ce_cache;
  if (!K.alloc(unw * une) || !KS.alloc(unw * une) || !Wk.alloc(ur * ur * (q + 1)) ||
      !CW.alloc(unw * unw) || !T.alloc(unw * une) || !CE.alloc(une * une) ||
      !work.alloc(umax * ur) || !mean.alloc(une) || !v.alloc(unw) || !ce_cache.alloc(une * une))
    return fail_error("allocation failed");

  const double zero = 0.0, one = 1.0, minus_one = -1.0;
  const int64_t rr = static_cast<int64_t>(r) * r;
  dlaset_("All", &nw, &ne, &zero, &zero, K, &nw, 1);
  for (int i = 0; i < h - p; ++i)
    for (int u = 0; u < h - f; ++u) {
      const int k = q + i - u;
      double *blk = K + static_cast<int64_t>(u) * r * nw + static_cast<int64_t>(i) * r;
      if (k == 0) {
        for (int c = 0; c < r; ++c) blk[static_cast<int64_t>(c) * nw + c] = 1.0;
      } else if (k >= 1 && k <= q) {
        dlacpy_("All", &r, &r, B + (k - 1) * rr, &r, blk, &nw, 1);
      }
    }
  for (uint64_t i = 0; i < unw * une; ++i) KS[i] = K[i];
  postmultiplySigmaPrime(KS, nw, nw, h - f, Sig, r, work);

  if (!FindW(B, Sig, q, r, Wk)) {
    if (tessaro_last_error() == nullptr) fail_error("allocation failed");
    return false;
  }
  WBuild(Wk, q, r, h - p, CW);

  int info = 0;
  if (tessaro::interrupt_pending((unw + une + 0.0) * unw * unw)) return false;
  dpotrf_("Low", &nw, CW, &nw, &info, 1);
  if (info > 0) return fail_error("singular matrix");
  if (info < 0) return fail_error("internal error");

  for (uint64_t i = 0; i < unw * une; ++i) T[i] = KS[i];
  dtrsm_("Left", "Low", "NoT", "NonUnit", &nw, &ne, &one, CW, &nw, T, &nw, 1, 1, 1, 1);
  dtrsm_("Left", "Low", "Trans", "NonUnit", &nw, &ne, &one, CW, &nw, T, &nw, 1, 1, 1, 1);

  if (tessaro::interrupt_pending((une + 0.0) * une * unw)) return false;
  dlaset_("All", &ne, &ne, &zero, &zero, CE, &ne, 1);
  for (int b = 0; b < h - f; ++b)
    dlacpy_("All", &r, &r, Sig, &r, CE + static_cast<int64_t>(b) * r * ne + static_cast<int64_t>(b) * r,
            &ne, 1);
  dgemm_("Trans", "NoT", &ne, &ne, &nw, &minus_one, KS, &nw, T, &nw, &one, CE, &ne, 1, 1);

  const int inc = 1;
  for (int m = 0; m < M; ++m) {
    if (tessaro::interrupt_pending((unw + une + 0.0) * (unw + une))) return false;
    const double *Rm = R + static_cast<int64_t>(m) * nw;
    double *Wm = W + m * ldw;
    for (int i = 0; i < nw; ++i) v[i] = Rm[i];
    dtrsv_("Low", "NoT", "NonUnit", &nw, CW, &nw, v, &inc, 1, 1, 1);
    dtrsv_("Low", "Trans", "NonUnit", &nw, CW, &nw, v, &inc, 1, 1, 1);
    dgemv_("Trans", &nw, &ne, &one, KS, &nw, v, &inc, &zero, mean, &inc, 1);
    if (!tessaro::rng_mvn(mean, m == 0 ? CE.get() : nullptr, ne, 1,
                          Wm + static_cast<int64_t>(f - s0) * r, ldw, ce_cache, rng))
      return tessaro::fail_rng(rng);
    for (int t = p; t < h; ++t) {
      double *et = Wm + static_cast<int64_t>(t - s0) * r;
      const double *wt = Rm + static_cast<int64_t>(t - p) * r;
      for (int i = 0; i < r; ++i) et[i] = wt[i];
      for (int j = 1; j <= q; ++j)
        dgemv_("NoT", &r, &r, &minus_one, B + (j - 1) * rr, &r, et - static_cast<int64_t>(j) * r,
               &inc, &one, et, &inc, 1);
    }
  }
  return true;
}

bool FindW(const double *B, const double *Sig, int q, int r, double *Wk) {
  if (r <= 0 || q < 0) return fail_error("invalid argument");
  if (q == kIntMax || kIntMax / r < r) return fail_error("problem size too large");
  const int64_t rr = static_cast<int64_t>(r) * r;
  Work<double> T;
  if (!T.alloc(static_cast<size_t>(rr) * (q + 1))) return fail_error("allocation failed");
  const double zero = 0.0, one = 1.0;
  for (int64_t i = 0; i < rr; ++i) T[i] = Sig[i];
  for (int j = 1; j <= q; ++j)
    dgemm_("NoT", "NoT", &r, &r, &r, &one, B + (j - 1) * rr, &r, Sig, &r, &zero, T + j * rr, &r, 1,
           1);
  for (int k = 0; k <= q; ++k) {
    double *Wkk = Wk + k * rr;
    for (int64_t i = 0; i < rr; ++i) Wkk[i] = T[k * rr + i];
    for (int j = 1; j <= q - k; ++j)
      dgemm_("NoT", "T", &r, &r, &r, &one, T + (k + j) * rr, &r, B + (j - 1) * rr, &r, &one, Wkk,
             &r, 1, 1);
  }
  return true;
}

void WBuild(const double *Wk, int q, int r, int nb, double *CW) {
  const int n = r * nb;
  const double zero = 0.0;
  dlaset_("All", &n, &n, &zero, &zero, CW, &n, 1);
  const int64_t rr = static_cast<int64_t>(r) * r;
  const int inc = 1;
  for (int i = 0; i < nb; ++i)
    for (int k = 0; k < nb - i && k <= q; ++k) {
      const double *W = Wk + k * rr;
      dlacpy_("All", &r, &r, W, &r, CW + static_cast<int64_t>(i) * r * n + static_cast<int64_t>(i + k) * r,
              &n, 1);
      if (k > 0)
        for (int a = 0; a < r; ++a)
          dcopy_(&r, W + static_cast<int64_t>(a) * r, &inc,
                 CW + static_cast<int64_t>(i + k) * r * n + static_cast<int64_t>(i) * r + a, &n);
    }
}

void postmultiplySigmaPrime(double *matrix, int ld, int m, int nb, const double *Sig, int r,
                            double *work) {
  const double zero = 0.0, one = 1.0;
  for (int b = 0; b < nb; ++b) {
    double *blk = matrix + static_cast<int64_t>(b) * ld * r;
    dsymm_("Right", "Low", &m, &r, &one, Sig, &r, blk, &ld, &zero, work, &m, 1, 1);
    dlacpy_("All", &m, &r, work, &m, blk, &ld, 1);
  }
}

bool requirePositiveDefinite(const double *Sig, int r) {
  const uint64_t ur = r > 0 ? static_cast<uint64_t>(r) : 0;
  if (ur && ur > UINT64_MAX / ur) return fail_error("problem size too large");
  Work<double> L;
  if (!L.alloc(ur * ur)) return fail_error("allocation failed");
  unsigned char definite = 0;
  const bool ok = psdFactor(Sig, r, L, &definite);
  L.reset();
  if (!ok) return false;
  if (definite == 1) return true;
  return fail_error("cannot condition on X0: shock covariance is not positive definite");
}

}  // extern "C"
