// Every allocation of every exported function, made to fail in turn.
//
// The library under test is a build with TESSARO_FAULT_INJECTION (and glimmet
// with GLIMMET_FAULT_INJECTION): the k-th work-array allocation, or the k-th
// generator that glimmet hands out, fails on request, and both libraries count
// the blocks they hold. For each row of the table the walker first runs the
// call undisturbed, counting its allocations, then fails each of them in turn
// and checks that the call reports failure with one of the row's messages and
// gives every block back (work arrays and generators).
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
SEXP tessaro_acvf_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_cov2sig_R(SEXP, SEXP, SEXP);
SEXP tessaro_autocov_R(SEXP, SEXP, SEXP);
SEXP tessaro_testcase_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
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

// Which allocations a walk fails.
enum class Source { kWorkArray, kGenerator };

void arm(Source s, long long k) {
  if (s == Source::kWorkArray) tessaro_fault_arm(k);
  else glimmet().arm(k);
}
long long attempts(Source s) {
  return s == Source::kWorkArray ? tessaro_fault_attempts() : glimmet().requests();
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

// Walks k over every allocation of one source; returns the count walked.
long long walk(const Row &row, Source source) {
  const char *what = source == Source::kWorkArray ? "work array" : "generator";
  arm(source, 0);
  const long long blocks0 = tessaro_fault_live(), gens0 = glimmet().live();
  const Outcome clean = run(row);
  const long long total = attempts(source);
  EXPECT_TRUE(clean.success) << row.name << ": fails undisturbed: " << clean.message;
  EXPECT_EQ(tessaro_fault_live(), blocks0) << row.name << ": work arrays left undisturbed";
  EXPECT_EQ(glimmet().live(), gens0) << row.name << ": generators left undisturbed";
  for (long long k = 1; k <= total; ++k) {
    arm(source, k);
    const Outcome o = run(row);
    const bool reached = attempts(source) >= k;
    arm(source, 0);
    EXPECT_TRUE(reached) << row.name << ": " << what << " allocation " << k
                         << " not reached (the allocations are not deterministic)";
    EXPECT_FALSE(o.success) << row.name << ": " << what << " allocation " << k
                            << " failed but the call reported success";
    EXPECT_TRUE(accepted(o.message, row.messages))
        << row.name << ": " << what << " allocation " << k << " failed with \"" << o.message
        << "\"";
    EXPECT_EQ(tessaro_fault_live(), blocks0)
        << row.name << ": " << what << " allocation " << k << ": work arrays left behind";
    EXPECT_EQ(glimmet().live(), gens0)
        << row.name << ": " << what << " allocation " << k << ": generators left behind";
  }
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
      {"tessaro_gamma_times_R", [] {
         return tessaro_gamma_times_R(count, shape, gap, R_NilValue) != R_NilValue;
       }, no_generator},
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
      const long long n = walk(row, Source::kWorkArray) + walk(row, Source::kGenerator);
      // A row whose call allocates nothing tests nothing here.
      EXPECT_GT(n, 0) << row.name << " makes no allocation to fail";
    }
  }
  std::vector<VarmaModel> cat_;
};

TEST_F(FaultWalk, VarmaAnalytics) { walk_all(analytics_rows(cat_)); }
TEST_F(FaultWalk, Catalogue) { walk_all(catalogue_rows()); }
TEST_F(FaultWalk, EntryPointsReleaseWorkArraysAndGenerators) { walk_all(entry_rows(cat_)); }
TEST_F(FaultWalk, SlepianAndGammaTimes) { walk_all(slepian_rows()); }

}  // namespace
