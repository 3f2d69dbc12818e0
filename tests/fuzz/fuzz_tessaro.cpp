// libFuzzer harness of the exported C functions that take raw arrays and sizes.
//
// One binary, one target per function family (table `kTargets`; a new family
// is a new row). The target is fixed by the environment variable FUZZ_TARGET
// (make fuzz runs each in turn, with its own corpus); without it the first
// input byte chooses.
//
// Inputs are decoded into sizes and values: mostly small sizes, sometimes
// negative or huge ones; values drawn to hit NaN, infinities, huge, tiny and
// subnormal scales, exact zeros and arbitrary bit patterns. Every array is a
// heap block of exactly the size the call is told, so that AddressSanitizer
// sees any access beyond it. When the told size is beyond a 32-bit count the
// function must refuse without touching the array, so it gets a one-element
// block; told sizes between the harness's cap and that limit are skipped.
//
// The functions run inside an embedded R session (they reach glimmet through
// R's registry, and their assertions are R errors). A public function must
// never raise an R error on any input: that is reported as a crash, except for
// the allocation assertion of psdFactor when memory runs out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <R_ext/Rdynload.h>
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>

#include "glimmet.h"
#include "tessaro.h"

namespace {

constexpr int64_t kCap = int64_t{1} << 20;  // largest array the harness allocates
constexpr int64_t kIntMax = 2147483647;

// ---- input decoding ----
class Input {
 public:
  Input(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  int small(int lo, int hi) { return lo + byte() % (hi - lo + 1); }
  // A size: mostly in [lo, hi], sometimes at or beyond the limits.
  int size(int lo, int hi) {
    const uint8_t b = byte();
    if (b < 232) return lo + b % (hi - lo + 1);
    static const int extreme[] = {-1, -2, std::numeric_limits<int>::min(), 46341, 65536,
                                  1 << 29, 2147483646, 2147483647};
    return extreme[b % 8];
  }
  double value() {
    const uint8_t b = byte();
    switch (b % 20) {
      case 0: return 0.0;
      case 1: return std::numeric_limits<double>::quiet_NaN();
      case 2: return std::numeric_limits<double>::infinity();
      case 3: return -std::numeric_limits<double>::infinity();
      case 4: return 1e308;
      case 5: return -1e300;
      case 6: return 5e-324;
      case 7: return 1e-300;
      case 8: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case 9: return 1.0;
      default: return static_cast<int8_t>(byte()) / 64.0;  // moderate values
    }
  }
  double scalar() { return value(); }

 private:
  const uint8_t *p_;
  size_t n_;
};

// Arrays of exactly the told count (see the header), filled from the input;
// `skip` is set when a told count is too large to allocate but still a valid
// 32-bit count.
class Arena {
 public:
  // count: told element count (64-bit, may be negative); null_if_empty: pass
  // a null pointer for a count of 0 (as callers may for zero orders).
  // strict: the function must refuse a count beyond 32 bits (it forms it);
  // otherwise such a call is skipped (the function may read a part of the
  // array only, as psi weights read the coefficients up to the lag asked for).
  double *doubles(Input &in, int64_t count, bool fill = true, bool null_if_empty = false,
                  bool strict = true) {
    if (count <= 0 && null_if_empty) return nullptr;
    if (count > kIntMax && !strict) skip = true;
    int64_t n = count;
    if (n <= 0 || n > kIntMax) n = 1;
    if (n > kCap) {
      skip = true;
      n = 1;
    }
    blocks_.emplace_back(static_cast<size_t>(n));
    auto &b = blocks_.back();
    if (fill) {
      // A pattern repeated from a few values: long arrays cost little input.
      double pat[8];
      const int k = in.small(1, 8);
      for (int i = 0; i < k; ++i) pat[i] = in.value();
      for (int64_t i = 0; i < n; ++i) b[i] = pat[i % k];
      const int changes = in.small(0, 4);
      for (int i = 0; i < changes; ++i) b[in.byte() * 131u % n] = in.value();
    }
    return b.data();
  }
  // Calls whose cost grows past what a fuzz run can afford (cubic solves of
  // large orders) are skipped when their sizes are valid; refused sizes are
  // still tried.
  void too_slow_if(bool slow) {
    if (slow) skip = true;
  }
  bool skip = false;

 private:
  std::vector<std::vector<double>> blocks_;
};

int64_t mul(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return a < 0 || b < 0 ? -1 : 0;
  if (a > (int64_t{1} << 40) / b) return int64_t{1} << 40;
  return a * b;
}

// Symmetrised copy: covariance arguments are symmetric in practice, and the
// functions read one triangle; asymmetric ones are fuzzed too.
void symmetrise(double *S, int r, bool yes) {
  if (!yes || r <= 0 || r > 2048) return;
  for (int j = 0; j < r; ++j)
    for (int i = j + 1; i < r; ++i) S[j + static_cast<size_t>(i) * r] = S[i + static_cast<size_t>(j) * r];
}

// ---- targets ----
void t_specrad(Input &in) {
  Arena a;
  const int r = in.size(0, 6), k = in.size(0, 5);
  const int which = in.small(0, 2);
  double *C = a.doubles(in, mul(mul(r, r), k), true, in.small(0, 3) == 0);
  const double s = in.scalar();
  const int64_t n = mul(r, k);
  a.too_slow_if(n > 256 && mul(n, n) <= kIntMax);
  if (a.skip) return;
  if (which == 0) CompanionSpecrad(C, r, k, s);
  else if (which == 1) tessaro_specrad(C, r, k);
  else tessaro_ma_specrad(C, r, k);
}

void t_factor(Input &in) {
  Arena a;
  const int n = in.size(0, 10);
  const bool sym = in.small(0, 3) != 0;
  a.too_slow_if(n > 256 && mul(n, n) <= kIntMax);
  if (in.small(0, 1) == 0) {
    double *S = a.doubles(in, mul(n, n));
    double *L = a.doubles(in, mul(n, n), false);
    symmetrise(S, n, sym);
    unsigned char flag = 0;
    if (!a.skip) psdFactor(S, n, L, in.small(0, 1) ? &flag : nullptr);
    return;
  }
  const char *uplos[] = {"U", "L", "u", "l", "X"};
  const char *uplo = uplos[in.small(0, 4)];
  const int64_t lda64 = static_cast<int64_t>(n) + in.small(-1, 2);
  const int lda = lda64 > kIntMax || lda64 < -kIntMax ? n : static_cast<int>(lda64);
  double *A = a.doubles(in, mul(lda, n));
  std::vector<int> piv(n > 0 && n < kCap ? n : 1);
  double *work = a.doubles(in, mul(2, n), false);
  const double tol = in.scalar();
  int rank = 0, info = 0;
  symmetrise(A, lda == n ? n : 0, sym);
  if (a.skip || (lda > 0 && n > 0 && mul(lda, n) > kIntMax)) return;
  tessaro_dpstrf(uplo, &n, A, &lda, piv.data(), &rank, &tol, work, &info, 1);
}

void t_psi(Input &in) {
  Arena a;
  const int r = in.size(1, 4), p = in.size(0, 3), q = in.size(0, 3), n = in.size(0, 12);
  const int64_t rr = mul(r, r);
  double *A = a.doubles(in, mul(rr, p), true, true, false);
  double *B = a.doubles(in, mul(rr, q), true, true, false);
  double *Sig = a.doubles(in, rr);
  symmetrise(Sig, r, in.small(0, 3) != 0);
  double *out = a.doubles(in, mul(rr, static_cast<int64_t>(n) + 1), false);
  a.too_slow_if(mul(mul(n, static_cast<int64_t>(std::min(n, p)) + 1), mul(rr, r)) > 4000000);
  if (a.skip) return;
  if (in.small(0, 1)) tessaro_psi(A, B, p, q, r, n, out);
  else tessaro_irf(A, B, Sig, p, q, r, n, out);
}

// A stationary-looking model more often than not: coefficients scaled down.
void t_moments(Input &in) {
  Arena a;
  const int r = in.small(0, 4) == 0 ? in.size(1, 18) : in.size(1, 4);
  const int p = in.size(0, 3), q = in.size(0, 3), n = in.size(0, 8);
  const int64_t rr = mul(r, r);
  double *A = a.doubles(in, mul(rr, p), true, true);
  double *B = a.doubles(in, mul(rr, q), true, true);
  if (A && mul(rr, p) <= kCap && in.small(0, 2)) {
    const double f = 0.5 / (static_cast<double>(r) * (p > 0 ? p : 1));
    for (int64_t i = 0; i < mul(rr, p) && i < kCap; ++i) A[i] *= f;
  }
  double *Sig = a.doubles(in, rr);
  const bool definite = in.small(0, 1);
  if (definite && r <= 64)
    for (int i = 0; i < r; ++i) Sig[i + static_cast<size_t>(i) * r] += r;
  symmetrise(Sig, r, in.small(0, 3) != 0);
  const int which = in.small(0, 1);
  double *out = a.doubles(in, which == 0 ? mul(rr, static_cast<int64_t>(n) + 1) : rr, false);
  const bool counts_fit = mul(rr, p) <= kIntMax && mul(rr, q) <= kIntMax &&
                          mul(rr, static_cast<int64_t>(n) + 1) <= kIntMax;
  a.too_slow_if(counts_fit && (mul(rr, static_cast<int64_t>(p) + 1) > 800 || mul(r, static_cast<int64_t>(p) + q + 2) > 300 ||
                               mul(rr, static_cast<int64_t>(q) + 1) > 4000 || mul(mul(n, p), mul(rr, r)) > 4000000));
  if (a.skip) return;
  if (which == 0) tessaro_acvf(A, B, Sig, p, q, r, out, n);
  else tessaro_cov2sig(A, B, Sig, p, q, r, out);
}

void t_sample(Input &in) {
  Arena a;
  const int r = in.size(0, 6), n = in.size(0, 40), K = in.size(-1, 10);
  const char *layouts[] = {"N", "T", "n", "t", "X", ""};
  const char *types[] = {"C", "M", "c", "m", "correlation", "X", ""};
  const char *layout = layouts[in.small(0, 5)], *type = types[in.small(0, 6)];
  if (in.small(0, 1)) {
    double *X = a.doubles(in, mul(r, n));
    double *S = a.doubles(in, mul(mul(r, r), static_cast<int64_t>(K) + 1), false);
    // Lag products cost n (K + 1) r^2: valid but long series with long lags
    // are skipped.
    a.too_slow_if(K < n && mul(mul(n, static_cast<int64_t>(K) + 1), mul(r, r)) > 20000000 &&
                  mul(r, n) <= kIntMax && mul(mul(r, r), static_cast<int64_t>(K) + 1) <= kIntMax);
    if (!a.skip) tessaro_autocov(layout, type, r, n, X, K, S);
  } else {
    double *S = a.doubles(in, mul(mul(r, r), static_cast<int64_t>(K) + 1));
    double *R = a.doubles(in, mul(mul(r, r), static_cast<int64_t>(K) + 1), false);
    if (!a.skip) tessaro_cov2corr(S, r, K, R);
  }
}

glimmet_rng *fuzz_rng = nullptr;
glimmet_seed_fn fuzz_seed = nullptr;

void t_catalogue(Input &in) {
  Arena a;
  static const char *names[] = {"", "rho", "max", "largeAR", "largeARMA", "tinyAR", "mediumARMA2",
                                "smallAR1", "nosuch", "mediumMA2"};
  char name[32];
  std::snprintf(name, sizeof name, "%s", names[in.small(0, 9)]);
  int index = in.size(-2, 17), p = in.size(0, 4), q = in.size(0, 4), r = in.size(0, 5);
  const double rho = in.scalar();
  const int mode = in.small(0, 2);
  if (mode == 0) {  // query
    tessaro_testcase(name, &index, rho, &p, &q, &r, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  if (mode == 2) {  // exogenous inputs
    const int sz = in.size(0, 3), nz = in.size(0, 3), rx = in.size(0, 4), n = in.size(0, 20);
    double *Cz = a.doubles(in, mul(mul(rx, nz), sz), false, in.small(0, 3) == 0);
    double *Z = a.doubles(in, mul(nz, n), false, in.small(0, 3) == 0);
    if (!a.skip) tessaro_testcasex(sz, nz, rx, n, Cz, Z);
    return;
  }
  // Fill: catalogue models get arrays of their own dimensions (queried
  // first), generated ones of the caller's.
  const bool generated = std::strcmp(name, "rho") == 0 || (name[0] == '\0' && index <= 0);
  if (!generated) {
    char probe[32];
    std::snprintf(probe, sizeof probe, "%s", name);
    int i = index;
    if (!tessaro_testcase(probe, &i, rho, &p, &q, &r, nullptr, nullptr, nullptr, nullptr)) return;
  }
  // The catalogue counts in 64 bits: it has no 32-bit limit to refuse with.
  const int64_t rr = mul(r, r);
  double *A = a.doubles(in, mul(rr, p), false, false, false);
  double *B = a.doubles(in, mul(rr, q), false, false, false);
  double *Sig = a.doubles(in, rr, false, false, false);
  a.too_slow_if(mul(rr, static_cast<int64_t>(p) + 1) > 20000);  // the scale search's solves
  if (a.skip) return;
  fuzz_seed(in.byte(), 0, 0, fuzz_rng);
  tessaro_testcase(name, &index, rho, &p, &q, &r, A, B, Sig, in.small(0, 7) ? fuzz_rng : nullptr);
}

// Draws come from the harness's generator, reseeded from the input; now and
// then a null generator, which the functions must refuse.
glimmet_rng *input_rng(Input &in) {
  fuzz_seed(in.byte(), 0, 0, fuzz_rng);
  return in.small(0, 15) ? fuzz_rng : nullptr;
}

// Observation times: strictly increasing more often than not (cumulative
// absolute values), otherwise as drawn.
void times_from(Input &in, double *t, int64_t nt) {
  if (nt <= 0 || nt > kCap || in.small(0, 3) == 0) return;
  double acc = t[0];
  for (int64_t i = 1; i < nt; ++i) {
    const double g = std::fabs(t[i]);
    acc += g > 0 ? g : 0.5;
    t[i] = acc;
  }
}

// VARMA simulation, with and without distributed lags of inputs: the orders,
// the mean, the initial values (per replicate or shared) and the shock output
// vary; coefficients are scaled down more often than not, so that stationary
// models and unit roots both occur. The output may be beyond 32-bit counts
// (64-bit offsets), so such calls are skipped.
void t_sim(Input &in) {
  Arena a;
  const int r = in.size(1, 4), p = in.size(0, 3), q = in.size(0, 3), n = in.size(0, 30),
            M = in.size(0, 4);
  const int64_t rr = mul(r, r);
  double *A = a.doubles(in, mul(rr, p), true, true, false);
  double *B = a.doubles(in, mul(rr, q), true, true, false);
  if (A && mul(rr, p) <= kCap && in.small(0, 2)) {
    const double f = 0.6 / (static_cast<double>(r) * (p > 0 ? p : 1));
    for (int64_t i = 0; i < mul(rr, p); ++i) A[i] *= f;
  }
  double *Sig = a.doubles(in, rr, true, false, false);
  if (in.small(0, 1) && r <= 64)
    for (int i = 0; i < r; ++i) Sig[i + static_cast<size_t>(i) * r] += r;
  symmetrise(Sig, r, in.small(0, 3) != 0);
  const int k0 = in.small(0, 2) ? 0 : in.size(0, 4);
  const int m0 = in.small(0, 1) ? 1 : M;
  double *X0 = k0 == 0 && in.small(0, 1) ? nullptr
                                          : a.doubles(in, mul(mul(r, k0), m0), true, false, false);
  double *X = a.doubles(in, mul(mul(r, n), M), false, false, false);
  double *E = in.small(0, 1) ? a.doubles(in, mul(mul(r, n), M), false, false, false) : nullptr;
  const int h = std::max({p, q, k0});
  // Start-up solves cost (r h)^3 per model and (r h)^2 per replicate.
  a.too_slow_if(mul(r, h) > 64 || mul(mul(r, n), M) > 200000);
  if (in.small(0, 2)) {
    const int nmu = in.size(0, 3);
    double *mu = in.small(0, 3) ? a.doubles(in, mul(r, nmu), true, false, false) : nullptr;
    if (a.skip) return;
    tessaro_sim(A, B, Sig, mu, nmu, p, q, r, n, M, X0, k0, m0, X, E, input_rng(in));
    return;
  }
  const int sz = in.size(0, 3), nz = in.size(0, 2), mz = in.small(0, 1) ? 1 : M;
  double *Cz = a.doubles(in, mul(mul(r, nz), sz), true, true, false);
  double *Z = a.doubles(in, mul(mul(nz, n), mz), true, true, false);
  if (a.skip) return;
  tessaro_simx(A, B, Cz, Sig, Z, mz, p, q, sz, nz, r, n, M, X0, k0, m0, X, E, input_rng(in));
}

void t_mexp(Input &in) {
  Arena a;
  const int n = in.size(0, 8);
  double *A = a.doubles(in, mul(n, n));
  const bool in_place = in.small(0, 3) == 0;
  double *E = in_place ? A : a.doubles(in, mul(n, n), false);
  const double delta = in.scalar();
  const bool balance = in.small(0, 1);
  mb05odInfo info;
  mb05odInfo *pinfo = in.small(0, 3) ? &info : nullptr;
  a.too_slow_if(n > 128 && mul(n, n) <= kIntMax);
  if (a.skip) return;
  if (in.small(0, 1)) mb05odGateway(A, delta, n, E, pinfo);
  else mb05odExponential(A, delta, n, E, balance, pinfo);
}

// OU: persistence times or a drift matrix, then the lag covariances, the
// spectral radius or a simulation with the same record.
void t_ou(Input &in) {
  Arena a;
  const int n = in.size(1, 4);
  const int64_t nn = mul(n, n);
  const bool drift = in.small(0, 1);
  double *first = a.doubles(in, drift ? nn : n);
  if (!drift && n > 0 && n <= kCap && in.small(0, 2))
    for (int i = 0; i < n; ++i) first[i] = std::fabs(first[i]) + 0.05;
  double *cov = a.doubles(in, nn);
  if (in.small(0, 1) && n <= 64)
    for (int i = 0; i < n; ++i) cov[i + static_cast<size_t>(i) * n] += n;
  double *mu = in.small(0, 3) ? a.doubles(in, n) : nullptr;
  const int op = in.small(0, 2);
  const int k = in.size(0, 8), m = in.size(0, 3);
  double *x = a.doubles(in, k, true, in.small(0, 7) == 0);
  double *out = a.doubles(in, op == 0 ? mul(nn, k) : mul(mul(n, k), m), false);
  const double gap = in.scalar();
  if (op == 2) times_from(in, x, k);
  a.too_slow_if(n > 64 || mul(mul(n, k), m) > 200000);
  if (a.skip) return;
  tessaro_ou *model = drift ? tessaro_ou_create_drift(first, cov, mu, n)
                            : tessaro_ou_create(first, cov, mu, n);
  if (!model) return;
  if (op == 0) tessaro_ou_acvf(model, x, k, out);
  else if (op == 1) tessaro_ou_specrad(model, gap);
  else tessaro_ou_sim(model, x, k, m, out, input_rng(in));
  tessaro_ou_free(model);
}

void t_slepian(Input &in) {
  Arena a;
  const int n = in.size(1, 4);
  const int64_t nn = mul(n, n);
  double *B = a.doubles(in, nn);
  double *cov = a.doubles(in, nn);
  if (in.small(0, 1) && n <= 64)
    for (int i = 0; i < n; ++i) cov[i + static_cast<size_t>(i) * n] += n;
  symmetrise(cov, n, in.small(0, 3) != 0);
  double *mu = in.small(0, 3) ? a.doubles(in, n) : nullptr;
  const bool acvf = in.small(0, 1);
  const int k = in.size(0, 8), m = in.size(0, 3);
  double *x = a.doubles(in, k, true, in.small(0, 7) == 0);
  double *out = a.doubles(in, acvf ? mul(nn, k) : mul(mul(n, k), m), false);
  if (!acvf) times_from(in, x, k);
  a.too_slow_if(n > 64 || mul(mul(n, k), m) > 200000);
  if (a.skip) return;
  tessaro_slepian *model = tessaro_slepian_create(B, cov, mu, n);
  if (!model) return;
  if (acvf) tessaro_slepian_acvf(model, x, k, out);
  else tessaro_slepian_sim(model, x, k, m, out, input_rng(in));
  tessaro_slepian_free(model);
}

void t_gamma(Input &in) {
  Arena a;
  const int count = in.size(0, 50);
  const double shape = in.scalar(), mean_gap = in.scalar();
  double *out = a.doubles(in, count, false, in.small(0, 7) == 0);
  a.too_slow_if(count > 200000);
  if (a.skip) return;
  tessaro_gamma_times(count, shape, mean_gap, out, input_rng(in));
}

struct Target {
  const char *name;
  void (*run)(Input &);
};

// One row per family; new families add rows here.
const Target kTargets[] = {
    {"specrad", t_specrad}, {"factor", t_factor},   {"psi", t_psi},
    {"moments", t_moments}, {"sample", t_sample},   {"catalogue", t_catalogue},
    {"sim", t_sim},         {"mexp", t_mexp},       {"ou", t_ou},
    {"slepian", t_slepian}, {"gamma", t_gamma},
};
constexpr int kTargetCount = sizeof kTargets / sizeof kTargets[0];
int fixed_target = -1;

struct Call {
  const Target *target;
  Input *in;
};

void run_body(void *data) {
  auto *c = static_cast<Call *>(data);
  c->target->run(*c->in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // FUZZ_TARGET=list: the target names, one a line (tools/fuzz.sh reads them).
  if (const char *t = std::getenv("FUZZ_TARGET"); t && std::strcmp(t, "list") == 0) {
    for (const Target &target : kTargets) std::printf("%s\n", target.name);
    std::exit(0);
  }
  setenv("R_HOME", FUZZ_R_HOME, 0);
  setenv("R_LIBS", FUZZ_RLIB, 1);
  setenv("R_LIBS_USER", "NULL", 1);
  R_SignalHandlers = 0;  // leave SIGSEGV and friends to the sanitizers
  const char *argv[] = {"fuzz_tessaro", "--vanilla", "--silent", "--no-save"};
  Rf_initEmbeddedR(4, const_cast<char **>(argv));
  R_CStackLimit = static_cast<uintptr_t>(-1);
  int failed = 0;
  SEXP call = Rf_protect(Rf_lang2(Rf_install("loadNamespace"), Rf_mkString("glimmet")));
  R_tryEval(call, R_GlobalEnv, &failed);
  Rf_unprotect(1);
  if (failed) {
    std::fprintf(stderr, "could not load glimmet from %s\n", FUZZ_RLIB);
    std::abort();
  }
  auto create = reinterpret_cast<glimmet_create_fn>(R_GetCCallable("glimmet", "glimmet_create"));
  fuzz_seed = reinterpret_cast<glimmet_seed_fn>(R_GetCCallable("glimmet", "glimmet_seed"));
  fuzz_rng = create(0);
  fuzz_seed(1, 0, 0, fuzz_rng);
  if (const char *t = std::getenv("FUZZ_TARGET")) {
    for (int i = 0; i < kTargetCount; ++i)
      if (std::strcmp(kTargets[i].name, t) == 0) fixed_target = i;
    if (fixed_target < 0) {
      std::fprintf(stderr, "unknown FUZZ_TARGET %s\n", t);
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  const int t = fixed_target >= 0 ? fixed_target : in.byte() % kTargetCount;
  Call c{&kTargets[t], &in};
  // R_ToplevelExec returns false when the call raised an R error.
  if (!R_ToplevelExec(run_body, &c)) {
    const char *text = R_curErrorBuf();
    // Memory exhaustion inside psdFactor is the one documented R error.
    if (std::strstr(text, "Assertion failed: ALLOC(c, n)") == nullptr) {
      std::fprintf(stderr, "R error raised by a public function: %s\n", text);
      std::abort();
    }
  }
  return 0;
}
