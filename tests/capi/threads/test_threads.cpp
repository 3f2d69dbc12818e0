// The exported numerical functions on several threads at once, on separate
// data: each thread must get what the same call gives on the main thread, and
// no call may enter R from a thread other than R's.
//
// A family is covered by adding rows: (name, call on input 0..3). The call
// returns its success, its message and its outputs; the walker compares them
// bit for bit with the single-threaded run.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <R_ext/Random.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../rsession.h"
#include "../varma_models.h"
#include "glimmet.h"
#include "tessaro.h"

// ---- calls into R from other threads ----
// This executable exports its own definitions of the R routines that the
// libraries could reach (R_GetCCallable, errors, R's random numbers, the
// protection stack, catching errors); they note the calling thread and pass
// the call on to R. A call noted off the main thread is a failure.
namespace {
std::thread::id main_thread;
std::atomic<int> off_main_calls{0};
std::mutex off_main_mutex;
std::set<std::string> off_main_names;

void note(const char *name) {
  if (main_thread == std::thread::id() || std::this_thread::get_id() == main_thread) return;
  ++off_main_calls;
  std::lock_guard<std::mutex> lock(off_main_mutex);
  off_main_names.insert(name);
}

template <typename F>
F next_definition(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
DL_FUNC R_GetCCallable(const char *package, const char *name) {
  note("R_GetCCallable");
  static auto real = next_definition<DL_FUNC (*)(const char *, const char *)>("R_GetCCallable");
  return real(package, name);
}
void GetRNGstate(void) {
  note("GetRNGstate");
  static auto real = next_definition<void (*)(void)>("GetRNGstate");
  real();
}
double unif_rand(void) {
  note("unif_rand");
  static auto real = next_definition<double (*)(void)>("unif_rand");
  return real();
}
SEXP Rf_protect(SEXP s) {
  note("Rf_protect");
  static auto real = next_definition<SEXP (*)(SEXP)>("Rf_protect");
  return real(s);
}
SEXP R_tryCatchError(SEXP (*body)(void *), void *bdata, SEXP (*handler)(SEXP, void *),
                     void *hdata) {
  note("R_tryCatchError");
  static auto real =
      next_definition<SEXP (*)(SEXP (*)(void *), void *, SEXP (*)(SEXP, void *), void *)>(
          "R_tryCatchError");
  return real(body, bdata, handler, hdata);
}
void Rf_error(const char *format, ...) {
  note("Rf_error");
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  static auto real = next_definition<void (*)(const char *, ...)>("Rf_error");
  real("%s", text);
  std::abort();  // not reached: R's error does not return
}
}

namespace {

struct Result {
  bool ok = false;
  std::string message;
  std::vector<double> out;
  bool operator==(const Result &o) const {
    return ok == o.ok && message == o.message && out.size() == o.out.size() &&
           std::memcmp(out.data(), o.out.data(), out.size() * sizeof(double)) == 0;
  }
};

// Call as finish(ok, out) only after ok is computed: the arguments of a call
// are evaluated in no fixed order.
Result finish(bool ok, std::vector<double> out) {
  Result r;
  r.ok = ok;
  const char *msg = ok ? nullptr : tessaro_last_error();
  r.message = msg ? msg : "";
  r.out = std::move(out);
  return r;
}

struct Row {
  std::string name;
  std::function<Result(int)> call;  // input 0..3
};

constexpr int kThreads = 4;
constexpr int kRepeats = 25;

// Inputs: four different models per shape, made on the main thread.
struct Inputs {
  std::vector<VarmaModel> arma, lyapunov, mixed;
  std::vector<std::vector<double>> series, gamma0;
  std::vector<glimmet_rng *> rngs;
};

std::vector<double> sine_series(int r, int n, int seed) {
  std::vector<double> x(static_cast<size_t>(r) * n);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.37 * i + seed) + 0.01 * ((i + seed) % 7);
  return x;
}

std::vector<Row> analytics_rows(const Inputs &in) {
  auto specrad = [&in](int i) {
    const VarmaModel &m = in.mixed[i];
    const double v = tessaro_specrad(m.a(), m.r, m.p);
    return finish(!std::isnan(v), {v});
  };
  auto ma_specrad = [&in](int i) {
    const VarmaModel &m = in.mixed[i];
    const double v = tessaro_ma_specrad(m.b(), m.r, m.q);
    return finish(!std::isnan(v), {v});
  };
  auto psd = [&in](int i) {
    const VarmaModel &m = in.mixed[i];
    std::vector<double> L(m.rr());
    // Every other input rank-deficient: the pivoted path.
    std::vector<double> S = m.Sig;
    if (i % 2) for (int k = 0; k < m.r; ++k) for (int j = 0; j < m.r; ++j) S[k + j * m.r] = 1.0;
    const bool ok = psdFactor(S.data(), m.r, L.data(), nullptr);
    return finish(ok, L);
  };
  auto psi = [&in](int i) {
    const VarmaModel &m = in.mixed[i];
    std::vector<double> P(31 * m.rr());
    const bool ok = tessaro_psi(m.a(), m.b(), m.p, m.q, m.r, 30, P.data());
    return finish(ok, P);
  };
  auto irf = [&in](int i) {
    const VarmaModel &m = in.mixed[i];
    std::vector<double> P(31 * m.rr());
    const bool ok = tessaro_irf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, 30, P.data());
    return finish(ok, P);
  };
  auto acvf = [](const std::vector<VarmaModel> &models) {
    return [&models](int i) {
      const VarmaModel &m = models[i];
      std::vector<double> S(21 * m.rr());
      const bool ok = tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, S.data(), 20);
      return finish(ok, S);
    };
  };
  auto cov2sig = [&in](int i) {
    const VarmaModel &m = in.arma[i];
    std::vector<double> Sig(m.rr());
    const bool ok = tessaro_cov2sig(m.a(), m.b(), in.gamma0[i].data(), m.p, m.q, m.r, Sig.data());
    return finish(ok, Sig);
  };
  auto autocov = [&in](int i) {
    const int r = 2 + i;  // both the few-series and the many-series paths
    std::vector<double> S(6 * r * r);
    const bool ok = tessaro_autocov("N", i % 2 ? "C" : "M", r, 3000, in.series[i].data(), 5, S.data());
    return finish(ok, S);
  };
  auto cov2corr = [&in](int i) {
    const VarmaModel &m = in.arma[i];
    std::vector<double> S(4 * m.rr()), R(4 * m.rr());
    tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, S.data(), 3);
    const bool ok = tessaro_cov2corr(S.data(), m.r, 3, R.data());
    return finish(ok, R);
  };
  auto spectrum = [&in](int i) {
    const VarmaModel &m = in.mixed[i];
    std::vector<double> w(64), F(2 * 64 * m.rr());
    for (size_t k = 0; k < w.size(); ++k) w[k] = 0.05 * k - 1.0;
    const bool ok = tessaro_spectrum(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, w.data(), 64,
                                     F.data());
    return finish(ok, F);
  };
  auto binned = [&in](int i) {
    const int r = 2 + i, n = 3000;
    std::vector<double> t(n), S(11 * r * r + 11);
    for (int a = 0; a < n; ++a) t[a] = 0.1 * a + 0.04 * std::sin(a + i);
    const bool ok = tessaro_binned_autocov(t.data(), in.series[i].data(), r, n, 0.25, 10, S.data(),
                                           S.data() + 11 * r * r);
    return finish(ok, S);
  };
  return {
      {"tessaro_spectrum", spectrum},   {"tessaro_binned_autocov", binned},
      {"tessaro_specrad", specrad},     {"tessaro_ma_specrad", ma_specrad},
      {"psdFactor", psd},               {"tessaro_psi", psi},
      {"tessaro_irf", irf},             {"tessaro_acvf Yule-Walker", acvf(in.arma)},
      {"tessaro_acvf Lyapunov", acvf(in.lyapunov)},
      {"tessaro_cov2sig", cov2sig},     {"tessaro_autocov", autocov},
      {"tessaro_cov2corr", cov2corr},
  };
}

std::vector<Row> catalogue_rows(const Inputs &in) {
  // Input i picks a model: largeAR and largeARMA (generators of their own, a
  // scale search), "rho" at a radius of its own, the random model from the
  // caller's generator of input i.
  auto fill = [&in](int i) {
    static const char *const names[kThreads] = {"largeAR", "largeARMA", "rho", ""};
    char name[32];
    std::snprintf(name, sizeof name, "%s", names[i]);
    int index = 0, p = 2, q = 1, r = 4;
    std::vector<double> A(7 * 7 * 5), B(7 * 7 * 3), Sig(49);
    const bool ok = tessaro_testcase(name, &index, 0.3 + 0.1 * i, &p, &q, &r, A.data(), B.data(),
                                     Sig.data(), in.rngs[i]);
    std::vector<double> out = A;
    out.insert(out.end(), B.begin(), B.end());
    out.insert(out.end(), Sig.begin(), Sig.end());
    return finish(ok, out);
  };
  auto exo = [](int i) {
    std::vector<double> Cz(3 * 2 * (i + 1)), Z(2 * 40);
    const bool ok = tessaro_testcasex(i + 1, 2, 3, 40, Cz.data(), Z.data());
    return finish(ok, Cz);
  };
  return {{"tessaro_testcase", fill}, {"tessaro_testcasex", exo}};
}

// Slepian process and gamma times: input i has a model of its own, which
// every call makes, uses and frees; the draws come from input i's generator.
std::vector<Row> slepian_rows(const Inputs &in) {
  auto model = [](int i) {
    const double b = 0.1 * (i + 1);
    const double B[4] = {0.5 - b, b, -b, 0.3 + b}, S[4] = {2.0 + i, 0.4, 0.4, 1.0 + 0.5 * i};
    return tessaro_slepian_create(B, S, nullptr, 2);
  };
  auto acvf = [model](int i) {
    tessaro_slepian *m = model(i);
    const double lags[5] = {0.0, 0.3, -0.7, 1.4, 2.5};
    std::vector<double> out(20);
    const bool ok = m != nullptr && tessaro_slepian_acvf(m, lags, 5, out.data());
    tessaro_slepian_free(m);
    return finish(ok, out);
  };
  auto sim = [model, &in](int i) {
    tessaro_slepian *m = model(i);
    const double t[6] = {0.0, 0.25, 1.0, 1.1, 3.0, 3.5};
    std::vector<double> out(2 * 6 * 3);
    const bool ok = m != nullptr && tessaro_slepian_sim(m, t, 6, 3, out.data(), in.rngs[i]);
    tessaro_slepian_free(m);
    return finish(ok, out);
  };
  auto gamma = [&in](int i) {
    std::vector<double> out(50);
    const bool ok = tessaro_gamma_times(50, 0.5 + i, 1.0, out.data(), in.rngs[i]);
    return finish(ok, out);
  };
  return {{"tessaro_slepian_create and tessaro_slepian_acvf", acvf},
          {"tessaro_slepian_sim", sim},
          {"tessaro_gamma_times", gamma}};
}

// VARMA simulation, matrix exponential and OU process: input i has a model of
// its own; the draws come from input i's generator, reseeded before each call.
std::vector<Row> continuous_and_sim_rows(const Inputs &in) {
  auto sim = [&in](int i) {
    const VarmaModel &m = in.arma[i];
    const int n = 40, M = 2;
    std::vector<double> X(static_cast<size_t>(m.r) * n * M), E(X.size());
    const bool ok = tessaro_sim(m.a(), m.b(), m.Sig.data(), nullptr, 0, m.p, m.q, m.r, n, M,
                                nullptr, 0, 1, X.data(), E.data(), in.rngs[i]);
    std::vector<double> out = X;
    out.insert(out.end(), E.begin(), E.end());
    return finish(ok, out);
  };
  auto sim_x0 = [&in](int i) {
    const VarmaModel &m = in.arma[i];
    const int n = 30, M = 2, k0 = std::max(m.p, m.q);
    std::vector<double> X0(static_cast<size_t>(m.r) * k0, 0.5), X(static_cast<size_t>(m.r) * n * M);
    const bool ok = tessaro_sim(m.a(), m.b(), m.Sig.data(), nullptr, 0, m.p, m.q, m.r, n, M,
                                X0.data(), k0, 1, X.data(), nullptr, in.rngs[i]);
    return finish(ok, X);
  };
  auto simx = [&in](int i) {
    const VarmaModel &m = in.arma[i];
    const int n = 30, M = 2, nz = 1, sz = 2, k0 = std::max({m.p, m.q, sz - 1});
    std::vector<double> Cz(static_cast<size_t>(m.r) * nz * sz, 0.1 * (i + 1)), Z(n);
    for (int t = 0; t < n; ++t) Z[t] = std::sin(0.3 * t + i);
    std::vector<double> X0(static_cast<size_t>(m.r) * k0, 0.2), X(static_cast<size_t>(m.r) * n * M);
    const bool ok = tessaro_simx(m.a(), m.b(), Cz.data(), m.Sig.data(), Z.data(), 1, m.p, m.q, sz,
                                 nz, m.r, n, M, X0.data(), k0, 1, X.data(), nullptr, in.rngs[i]);
    return finish(ok, X);
  };
  auto mexp = [&in](int i) {
    const VarmaModel &m = in.arma[i];
    std::vector<double> E(m.rr());
    mb05odInfo info;
    const bool ok = mb05odGateway(m.a(), 0.5 + i, m.r, E.data(), &info);
    E.push_back(info.mdig);
    E.push_back(info.idig);
    E.push_back(info.iwarn);
    return finish(ok, E);
  };
  // Even inputs: persistence times; odd inputs: a full drift matrix.
  auto ou = [](int i) {
    const double tau[2] = {0.5 + i, 2.0}, drift[4] = {1.0 + i, 0.3, -0.2, 0.8},
                 cov[4] = {1.0 + i, 0.3, 0.3, 2.0}, mu[2] = {1.0, -0.5 * i};
    return i % 2 ? tessaro_ou_create_drift(drift, cov, mu, 2) : tessaro_ou_create(tau, cov, mu, 2);
  };
  auto ou_acvf = [ou](int i) {
    tessaro_ou *m = ou(i);
    const double lags[4] = {0.0, 0.4, -1.3, 5.0};
    std::vector<double> out(16);
    const bool ok = m != nullptr && tessaro_ou_acvf(m, lags, 4, out.data());
    tessaro_ou_free(m);
    return finish(ok, out);
  };
  auto ou_specrad = [ou](int i) {
    tessaro_ou *m = ou(i);
    const double v = m ? tessaro_ou_specrad(m, 0.7) : NAN;
    tessaro_ou_free(m);
    return finish(!std::isnan(v), {v});
  };
  auto ou_sim = [ou, &in](int i) {
    tessaro_ou *m = ou(i);
    const double t[6] = {0.0, 0.1, 0.35, 2.0, 2.05, 7.5};  // irregular gaps
    std::vector<double> out(2 * 6 * 3);
    const bool ok = m != nullptr && tessaro_ou_sim(m, t, 6, 3, out.data(), in.rngs[i]);
    tessaro_ou_free(m);
    return finish(ok, out);
  };
  return {{"tessaro_sim stationary start with shocks", sim},
          {"tessaro_sim from x0", sim_x0},
          {"tessaro_simx", simx},
          {"mb05odGateway", mexp},
          {"tessaro_ou_create and tessaro_ou_acvf", ou_acvf},
          {"tessaro_ou_specrad", ou_specrad},
          {"tessaro_ou_sim", ou_sim}};
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    main_thread = std::this_thread::get_id();
    for (int i = 0; i < kThreads; ++i) {
      in_.arma.push_back(generated_model(1 + i % 3, i % 3, 2 + i, 0.6 + 0.1 * i, 3 + i));
      in_.lyapunov.push_back(generated_model(1, 0, 16 + i, 0.5 + 0.1 * i, 5 + i));
      in_.mixed.push_back(generated_model(i, 3 - i, 3, 0.5 + 0.1 * i, 11 + i));
      in_.series.push_back(sine_series(2 + i, 3000, i));
      in_.gamma0.push_back(gamma0_from_psi(in_.arma[i]));
    }
    auto create = reinterpret_cast<glimmet_create_fn>(R_GetCCallable("glimmet", "glimmet_create"));
    seed_ = reinterpret_cast<glimmet_seed_fn>(R_GetCCallable("glimmet", "glimmet_seed"));
    free_ = reinterpret_cast<glimmet_free_fn>(R_GetCCallable("glimmet", "glimmet_free"));
    for (int i = 0; i < kThreads; ++i) in_.rngs.push_back(create(0));
  }
  void TearDown() override {
    for (glimmet_rng *g : in_.rngs) free_(g);
  }
  // Generators restarted before every call, so that each call draws the same.
  void reseed(int i) const { seed_(100 + i, 0, 0, in_.rngs[i]); }

  void check(const std::vector<Row> &rows) {
    for (const Row &row : rows) {
      // Single-threaded reference (also the warm-up: routine addresses are
      // looked up here, on R's thread).
      std::vector<Result> ref;
      for (int i = 0; i < kThreads; ++i) {
        reseed(i);
        ref.push_back(row.call(i));
        EXPECT_TRUE(ref.back().ok) << row.name << " input " << i << ": " << ref.back().message;
      }
      for (int i = 0; i + 1 < kThreads; ++i)
        EXPECT_FALSE(ref[i] == ref[i + 1]) << row.name << ": inputs " << i << " and " << i + 1
                                           << " give the same result; use different inputs";
      std::atomic<int> mismatches[kThreads] = {};
      const int before = off_main_calls;
      std::vector<std::thread> pool;
      for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
          for (int k = 0; k < kRepeats; ++k) {
            reseed(t);  // this thread's generator only
            if (!(row.call(t) == ref[t])) ++mismatches[t];
          }
        });
      for (auto &th : pool) th.join();
      for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t].load(), 0) << row.name << ": thread " << t << " differs";
      EXPECT_EQ(off_main_calls - before, 0) << row.name << " called into R off R's thread";
    }
    std::string names;
    for (const auto &n : off_main_names) names += n + " ";
    EXPECT_TRUE(off_main_names.empty()) << "R routines called off R's thread: " << names;
  }

  Inputs in_;
  glimmet_seed_fn seed_ = nullptr;
  glimmet_free_fn free_ = nullptr;
};

TEST_F(Threads, VarmaAnalyticsAgreeWithOneThread) { check(analytics_rows(in_)); }
TEST_F(Threads, CatalogueAgreesWithOneThread) { check(catalogue_rows(in_)); }
TEST_F(Threads, SlepianAndGammaTimesAgreeWithOneThread) { check(slepian_rows(in_)); }
TEST_F(Threads, SimulationMatrixExponentialAndOUAgreeWithOneThread) {
  check(continuous_and_sim_rows(in_));
}

// Loaded as R loads it, the library takes glimmet's routines at load time: a
// catalogue model that makes its own generator, asked first of all from another
// thread (ctest runs each test in a fresh process), needs nothing from R.
TEST(ThreadsColdStart, LoadedLibraryNeedsNoRFromOtherThreads) {
  int failed = 0;
  SEXP call = Rf_protect(Rf_lang2(Rf_install("loadNamespace"), Rf_mkString("tessaro")));
  R_tryEval(call, R_GlobalEnv, &failed);
  Rf_unprotect(1);
  ASSERT_EQ(failed, 0);
  main_thread = std::this_thread::get_id();
  const int before = off_main_calls;
  bool ok = false;
  std::thread([&ok] {
    char name[] = "largeAR";
    int index = 0, p = 0, q = 0, r = 0;
    std::vector<double> A(7 * 7 * 5), B(7 * 7 * 3), Sig(49);
    ok = tessaro_testcase(name, &index, 0, &p, &q, &r, A.data(), B.data(), Sig.data(), nullptr);
  }).join();
  EXPECT_TRUE(ok) << tessaro_last_error();
  EXPECT_EQ(off_main_calls - before, 0);
  off_main_names.clear();
}

// The interposition works: a call into R from another thread is noticed.
TEST_F(Threads, OffThreadRCallsAreNoticed) {
  const int before = off_main_calls;
  std::thread([] { R_GetCCallable("glimmet", "glimmet_free"); }).join();
  EXPECT_EQ(off_main_calls - before, 1);
  off_main_names.clear();
}

}  // namespace
