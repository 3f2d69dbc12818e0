// Every allocation of every exported function, made to fail in turn, and
// every poll for an interrupt, made to stop the call in turn.
//
// The library under test is a build with TESSARO_FAULT_INJECTION (and glimmet
// with GLIMMET_FAULT_INJECTION): the k-th work-array allocation, or the k-th
// generator that glimmet hands out, fails on request, and both libraries count
// the blocks they hold. For each row of the table the walker first runs the
// call undisturbed, counting its allocations, then fails each of them in turn
// and checks that the call reports failure with one of the row's messages and
// gives every block back (work arrays, model records and generators). The
// same walk stops the call at each of its interrupt polls in turn: it must
// fail with "interrupted" and give everything back.
//
// A new family is covered by adding rows: (name, call, accepted messages). The
// call returns whether the function reported success; an R error it raises
// (an assertion, or an entry point's error) is caught by the walker.
#include <gtest/gtest.h>

#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../rsession.h"
#include "../varma_models.h"
#include "glimmet.h"
#include "tessaro.h"

extern "C" {
void tessaro_fault_arm(long long k);
long long tessaro_fault_attempts(void);
long long tessaro_fault_live(void);
void tessaro_fault_interrupt_at(long long k);
long long tessaro_fault_polls(void);
void tessaro_fault_interrupt_off(void);
SEXP tessaro_acvf_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_cov2sig_R(SEXP, SEXP, SEXP);
SEXP tessaro_autocov_R(SEXP, SEXP, SEXP);
SEXP tessaro_testcase_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_pacf_R(SEXP);
SEXP tessaro_fevd_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
}

namespace {

// glimmet's test hooks, reached through R's registry like its other routines.
struct GlimmetHooks {
  void (*arm)(long long) = nullptr;
  long long (*requests)(void) = nullptr;
  long long (*live)(void) = nullptr;
  glimmet_create_fn create = nullptr;
  glimmet_seed_fn seed = nullptr;
  glimmet_free_fn free = nullptr;
};

const GlimmetHooks &glimmet() {
  static GlimmetHooks h = [] {
    GlimmetHooks g;
    g.arm = reinterpret_cast<void (*)(long long)>(R_GetCCallable("glimmet", "glimmet_fault_arm"));
    g.requests = reinterpret_cast<long long (*)(void)>(
        R_GetCCallable("glimmet", "glimmet_fault_requests_made"));
    g.live = reinterpret_cast<long long (*)(void)>(R_GetCCallable("glimmet", "glimmet_fault_live"));
    g.create = reinterpret_cast<glimmet_create_fn>(R_GetCCallable("glimmet", "glimmet_create"));
    g.seed = reinterpret_cast<glimmet_seed_fn>(R_GetCCallable("glimmet", "glimmet_seed"));
    g.free = reinterpret_cast<glimmet_free_fn>(R_GetCCallable("glimmet", "glimmet_free"));
    return g;
  }();
  return h;
}

// What a walk makes fail: allocations of work arrays or of generators, or
// polls for an interrupt (which then stop the call).
enum class Source { kWorkArray, kGenerator, kInterrupt };

void arm(Source s, long long k) {
  if (s == Source::kWorkArray) tessaro_fault_arm(k);
  else if (s == Source::kGenerator) glimmet().arm(k);
  else tessaro_fault_interrupt_at(k);
}
long long attempts(Source s) {
  if (s == Source::kWorkArray) return tessaro_fault_attempts();
  if (s == Source::kGenerator) return glimmet().requests();
  return tessaro_fault_polls();
}

// The messages a row may end with; "" stands for "no message" (building
// blocks that leave the message to their caller), and a text ending in '*'
// for any message that starts with it.
bool accepted(const std::string &msg, const std::vector<std::string> &allowed) {
  for (const auto &a : allowed) {
    if (!a.empty() && a.back() == '*') {
      if (msg.compare(0, a.size() - 1, a, 0, a.size() - 1) == 0) return true;
    } else if (msg == a) {
      return true;
    }
  }
  return false;
}

const char *kAllocAssertion = "Assertion failed: ALLOC(c, n), at line *";

struct Row {
  std::string name;
  std::function<bool()> call;  // true: the function reported success
  std::vector<std::string> messages;
};

// One call under the current arming: reported success, and the message (the
// R error's text when one was raised, else the last-error buffer, "" for none).
struct Outcome {
  bool success = false;
  std::string message;
};

Outcome run(const Row &row) {
  Outcome out;
  clear_error();
  bool returned = false;
  const std::string rerror = r_error_of([&] {
    out.success = row.call();
    returned = true;
  });
  if (!returned) {
    out.success = false;
    out.message = rerror;
  } else {
    const char *msg = tessaro_last_error();
    out.message = msg ? msg : "";
  }
  return out;
}

// Walks k over every allocation (or poll) of one source; returns the count
// walked. A stopped poll must end the call with "interrupted".
long long walk(const Row &row, Source source) {
  const char *what = source == Source::kWorkArray  ? "work array allocation"
                     : source == Source::kGenerator ? "generator allocation"
                                                    : "interrupt poll";
  const std::vector<std::string> interrupted = {"interrupted"};
  const std::vector<std::string> &messages =
      source == Source::kInterrupt ? interrupted : row.messages;
  tessaro_fault_interrupt_off();
  arm(source, 0);
  const long long blocks0 = tessaro_fault_live(), gens0 = glimmet().live();
  const Outcome clean = run(row);
  const long long total = attempts(source);
  EXPECT_TRUE(clean.success) << row.name << ": fails undisturbed: " << clean.message;
  EXPECT_EQ(tessaro_fault_live(), blocks0)
      << row.name << ": work arrays or records left undisturbed";
  EXPECT_EQ(glimmet().live(), gens0) << row.name << ": generators left undisturbed";
  for (long long k = 1; k <= total; ++k) {
    arm(source, k);
    const Outcome o = run(row);
    const bool reached = attempts(source) >= k;
    arm(source, 0);
    EXPECT_TRUE(reached) << row.name << ": " << what << " " << k
                         << " not reached (the calls are not deterministic)";
    EXPECT_FALSE(o.success) << row.name << ": " << what << " " << k
                            << " failed but the call reported success";
    EXPECT_TRUE(accepted(o.message, messages))
        << row.name << ": " << what << " " << k << " failed with \"" << o.message << "\"";
    EXPECT_EQ(tessaro_fault_live(), blocks0)
        << row.name << ": " << what << " " << k << ": work arrays or records left behind";
    EXPECT_EQ(glimmet().live(), gens0)
        << row.name << ": " << what << " " << k << ": generators left behind";
  }
  tessaro_fault_interrupt_off();
  return total;
}

// R objects for the entry-point rows, protected for the whole test.
SEXP keep(SEXP x) {
  R_PreserveObject(x);
  return x;
}
SEXP r_array(const std::vector<double> &v, std::vector<int> dims) {
  SEXP x = Rf_protect(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size())));
  std::copy(v.begin(), v.end(), REAL(x));
  SEXP d = Rf_protect(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(dims.size())));
  std::copy(dims.begin(), dims.end(), INTEGER(d));
  Rf_setAttrib(x, R_DimSymbol, d);
  Rf_unprotect(2);
  return keep(x);
}
SEXP r_array(const VarmaModel &m, char which) {
  if (which == 'A') return m.p ? r_array(m.A, {m.r, m.r, m.p}) : R_NilValue;
  if (which == 'B') return m.q ? r_array(m.B, {m.r, m.r, m.q}) : R_NilValue;
  return r_array(m.Sig, {m.r, m.r});
}

// Deterministic data for the sample statistics: r series of n values.
std::vector<double> series(int r, int n) {
  std::vector<double> x(static_cast<size_t>(r) * n);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * i) + 0.01 * (i % 7);
  return x;
}

// A rank-deficient covariance: F F' with F of rank 2, r x r.
std::vector<double> rank_two(int r) {
  std::vector<double> S(static_cast<size_t>(r) * r, 0.0);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j) S[i + j * r] = 1.0 + 0.1 * (i + 1) * (j + 1);
  return S;
}

// Output space of the calls. It lives outside them, because a call that raises
// an R error does not return through the destructors of its own objects.
double *scratch() {
  static std::vector<double> space(8192);
  std::fill(space.begin(), space.end(), 0.0);
  return space.data();
}

std::vector<Row> analytics_rows(const std::vector<VarmaModel> &cat) {
  const VarmaModel &armaA = cat[8];    // smallARMA2: p 1, q 2, r 2
  const VarmaModel &medium = cat[11];  // mediumARMA1: p 3, q 3, r 3
  const VarmaModel &large = cat[14];   // largeAR: p 5, r 7
  static const VarmaModel lyap = generated_model(1, 0, 16, 0.8);  // Lyapunov route of FindS
  static const VarmaModel lyap2 = generated_model(2, 1, 10, 0.7);
  static const std::vector<double> semidef = rank_two(4);
  static const std::vector<double> X2 = series(2, 50), X6 = series(6, 40);
  // Inputs computed by the library itself are computed here, outside the walk.
  static const Moments s = run_solver(VYWFactorizeSolve, medium);

  const std::vector<std::string> alloc = {"allocation failed"};
  const std::vector<std::string> alloc_or_assert = {"allocation failed", kAllocAssertion};
  const std::vector<std::string> silent = {""};
  const std::vector<std::string> acvf_msgs = {"allocation failed", "internal error"};
  // The inversion's forward check runs the Yule-Walker solver, whose failures
  // (an allocation among them) are reported as the check's.
  const std::vector<std::string> cov2sig_msgs = {"allocation failed", kAllocAssertion,
                                                 "forward covariance check failed"};

  auto moments = [](const VarmaModel &m, Solver solve) {
    return [&m, solve] {
      double *S = scratch(), *C = S + 4096, *G = C + 2048;
      return solve(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, S, C, G);
    };
  };
  auto acvf = [](const VarmaModel &m, int n) {
    return [&m, n] {
      return tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, scratch(), n);
    };
  };
  auto cov2sig = [](const VarmaModel &m) {
    return [&m, G0 = gamma0_from_psi(m)] {
      return tessaro_cov2sig(m.a(), m.b(), G0.data(), m.p, m.q, m.r, scratch());
    };
  };

  return {
      {"CompanionSpecrad", [&] { return !std::isnan(CompanionSpecrad(large.A.data(), 7, 5, 1.0)); },
       alloc},
      {"tessaro_specrad", [&] { return !std::isnan(tessaro_specrad(medium.a(), 3, 3)); }, alloc},
      {"tessaro_ma_specrad", [&] { return !std::isnan(tessaro_ma_specrad(medium.b(), 3, 3)); },
       alloc},
      {"psdFactor definite", [&] {
         return psdFactor(medium.Sig.data(), 3, scratch(), nullptr);
       }, alloc_or_assert},
      {"psdFactor semidefinite", [&] {
         return psdFactor(semidef.data(), 4, scratch(), nullptr);
       }, alloc_or_assert},
      {"tessaro_irf definite", [&] {
         return tessaro_irf(medium.a(), medium.b(), medium.Sig.data(), 3, 3, 3, 5, scratch());
       }, alloc_or_assert},
      {"tessaro_irf semidefinite", [&] {
         return tessaro_irf(nullptr, nullptr, semidef.data(), 0, 0, 4, 3, scratch());
       }, alloc_or_assert},
      {"VYWFactorizeSolve", moments(medium, VYWFactorizeSolve), silent},
      {"LyapunovFactorizeSolve", moments(lyap2, LyapunovFactorizeSolve), silent},
      {"FindS Yule-Walker", moments(large, FindS), silent},
      {"FindS Lyapunov", moments(lyap, FindS), silent},
      {"sb03mdGateway", [] {
         const double T[4] = {0.5, 0.1, 0.0, 0.3}, Q[4] = {1.0, 0.2, 0.2, 1.0};
         return sb03mdGateway(T, Q, 2, scratch());
       }, silent},
      {"VYWInverse", [&] {
         return VYWInverse(medium.a(), medium.b(), s.G.data(), 3, 3, 3, scratch());
       }, {"allocation failed", ""}},
      {"tessaro_acvf n < p", acvf(medium, 1), acvf_msgs},
      {"tessaro_acvf Yule-Walker", acvf(armaA, 6), acvf_msgs},
      {"tessaro_acvf Lyapunov", acvf(lyap, 3), acvf_msgs},
      {"tessaro_cov2sig", cov2sig(armaA), cov2sig_msgs},
      {"tessaro_cov2sig p = 3, q = 3", cov2sig(medium), cov2sig_msgs},
      {"tessaro_autocov few series", [&] {
         return tessaro_autocov("N", "C", 2, 50, X2.data(), 3, scratch());
       }, alloc},
      {"tessaro_autocov many series", [&] {
         return tessaro_autocov("T", "M", 6, 40, X6.data(), 2, scratch());
       }, alloc},
      {"tessaro_cov2corr", [&] {
         return tessaro_cov2corr(s.S.data(), 3, 3, scratch());
       }, alloc},
      {"tessaro_pacf", [&] {
         double *P = scratch();
         return tessaro_pacf(s.S.data(), 3, 3, P, P + 1024);
       }, alloc},
      {"tessaro_fevd ordered", [&] {
         static const int order[] = {2, 0, 1};
         double *T = scratch();
         return tessaro_fevd(medium.a(), medium.b(), medium.Sig.data(), 3, 3, 3, 5, order, true, T,
                             T + 1024);
       }, alloc},
      {"tessaro_fevd shares only", [&] {
         return tessaro_fevd(medium.a(), medium.b(), medium.Sig.data(), 3, 3, 3, 5, nullptr, false,
                             nullptr, scratch());
       }, alloc_or_assert},
      {"tessaro_fevd semidefinite", [&] {
         return tessaro_fevd(nullptr, nullptr, semidef.data(), 0, 0, 4, 3, nullptr, false,
                             scratch(), nullptr);
       }, alloc_or_assert},
  };
}

// Rows of the functions that allocate (the constant and literal models and
// tessaro_testcasex allocate nothing, nor do tessaro_psi, tessaro_dpstrf and
// acvfLags among the analytics). The caller's generator is made before
// the walk, so that only the library's own generators are counted.
std::vector<Row> catalogue_rows() {
  const std::vector<std::string> alloc = {"allocation failed"};
  static glimmet_rng *caller_rng = [] {
    glimmet_rng *g = glimmet().create(0);
    glimmet().seed(11, 0, 0, g);
    return g;
  }();
  auto fill = [](const char *name, int index, double rho, int p, int q, int r, bool with_rng) {
    return [=] {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s", name);
      int i = index, pp = p, qq = q, rr = r;
      double *A = scratch(), *B = A + 1024, *Sig = B + 1024;
      return tessaro_testcase(buf, &i, rho, &pp, &qq, &rr, A, B, Sig,
                              with_rng ? caller_rng : nullptr);
    };
  };
  return {
      {"tessaro_testcase largeAR", fill("largeAR", 0, 0.0, 0, 0, 0, false), alloc},
      {"tessaro_testcase largeARMA", fill("largeARMA", 0, 0.0, 0, 0, 0, false), alloc},
      {"tessaro_testcase rho", fill("rho", 0, 0.6, 2, 1, 3, false), alloc},
      {"tessaro_testcase random", fill("", 0, 0.0, 3, 2, 4, true), alloc},
  };
}

// Entry points: the R error must carry the message, and a generator that the
// entry point created must be released on every path.
std::vector<Row> entry_rows(const std::vector<VarmaModel> &cat) {
  const VarmaModel &medium = cat[11];
  static SEXP A = r_array(medium, 'A'), B = r_array(medium, 'B'), Sig = r_array(medium, 'S');
  static SEXP G0 = r_array(gamma0_from_psi(medium), {3, 3});
  static SEXP X = r_array(series(3, 30), {3, 30});
  static SEXP lag = keep(Rf_ScalarInteger(4)), type = keep(Rf_mkString("correlation"));
  static SEXP S = r_array(run_solver(VYWFactorizeSolve, medium).S, {3, 3, 4});
  static SEXP order = [] {
    SEXP o = keep(Rf_allocVector(INTSXP, 3));
    INTEGER(o)[0] = 1;
    INTEGER(o)[1] = 2;
    INTEGER(o)[2] = 0;
    return o;
  }();
  static SEXP yes = keep(Rf_ScalarLogical(1)), no = keep(Rf_ScalarLogical(0));
  static SEXP empty = keep(Rf_mkString("")), zero = keep(Rf_ScalarInteger(0)),
              rho = keep(Rf_ScalarReal(0.0)),
              two = keep(Rf_ScalarInteger(2)), three = keep(Rf_ScalarInteger(3)),
              large = keep(Rf_mkString("largeAR"));
  const std::vector<std::string> alloc = {"allocation failed", "internal error", kAllocAssertion,
                                          "forward covariance check failed"};
  return {
      {"tessaro_acvf_R", [] { return tessaro_acvf_R(A, B, Sig, lag) != R_NilValue; }, alloc},
      {"tessaro_cov2sig_R", [] { return tessaro_cov2sig_R(A, B, G0) != R_NilValue; }, alloc},
      {"tessaro_autocov_R", [] { return tessaro_autocov_R(X, lag, type) != R_NilValue; }, alloc},
      {"tessaro_pacf_R", [] { return tessaro_pacf_R(S) != R_NilValue; }, alloc},
      {"tessaro_fevd_R ordered", [] {
         return tessaro_fevd_R(A, B, Sig, lag, order, no, yes) != R_NilValue;
       }, alloc},
      {"tessaro_fevd_R cumulative", [] {
         return tessaro_fevd_R(A, B, Sig, lag, R_NilValue, yes, no) != R_NilValue;
       }, alloc},
      {"tessaro_testcase_R random", [] {
         return tessaro_testcase_R(empty, zero, rho, two, three, three, R_NilValue) != R_NilValue;
       }, {"allocation failed", "could not obtain a Glimmet random number generator"}},
      {"tessaro_testcase_R largeAR", [] {
         return tessaro_testcase_R(large, zero, rho, zero, zero, zero, R_NilValue) != R_NilValue;
       }, alloc},
  };
}

// Slepian process and gamma times: the library's functions with a model and
// a seeded generator made outside the walk, and the entry points (which make
// their own generator when given NULL).
extern "C" {
SEXP tessaro_slepian_factor_R(SEXP, SEXP, SEXP);
SEXP tessaro_slepian_acvf_R(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_slepian_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_gamma_times_R(SEXP, SEXP, SEXP, SEXP);
}

std::vector<Row> slepian_rows() {
  static const std::vector<double> B = {0.6, 0.3, -0.4, 0.5}, S = {2.0, 0.5, 0.5, 1.0},
                                   mu = {1.0, -2.0}, lags = {0.0, 0.5, -1.25, 3.0},
                                   t = {0.0, 0.3, 1.0, 2.0, 4.5};
  static tessaro_slepian *model = tessaro_slepian_create(B.data(), S.data(), mu.data(), 2);
  static glimmet_rng *caller_rng = [] {
    glimmet_rng *g = glimmet().create(0);
    glimmet().seed(12, 0, 0, g);
    return g;
  }();
  static SEXP rB = r_array(B, {2, 2}), rS = r_array(S, {2, 2}), rmu = r_array(mu, {2});
  static SEXP rL = [] {
    SEXP L = keep(tessaro_slepian_factor_R(rB, rS, rmu));
    return L;
  }();
  static SEXP rlags = r_array(lags, {4}), rt = r_array(t, {5});
  static SEXP paths = keep(Rf_ScalarInteger(3)), count = keep(Rf_ScalarInteger(20)),
              shape = keep(Rf_ScalarReal(0.5)), gap = keep(Rf_ScalarReal(1.0));
  Rf_setAttrib(rlags, R_DimSymbol, R_NilValue);
  Rf_setAttrib(rt, R_DimSymbol, R_NilValue);
  const std::vector<std::string> create_msgs = {"allocation failed", kAllocAssertion,
                                                "forward covariance check failed"};
  const std::vector<std::string> alloc = {"allocation failed"};
  const std::vector<std::string> no_generator = {"could not obtain a Glimmet generator"};
  return {
      {"tessaro_slepian_create", [] {
         tessaro_slepian *m = tessaro_slepian_create(B.data(), S.data(), mu.data(), 2);
         tessaro_slepian_free(m);
         return m != nullptr;
       }, create_msgs},
      {"tessaro_slepian_acvf", [] {
         return tessaro_slepian_acvf(model, lags.data(), 4, scratch());
       }, alloc},
      {"tessaro_slepian_sim", [] {
         return tessaro_slepian_sim(model, t.data(), 5, 3, scratch(), caller_rng);
       }, alloc},
      {"tessaro_slepian_factor_R", [] {
         return tessaro_slepian_factor_R(rB, rS, rmu) != R_NilValue;
       }, create_msgs},
      {"tessaro_slepian_acvf_R", [] {
         return tessaro_slepian_acvf_R(rB, rL, rmu, rS, rlags) != R_NilValue;
       }, alloc},
      {"tessaro_slepian_sim_R", [] {
         return tessaro_slepian_sim_R(rB, rL, rmu, rt, paths, R_NilValue) != R_NilValue;
       }, {"allocation failed", "could not obtain a Glimmet generator"}},
      {"tessaro_gamma_times", [] {
         return tessaro_gamma_times(5000, 0.5, 1.0, scratch(), caller_rng);
       }, {"no allocation"}},
      {"tessaro_gamma_times_R", [] {
         return tessaro_gamma_times_R(count, shape, gap, R_NilValue) != R_NilValue;
       }, no_generator},
  };
}

// VARMA simulation: the library's functions with a generator made outside the
// walk, their building blocks that allocate, and the entry point (which makes
// its own generator when given NULL, in both of its branches).
extern "C" {
SEXP tessaro_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
}

const char *kFindPsiAssertion = "Assertion failed: ALLOC(Aflp, p*rr), at line *";

std::vector<std::string> alloc_only() { return {"allocation failed"}; }

glimmet_rng *walk_rng(unsigned seed) {
  glimmet_rng *g = glimmet().create(0);
  glimmet().seed(seed, 0, 0, g);
  return g;
}

std::vector<Row> sim_rows(const std::vector<VarmaModel> &cat) {
  const VarmaModel &medium = cat[11];  // p 3, q 3, r 3
  const VarmaModel &armaA = cat[8];    // p 1, q 2, r 2
  static glimmet_rng *rng = walk_rng(13);
  // A unit root: A = I with an MA(1) part, r = 2; only continuations of given
  // values are defined for it.
  static const std::vector<double> unitA = {1.0, 0.0, 0.0, 1.0}, unitB = {0.3, 0.1, 0.0, 0.2},
                                   Sig2 = {1.0, 0.3, 0.3, 2.0};
  static const std::vector<double> x0_3(3 * 3 * 2, 0.4), x0_2(2 * 2, -0.3), mu3 = {1, 2, 3, 4, 5, 6};
  static const std::vector<double> Cz = {0.2, -0.1, 0.3, 0.05}, Z(25, 0.5);  // r 2, nz 1, sz 2
  static const std::vector<double> x0_long = {0.4, -0.1, 0.3, 0.2, 0.0, -0.5, 0.1, 0.6, -0.2,
                                              0.3, 0.1, -0.4, 0.2, 0.5, -0.3, 0.0, 0.2, 0.1};
  // Building-block inputs: the stationary moments of armaA, computed here.
  static const Moments mom = run_solver(FindS, armaA);
  static std::vector<double> Psi = [&] {
    std::vector<double> P(6 * 6);
    FindPsi(armaA.a(), armaA.b(), P.data(), 1, 2, 2);
    return P;
  }();
  static const std::vector<double> resid = {0.1, -0.2, 0.3, 0.05, -0.1, 0.2, 0.0, 0.4};

  const std::vector<std::string> msgs = {"allocation failed", "internal error", kAllocAssertion,
                                         kFindPsiAssertion};
  auto sim = [&](const VarmaModel &m, const std::vector<double> *mu, int nmu,
                 const std::vector<double> *x0, int k0, int m0, bool shocks) {
    return [&m, mu, nmu, x0, k0, m0, shocks] {
      double *X = scratch(), *E = shocks ? X + 4096 : nullptr;
      return tessaro_sim(m.a(), m.b(), m.Sig.data(), mu ? mu->data() : nullptr, nmu, m.p, m.q,
                         m.r, 20, 2, x0 ? x0->data() : nullptr, k0, m0, X, E, rng);
    };
  };
  static const VarmaModel unit = [] {
    VarmaModel m;
    m.p = 1;
    m.q = 1;
    m.r = 2;
    m.A = unitA;
    m.B = unitB;
    m.Sig = Sig2;
    return m;
  }();

  // Entry-point arguments.
  static SEXP rA = r_array(medium, 'A'), rB = r_array(medium, 'B'), rS = r_array(medium, 'S');
  static SEXP rA2 = r_array(armaA, 'A'), rB2 = r_array(armaA, 'B'), rS2 = r_array(armaA, 'S');
  static SEXP rCz = r_array(Cz, {2, 1, 2}), rZ = r_array(Z, {1, 25}),
              rX0 = r_array(x0_2, {2, 2}), rmu = r_array(mu3, {3, 2});
  static SEXP n20 = keep(Rf_ScalarInteger(20)), n25 = keep(Rf_ScalarInteger(25)),
              two = keep(Rf_ScalarInteger(2)), yes = keep(Rf_ScalarLogical(1)),
              no = keep(Rf_ScalarLogical(0));
  const std::vector<std::string> entry_msgs = {
      "allocation failed", "internal error", kAllocAssertion, kFindPsiAssertion,
      "could not obtain a Glimmet random number generator"};

  static const VarmaModel white = [] {
    VarmaModel m;
    m.r = 2;
    m.Sig = Sig2;
    return m;
  }();

  return {
      {"tessaro_sim white noise", sim(white, nullptr, 0, nullptr, 0, 1, true), msgs},
      {"tessaro_sim stationary start, ring storage", sim(medium, nullptr, 0, nullptr, 0, 1, false),
       msgs},
      {"tessaro_sim stationary start with shocks", sim(medium, nullptr, 0, nullptr, 0, 1, true),
       msgs},
      {"tessaro_sim with a mean", sim(medium, &mu3, 2, nullptr, 0, 1, false), msgs},
      {"tessaro_sim x0 exact conditioning", sim(medium, nullptr, 0, &x0_3, 3, 2, false), msgs},
      {"tessaro_sim nonstationary residual conditioning", sim(unit, nullptr, 0, &x0_2, 2, 1, true),
       msgs},
      {"tessaro_sim x0 beyond max(p, q)", sim(medium, nullptr, 0, &x0_long, 6, 1, true), msgs},
      {"tessaro_forecast stationary", [&medium] {
         double *F = scratch();
         return tessaro_forecast(medium.a(), medium.b(), medium.Sig.data(), 3, 3, 3, x0_long.data(),
                                 6, 4, F, F + 64, F + 256);
       }, msgs},
      {"tessaro_loglik", [&medium] {
         double ll = 0;
         return tessaro_loglik(medium.a(), medium.b(), medium.Sig.data(), 3, 3, 3, x0_long.data(),
                               6, &ll, scratch());
       }, msgs},
      {"tessaro_continue", [&medium] {
         double *X = scratch();
         return tessaro_continue(medium.a(), medium.b(), medium.Sig.data(), 3, 3, 3,
                                 x0_long.data(), 6, 4, 2, X, X + 256, rng);
       }, msgs},
      {"tessaro_residuals and tessaro_filter", [] {
         double *E = scratch();
         return tessaro_residuals(unit.a(), unit.b(), unit.Sig.data(), 1, 1, 2, x0_long.data(), 9,
                                  E) &&
                tessaro_filter(unit.a(), unit.b(), 1, 1, 2, 9, 1, x0_long.data(), 1, 1, E, 1,
                               E + 256);
       }, msgs},
      {"tessaro_forecast unit root", [] {
         double *F = scratch();
         return tessaro_forecast(unit.a(), unit.b(), unit.Sig.data(), 1, 1, 2, x0_long.data(), 9,
                                 3, F, F + 64, F + 256);
       }, msgs},
      {"tessaro_simx", [&armaA] {
         double *X = scratch();
         return tessaro_simx(armaA.a(), armaA.b(), Cz.data(), armaA.Sig.data(), Z.data(), 1, 1, 2,
                             2, 1, 2, 25, 2, x0_2.data(), 2, 1, X, X + 4096, rng);
       }, msgs},
      {"SBuild", [&armaA] {
         return SBuild("All", mom.S.data(), armaA.a(), mom.G.data(), 1, 2, 2, 2, scratch());
       }, {""}},
      {"FindPsiHat", [&armaA] {
         return FindPsiHat(Psi.data(), scratch(), armaA.Sig.data(), 2, 3);
       }, {"allocation failed", kAllocAssertion}},
      {"drawConditionalStartupShocks", [&armaA] {
         // p 1, q 2, h 3: f = -1, s0 = -1; residuals of times 1..2.
         return drawConditionalStartupShocks(armaA.b(), armaA.Sig.data(), resid.data(), 2, 2, 3, 1,
                                             -1, -1, 2, scratch(), 8, rng);
       }, {"allocation failed", kAllocAssertion}},
      {"FindW", [&armaA] { return FindW(armaA.b(), armaA.Sig.data(), 2, 2, scratch()); },
       alloc_only()},
      {"tessaro_sim_R", [] {
         return tessaro_sim_R(rA, rB, R_NilValue, rS, rmu, R_NilValue, R_NilValue, n20, two, yes,
                              R_NilValue) != R_NilValue;
       }, entry_msgs},
      {"tessaro_sim_R exogenous", [] {
         return tessaro_sim_R(rA2, rB2, rCz, rS2, R_NilValue, rX0, rZ, n25, two, no,
                              R_NilValue) != R_NilValue;
       }, entry_msgs},
  };
}

// Matrix exponential and OU process: records made inside the call are freed
// by it; the walk's generator is made outside. The lag covariances of
// persistence times and the spectral radius allocate nothing of their own
// (the latter is walked through its entry point, which makes a record).
extern "C" {
SEXP tessaro_ou_validate_R(SEXP, SEXP, SEXP);
SEXP tessaro_ou_acvf_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_ou_specrad_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_ou_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
}

std::vector<Row> continuous_rows() {
  static glimmet_rng *rng = walk_rng(14);
  static const std::vector<double> A = {-0.5, 0.3, 0.1, 0.2, -1.0, 0.4, 0.0, 0.2, -0.7},
                                   tau = {0.5, 2.0, 1.2}, drift = {1.0, 0.3, 0.0, -0.2, 0.8, 0.1,
                                                                   0.0, 0.1, 1.5},
                                   cov = {1.0, 0.3, 0.1, 0.3, 2.0, 0.2, 0.1, 0.2, 1.5},
                                   mu = {1.0, -1.0, 0.5}, lags = {0.0, 0.4, -1.3, 5.0},
                                   t = {0.0, 0.1, 0.35, 2.0, 2.05, 7.5};
  // Two components that move as one (correlation 1, equal persistence times):
  // every covariance to factor is singular, so that the factor takes its
  // semidefinite path, whose residual array is one more allocation to fail.
  static const std::vector<double> tau1 = {0.8, 0.8}, cov1 = {1.0, 1.0, 1.0, 1.0},
                                   mu1 = {0.0, 2.0};
  static tessaro_ou *tau_model = tessaro_ou_create(tau.data(), cov.data(), mu.data(), 3);
  static tessaro_ou *singular_model = tessaro_ou_create(tau1.data(), cov1.data(), mu1.data(), 2);
  static tessaro_ou *drift_model = tessaro_ou_create_drift(drift.data(), cov.data(), mu.data(), 3);
  static SEXP rtau = r_array(tau, {3}), rdrift = r_array(drift, {3, 3}), rcov = r_array(cov, {3, 3}),
              rmu = r_array(mu, {3}), rlags = r_array(lags, {4}), rt = r_array(t, {6});
  static SEXP rtau1 = r_array(tau1, {2}), rcov1 = r_array(cov1, {2, 2}), rmu1 = r_array(mu1, {2});
  static SEXP gap = keep(Rf_ScalarReal(0.7)), paths = keep(Rf_ScalarInteger(3));
  static const bool undimmed = [] {
    for (SEXP x : {rtau, rmu, rlags, rt, rtau1, rmu1}) Rf_setAttrib(x, R_DimSymbol, R_NilValue);
    return true;
  }();
  (void)undimmed;
  const std::vector<std::string> msgs = {"allocation failed", kAllocAssertion};
  const std::vector<std::string> entry_msgs = {"allocation failed", kAllocAssertion,
                                               "could not obtain a Glimmet generator"};
  auto mexp = [](bool balance) {
    return [balance] {
      mb05odInfo info;
      return mb05odExponential(A.data(), 0.8, 3, scratch(), balance, &info);
    };
  };
  auto create = [](bool with_drift) {
    return [with_drift] {
      tessaro_ou *m = with_drift ? tessaro_ou_create_drift(drift.data(), cov.data(), mu.data(), 3)
                                 : tessaro_ou_create(tau.data(), cov.data(), mu.data(), 3);
      tessaro_ou_free(m);
      return m != nullptr;
    };
  };
  auto acvf = [](tessaro_ou *const &m) {
    return [&m] { return tessaro_ou_acvf(m, lags.data(), 4, scratch()); };
  };
  auto sim = [](tessaro_ou *const &m) {
    return [&m] { return tessaro_ou_sim(m, t.data(), 6, 3, scratch(), rng); };
  };
  return {
      {"mb05odExponential balanced", mexp(true), alloc_only()},
      {"mb05odExponential unbalanced", mexp(false), alloc_only()},
      {"mb05odGateway", [] {
         mb05odInfo info;
         return mb05odGateway(A.data(), 0.8, 3, scratch(), &info);
       }, alloc_only()},
      {"tessaro_ou_create", create(false), msgs},
      {"tessaro_ou_create_drift", create(true), msgs},
      {"tessaro_ou_acvf drift", acvf(drift_model), msgs},
      {"tessaro_ou_sim persistence times, irregular times", sim(tau_model), msgs},
      {"tessaro_ou_sim drift, irregular times", sim(drift_model), msgs},
      {"tessaro_ou_sim semidefinite transitions", sim(singular_model), msgs},
      {"tessaro_ou_validate_R", [] {
         return tessaro_ou_validate_R(rdrift, rcov, rmu) == R_NilValue;
       }, entry_msgs},
      {"tessaro_ou_acvf_R", [] { return tessaro_ou_acvf_R(rtau, rcov, rmu, rlags) != R_NilValue; },
       entry_msgs},
      {"tessaro_ou_specrad_R", [] {
         return tessaro_ou_specrad_R(rdrift, rcov, rmu, gap) != R_NilValue;
       }, entry_msgs},
      {"tessaro_ou_sim_R persistence times", [] {
         return tessaro_ou_sim_R(rtau, rcov, rmu, rt, paths, R_NilValue) != R_NilValue;
       }, entry_msgs},
      {"tessaro_ou_sim_R drift", [] {
         return tessaro_ou_sim_R(rdrift, rcov, rmu, rt, paths, R_NilValue) != R_NilValue;
       }, entry_msgs},
      // The factor's allocation assertion, in the model's construction or in
      // the simulation, is raised only after the model record and the
      // generator made by the entry point are released.
      {"tessaro_ou_sim_R semidefinite transitions", [] {
         return tessaro_ou_sim_R(rtau1, rcov1, rmu1, rt, paths, R_NilValue) != R_NilValue;
       }, entry_msgs},
  };
}

// Spectral density (its stationarity test allocates too) and binned
// autocovariances, and their entry points.
extern "C" {
SEXP tessaro_spectrum_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_binned_autocov_R(SEXP, SEXP, SEXP, SEXP);
}

std::vector<Row> spectral_rows(const std::vector<VarmaModel> &cat) {
  const VarmaModel &medium = cat[11];  // p 3, q 3, r 3
  static const std::vector<double> w = {0.0, 0.5, -1.0, 3.0};
  static const std::vector<double> t = {0.0, 0.3, 0.3, 1.1, 2.0, 2.4, 3.9},
                                   X = series(2, 7);
  static SEXP rA = r_array(medium, 'A'), rB = r_array(medium, 'B'), rS = r_array(medium, 'S');
  static SEXP rw = r_array(w, {4}), rt = r_array(t, {7}), rX = r_array(X, {2, 7});
  static SEXP width = keep(Rf_ScalarReal(0.5)), K = keep(Rf_ScalarInteger(4));
  static const bool undimmed = [] {
    for (SEXP x : {rw, rt}) Rf_setAttrib(x, R_DimSymbol, R_NilValue);
    return true;
  }();
  (void)undimmed;
  const std::vector<std::string> alloc = {"allocation failed"};
  return {
      {"tessaro_spectrum", [&medium] {
         return tessaro_spectrum(medium.a(), medium.b(), medium.Sig.data(), 3, 3, 3, w.data(), 4,
                                 scratch());
       }, alloc},
      {"tessaro_binned_autocov", [] {
         double *S = scratch();
         return tessaro_binned_autocov(t.data(), X.data(), 2, 7, 0.5, 4, S, S + 1024);
       }, alloc},
      {"tessaro_spectrum_R", [] { return tessaro_spectrum_R(rA, rB, rS, rw) != R_NilValue; },
       alloc},
      {"tessaro_binned_autocov_R", [] {
         return tessaro_binned_autocov_R(rX, rt, width, K) != R_NilValue;
       }, alloc},
  };
}

class FaultWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(catalogue_models(&cat_, &why)) << why;
  }
  void walk_all(const std::vector<Row> &rows) {
    for (const Row &row : rows) {
      const long long n = walk(row, Source::kWorkArray) + walk(row, Source::kGenerator) +
                          walk(row, Source::kInterrupt);
      // A row whose call neither allocates nor polls tests nothing here.
      EXPECT_GT(n, 0) << row.name << " makes no allocation to fail and no poll to stop";
    }
  }
  std::vector<VarmaModel> cat_;
};

TEST_F(FaultWalk, VarmaAnalytics) { walk_all(analytics_rows(cat_)); }
TEST_F(FaultWalk, Catalogue) { walk_all(catalogue_rows()); }
TEST_F(FaultWalk, EntryPointsReleaseWorkArraysAndGenerators) { walk_all(entry_rows(cat_)); }
TEST_F(FaultWalk, SlepianAndGammaTimes) { walk_all(slepian_rows()); }
TEST_F(FaultWalk, Simulation) { walk_all(sim_rows(cat_)); }
TEST_F(FaultWalk, MatrixExponentialAndOU) { walk_all(continuous_rows()); }
TEST_F(FaultWalk, SpectralDensityAndBinnedAutocovariances) { walk_all(spectral_rows(cat_)); }

}  // namespace
