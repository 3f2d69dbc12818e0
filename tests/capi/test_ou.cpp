// Ornstein-Uhlenbeck models: construction of both forms, the exact transition,
// lag covariances, spectral radius and simulation, against dense long-double
// oracles (matrix exponential by Taylor series, Lyapunov equation by its
// vectorised linear system) and the moments of simulated paths.
#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "../../tessaro/src/ou.h"
#include "dense_oracle.h"
#include <Rinternals.h>

#include "glimmet.h"
#include "memory_cap.h"
#include "rsession.h"
#include "tessaro.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string last_message() {
  const char *m = tessaro_last_error();
  return m ? m : "";
}

// A glimmet generator owned by the test.
class Gen {
 public:
  explicit Gen(uint64_t seed) : g_(create()(0)) {
    if (seed) seeder()(seed, 0, 0, g_);
  }
  ~Gen() { reinterpret_cast<glimmet_free_fn>(R_GetCCallable("glimmet", "glimmet_free"))(g_); }
  Gen(const Gen &) = delete;
  Gen &operator=(const Gen &) = delete;
  glimmet_rng *get() const { return g_; }

  // count standard normals in one call, as the simulation draws them.
  std::vector<double> normals(int64_t count) {
    std::vector<double> z(count);
    const double one = 1.0;
    auto mvn = reinterpret_cast<glimmet_mvn_fn>(R_GetCCallable("glimmet", "glimmet_mvn"));
    EXPECT_TRUE(mvn("T", nullptr, &one, 1, count, z.data(), 1, nullptr, g_));
    return z;
  }

 private:
  static glimmet_create_fn create() {
    return reinterpret_cast<glimmet_create_fn>(R_GetCCallable("glimmet", "glimmet_create"));
  }
  static glimmet_seed_fn seeder() {
    return reinterpret_cast<glimmet_seed_fn>(R_GetCCallable("glimmet", "glimmet_seed"));
  }
  glimmet_rng *g_;
};

struct ModelDeleter {
  void operator()(tessaro_ou *m) const { tessaro_ou_free(m); }
};
using Model = std::unique_ptr<tessaro_ou, ModelDeleter>;

// A full drift with eigenvalues of positive real part (column Gershgorin
// discs in the right half plane) and its stationary covariance for a positive
// definite driving covariance, from the Lyapunov equation.
struct DriftCase {
  int n = 3;
  std::vector<double> A = {1.0, -0.5, 0.2, 0.6, 0.8, 0.0, 0.0, 0.3, 2.5};
  std::vector<double> Q = {1.0, 0.3, 0.1, 0.3, 2.0, -0.2, 0.1, -0.2, 0.5};
  std::vector<double> mu = {1.5, -2.0, 0.25};
  std::vector<double> Sigma;
  DriftCase() { Sigma = stationary(1.0); }
  std::vector<double> stationary(double scale) const {
    std::vector<double> S =
        oracle::to_double(oracle::lyapunov(n, oracle::from(A), oracle::from(Q)));
    for (int j = 0; j < n; ++j)  // exactly symmetric
      for (int i = 0; i < j; ++i) S[i + j * n] = S[j + i * n];
    for (auto &s : S) s *= scale;
    return S;
  }
  Model make() const { return Model(tessaro_ou_create_drift(A.data(), Sigma.data(), mu.data(), n)); }
};

// Persistence-time model of dimension 3.
struct TauCase {
  int n = 3;
  std::vector<double> tau = {0.5, 2.0, 1.2};
  std::vector<double> Sigma = {2.0, 0.6, -0.3, 0.6, 1.0, 0.2, -0.3, 0.2, 0.5};
  std::vector<double> mu = {0.0, 10.0, -1.0};
  Model make() const { return Model(tessaro_ou_create(tau.data(), Sigma.data(), mu.data(), n)); }
};

oracle::Mat lag_cov_oracle(const DriftCase &c, double h) {
  const int n = c.n;
  const oracle::Mat S = oracle::from(c.Sigma);
  const oracle::Mat Phi = oracle::expm(n, oracle::scaled(oracle::from(c.A), -std::fabs(h)));
  return h >= 0 ? oracle::mul(n, Phi, S) : oracle::mul(n, S, Phi, true);
}

}  // namespace

// ---- construction ----

TEST(OuCreate, TauFormRecord) {
  const double tau = 2, cov = 4;
  Model m(tessaro_ou_create(&tau, &cov, nullptr, 1));
  ASSERT_TRUE(m) << last_message();
  EXPECT_EQ(m->sd[0], 2.0);
  EXPECT_EQ(m->corr[0], 1.0);
  EXPECT_EQ(m->factor[0], 1.0);
  EXPECT_EQ(m->tau_max, 2.0);
  EXPECT_EQ(m->mu[0], 0.0);
  EXPECT_EQ(m->drift, nullptr);

  // Only the lower triangle is read, and cov comes out symmetric, in both
  // forms; a zero variance with a zero row is accepted.
  const double taus[3] = {1, 2, 3};
  const double S[9] = {2, 0.5, 0, kNaN, 1, 0, kNaN, kNaN, 0};
  Model z(tessaro_ou_create(taus, S, nullptr, 3));
  ASSERT_TRUE(z) << last_message();
  EXPECT_EQ(z->cov[3], 0.5);
  EXPECT_EQ(z->sd[2], 0.0);
  EXPECT_EQ(z->corr[8], 0.0);
  const double A[9] = {1, 0.2, 0, 0, 1, 0, 0, 0, 2};
  Model d(tessaro_ou_create_drift(A, S, nullptr, 3));
  ASSERT_TRUE(d) << last_message();
  ASSERT_NE(d->drift, nullptr);
  EXPECT_EQ(d->cov[3], 0.5);
  EXPECT_EQ(d->cov[6], 0.0);
}

TEST(OuCreate, ExactlyDiagonalDriftBecomesTauForm) {
  const double cov[4] = {1, 0.3, 0.3, 2};
  const double diag[4] = {2, 0, 0, 4};
  Model m(tessaro_ou_create_drift(diag, cov, nullptr, 2));
  ASSERT_TRUE(m) << last_message();
  EXPECT_EQ(m->drift, nullptr);
  ASSERT_NE(m->tau, nullptr);
  EXPECT_EQ(m->tau[0], 0.5);
  EXPECT_EQ(m->tau[1], 0.25);

  // A -0 off the diagonal compares equal to 0 (still diagonal form); a
  // subnormal diagonal element, whose reciprocal overflows, makes a full drift.
  const double diag_cov[4] = {1, 0, 0, 2};
  struct Case {
    const char *what;
    std::vector<double> A;
    bool tau_form;
  } cases[] = {
      {"negative zero off the diagonal", {2, -0.0, 0, 4}, true},
      {"subnormal diagonal", {4.9e-324, 0, 0, 4}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Model k(tessaro_ou_create_drift(c.A.data(), diag_cov, nullptr, 2));
    ASSERT_TRUE(k) << last_message();
    EXPECT_EQ(k->drift == nullptr, c.tau_form);
  }
}

TEST(OuCreate, FailuresInCheckOrder) {
  const double I2[4] = {1, 0, 0, 1}, t2[2] = {1, 2}, mu2[2] = {0, 0};
  struct Case {
    const char *what;
    bool drift;
    std::vector<double> first, cov, mu;
    int n;
    const char *msg;
  } cases[] = {
      // tau form
      {"n zero", false, {1}, {1}, {}, 0, "invalid OU dimensions or missing input"},
      {"n squared overflows", false, {1}, {1}, {}, 46341, "invalid OU dimensions or missing input"},
      {"tau zero", false, {1, 0}, {1, 0, 0, 1}, {}, 2,
       "OU tau must be positive and finite; mu/cov must be finite"},
      {"tau NaN", false, {kNaN, 1}, {1, 0, 0, 1}, {}, 2,
       "OU tau must be positive and finite; mu/cov must be finite"},
      {"tau infinite", false, {1, kInf}, {1, 0, 0, 1}, {}, 2,
       "OU tau must be positive and finite; mu/cov must be finite"},
      {"mu NaN", false, {1, 1}, {1, 0, 0, 1}, {0, kNaN}, 2,
       "OU tau must be positive and finite; mu/cov must be finite"},
      {"negative variance", false, {1, 1}, {1, 0, 0, -1}, {}, 2,
       "OU tau must be positive and finite; mu/cov must be finite"},
      {"covariance NaN", false, {1, 1}, {1, kNaN, 0, 1}, {}, 2,
       "OU covariance is not positive semidefinite"},
      {"covariance with a zero variance", false, {1, 1}, {0, 0.1, 0.1, 1}, {}, 2,
       "OU covariance is not positive semidefinite"},
      {"correlation overflows", false, {1, 1}, {1e-320, 1e300, 0, 1e-320}, {}, 2,
       "OU covariance and persistence times are incompatible"},
      {"driving correlation overflows", false, {1e-300, 1e300}, {1, 1e10, 0, 1}, {}, 2,
       "OU covariance and persistence times are incompatible"},
      // 0.9 * 101 / 20 = 4.545
      {"driving correlation not PSD", false, {1, 100}, {1, 0.9, 0.9, 1}, {}, 2,
       "OU covariance and persistence times are incompatible (driving PSD)"},
      {"correlation not PSD", false, {1, 1}, {1, 2, 2, 1}, {}, 2,
       "OU covariance and persistence times are incompatible (driving PSD)"},
      // drift form
      {"drift n too large", true, {1}, {1}, {}, 16383, "invalid OU dimensions or missing input"},
      {"drift NaN", true, {1, kNaN, 0, 1}, {1, 0, 0, 1}, {}, 2, "OU drift matrix must be finite"},
      {"drift mu infinite", true, {1, 0.5, 0, 1}, {1, 0, 0, 1}, {kInf, 0}, 2,
       "OU mu must be finite"},
      {"drift covariance NaN", true, {1, 0.5, 0, 1}, {1, kNaN, 0, 1}, {}, 2,
       "OU covariance must be finite and positive semidefinite"},
      {"drift negative variance", true, {1, 0.5, 0, 1}, {-1, 0, 0, 1}, {}, 2,
       "OU covariance must be finite and positive semidefinite"},
      {"drift eigenvalue negative", true, {-1, 0, 1, 2}, {1, 0, 0, 1}, {}, 2,
       "OU drift matrix must have eigenvalues with positive real parts"},
      {"drift eigenvalues imaginary", true, {0, 1, -1, 0}, {1, 0, 0, 1}, {}, 2,
       "OU drift matrix must have eigenvalues with positive real parts"},
      {"drift covariance not PSD", true, {1, 0.5, 0, 1}, {1, 2, 2, 1}, {}, 2,
       "matrix is not positive semidefinite"},
      {"drift driving covariance overflows", true, {1e308, 0, 1, 1}, {2, 0, 0, 1}, {}, 2,
       "OU driving covariance is not representable"},
      // Q = A + A' = [[2, 5], [5, 2]]
      {"drift driving covariance not PSD", true, {1, 0, 5, 1}, {1, 0, 0, 1}, {}, 2,
       "OU covariance and drift matrix are incompatible (driving PSD)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tessaro_ou *m = nullptr;
    set_error("earlier");
    EXPECT_EQ(r_error_of([&] {
                const double *mu = c.mu.empty() ? nullptr : c.mu.data();
                m = c.drift ? tessaro_ou_create_drift(c.first.data(), c.cov.data(), mu, c.n)
                            : tessaro_ou_create(c.first.data(), c.cov.data(), mu, c.n);
              }),
              "");
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(last_message(), c.msg);
    tessaro_ou_free(m);
  }

  // Missing arrays.
  EXPECT_EQ(tessaro_ou_create(nullptr, I2, mu2, 2), nullptr);
  EXPECT_EQ(last_message(), "invalid OU dimensions or missing input");
  EXPECT_EQ(tessaro_ou_create(t2, nullptr, mu2, 2), nullptr);
  EXPECT_EQ(last_message(), "invalid OU dimensions or missing input");
  EXPECT_EQ(tessaro_ou_create_drift(nullptr, I2, mu2, 2), nullptr);
  EXPECT_EQ(last_message(), "invalid OU dimensions or missing input");
  EXPECT_EQ(tessaro_ou_create_drift(I2, nullptr, mu2, 2), nullptr);
  EXPECT_EQ(last_message(), "invalid OU dimensions or missing input");
  tessaro_ou_free(nullptr);
}

TEST(OuCreate, LargestSizesPassTheSizeTestAndFailAllocation) {
  // 16382 passes the drift form's size test, 46340 the tau form's; with the
  // address space capped their records cannot be allocated. Only the first
  // element of the inputs is read before that (a NaN is not diagonal form).
  const double first[1] = {kNaN}, cov[1] = {1};
  tessaro_ou *d = nullptr, *t = nullptr;
  {
    if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
    MemoryCap cap(64u << 20);
    ASSERT_TRUE(cap.ok());
    d = tessaro_ou_create_drift(first, cov, nullptr, 16382);
    EXPECT_EQ(last_message(), "allocation failed");
    t = tessaro_ou_create(first, cov, nullptr, 46340);
    EXPECT_EQ(last_message(), "allocation failed");
  }
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(t, nullptr);
}

// ---- transition ----

TEST(OuTransition, AgreesWithTheExponentialAndTheStationaryIdentity) {
  const DriftCase c;
  const int n = c.n;
  Model m = c.make();
  ASSERT_TRUE(m) << last_message();
  std::vector<double> Phi(n * n), V(n * n), work(4 * n * n), work2(n * n);
  for (double gap : {1e-9, 0.01, 0.37, 1.0, 7.5, 50.0, 1000.0}) {
    SCOPED_TRACE(gap);
    ASSERT_TRUE(ouTransition(m.get(), gap, Phi.data(), V.data(), work.data(), work2.data()))
        << last_message();
    const oracle::Mat Po = oracle::expm(n, oracle::scaled(oracle::from(c.A), -gap));
    if (gap <= 50.0) EXPECT_LE(oracle::rel_err(Phi, Po), 1e-11);
    for (double p : Phi) EXPECT_LE(std::fabs(p), gap < 1000.0 ? 10.0 : 1e-200);
    // V = Sigma - Phi Sigma Phi'
    const oracle::Mat S = oracle::from(c.Sigma);
    const oracle::Mat Vo = oracle::sub(S, oracle::mul(n, oracle::mul(n, Po, S), Po, true));
    long double vmax = 0;
    for (auto v : Vo) vmax = std::max(vmax, std::fabs(v));
    for (int k = 0; k < n * n; ++k)
      EXPECT_LE(std::fabs(V[k] - Vo[k]), 1e-11 * vmax + 1e-16) << k;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_EQ(V[i + j * n], V[j + i * n]);
  }
}

TEST(OuTransition, EigenvalueStructuresAgreeWithTheExponential) {
  // Real and complex eigenvalues, well separated or nearly equal, and a
  // defective drift (a Jordan block, one eigenvector): transitions come from
  // the drift's decomposition where it is well conditioned and from the
  // block exponential where it is not, and must agree with the exponential
  // and the stationary identity V = Sigma - Phi Sigma Phi' either way.
  struct Case {
    const char *what;
    int n;
    std::vector<double> A;
    bool decomposed;  // the decomposition is accurate enough to be used
  } cases[] = {
      {"rotation: 1 +- 2i", 2, {1.0, 2.0, -2.0, 1.0}, true},
      {"fast rotation: 0.1 +- 30i", 2, {0.1, 30.0, -30.0, 0.1}, true},
      {"real, distinct", 2, {1.0, 0.0, 0.7, 3.0}, true},
      {"a pair and a real one", 3, {1.0, 1.5, 0.0, -1.5, 1.0, 0.2, 0.3, 0.0, 2.0}, true},
      {"nearly equal eigenvalues", 2, {1.0, 0.0, 1.0, 1.0 + 1e-9}, false},
      {"Jordan block", 3, {1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0}, false},
      {"four, two pairs", 4,
       {1.0, 2.0, 0.1, 0.0, -2.0, 1.0, 0.0, 0.2, 0.3, 0.0, 2.0, -0.5, 0.0, 0.1, 0.5, 2.0}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int n = c.n;
    oracle::Mat Q = oracle::identity(n);
    for (int i = 0; i + 1 < n; ++i) Q[i + (i + 1) * n] = Q[i + 1 + i * n] = 0.3L;
    std::vector<double> S = oracle::to_double(oracle::lyapunov(n, oracle::from(c.A), Q));
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < j; ++i) S[i + j * n] = S[j + i * n];
    Model m(tessaro_ou_create_drift(c.A.data(), S.data(), nullptr, n));
    ASSERT_TRUE(m) << last_message();
    tessaro::OuEigen e;
    ASSERT_TRUE(e.init(m.get()));
    EXPECT_EQ(e.usable(), c.decomposed);
    std::vector<double> Phi(n * n), V(n * n), work(4 * n * n), work2(n * n);
    for (double gap : {1e-8, 0.01, 0.5, 3.0, 40.0}) {
      SCOPED_TRACE(gap);
      ASSERT_TRUE(ouTransition(m.get(), gap, Phi.data(), V.data(), work.data(), work2.data()))
          << last_message();
      const oracle::Mat Po = oracle::expm(n, oracle::scaled(oracle::from(c.A), -gap));
      EXPECT_LE(oracle::rel_err(Phi, Po), 1e-11);
      const oracle::Mat So = oracle::from(S);
      const oracle::Mat Vo = oracle::sub(So, oracle::mul(n, oracle::mul(n, Po, So), Po, true));
      long double vmax = 0;
      for (auto v : Vo) vmax = std::max(vmax, std::fabs(v));
      for (int k = 0; k < n * n; ++k)
        EXPECT_LE(std::fabs(V[k] - Vo[k]), 1e-11 * vmax + 1e-16) << k;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(V[i + j * n], V[j + i * n]);
      // where usable, the transition is the decomposition's
      std::vector<double> P2(n * n), V2(n * n), w(3 * n * n);
      EXPECT_EQ(e.transition(gap, P2.data(), V2.data(), w.data()), c.decomposed);
      if (c.decomposed) {
        EXPECT_EQ(P2, Phi);
        EXPECT_EQ(V2, V);
      }
    }
  }
}

TEST(OuTransition, ScaleByPowersOfTwoIsExact) {
  // Sigma * 2^k scales the driving covariance by 2^k and leaves its
  // normalised form unchanged: V scales exactly, far beyond the range where
  // gap * drive_absmax or V / (gap * drive_absmax) would be representable.
  DriftCase c;
  const int n = c.n;
  Model base = c.make();
  ASSERT_TRUE(base);
  std::vector<double> Phi(n * n), V(n * n), P2(n * n), V2(n * n), work(4 * n * n), work2(n * n);
  for (int k : {-900, 900}) {
    DriftCase s = c;
    s.Sigma = c.stationary(std::ldexp(1.0, k));
    Model m = s.make();
    ASSERT_TRUE(m) << last_message();
    for (double gap : {1e-300, 0.5, 1e250}) {
      SCOPED_TRACE(std::to_string(k) + " " + std::to_string(gap));
      ASSERT_TRUE(ouTransition(base.get(), gap, Phi.data(), V.data(), work.data(), work2.data()))
          << last_message();
      ASSERT_TRUE(ouTransition(m.get(), gap, P2.data(), V2.data(), work.data(), work2.data()))
          << last_message();
      EXPECT_EQ(P2, Phi);
      for (int i = 0; i < n * n; ++i) EXPECT_EQ(V2[i], std::ldexp(V[i], k)) << i;
    }
  }
}

// ---- lag covariances ----

TEST(OuAcvf, DriftFormAgainstTheExponential) {
  const DriftCase c;
  const int n = c.n;
  Model m = c.make();
  ASSERT_TRUE(m);
  const std::vector<double> lags = {0.0, -0.0, 1e-6, 0.37, -0.37, 2.0, 25.0};
  std::vector<double> out(n * n * lags.size());
  ASSERT_TRUE(tessaro_ou_acvf(m.get(), lags.data(), lags.size(), out.data())) << last_message();
  for (size_t k = 0; k < lags.size(); ++k) {
    SCOPED_TRACE(lags[k]);
    const std::vector<double> block(out.begin() + k * n * n, out.begin() + (k + 1) * n * n);
    if (lags[k] == 0)
      EXPECT_EQ(block, c.Sigma);  // exactly, for +0 and -0
    else
      EXPECT_LE(oracle::rel_err(block, lag_cov_oracle(c, lags[k])), 1e-12);
  }
  // -h gives the transpose of +h up to the order of summation.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(out[3 * n * n + i + j * n], out[4 * n * n + j + i * n], 1e-15);
}

TEST(OuAcvf, TauFormClosedFormula) {
  const double tau = 2, cov = 3, lag[3] = {1, -1, 0};
  Model one(tessaro_ou_create(&tau, &cov, nullptr, 1));
  double o[3];
  ASSERT_TRUE(tessaro_ou_acvf(one.get(), lag, 3, o));
  EXPECT_EQ(o[0], std::exp(-0.5) * 3);
  EXPECT_EQ(o[1], o[0]);
  EXPECT_EQ(o[2], 3.0);

  const TauCase c;
  const int n = c.n;
  Model m = c.make();
  ASSERT_TRUE(m);
  const double lags[3] = {0.8, -0.8, -0.0};
  std::vector<double> out(3 * n * n);
  ASSERT_TRUE(tessaro_ou_acvf(m.get(), lags, 3, out.data()));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double expected = std::exp(-0.8 / c.tau[i]) * c.Sigma[i + j * n];
      EXPECT_NEAR(out[i + j * n], expected, 1e-15 * std::fabs(expected));
      EXPECT_EQ(out[n * n + j + i * n], out[i + j * n]);  // exact transpose
      EXPECT_EQ(out[2 * n * n + i + j * n], c.Sigma[i + j * n]);
    }
}

TEST(OuAcvf, DiagonalDriftMatchesItsPersistenceTimes) {
  const double cov[4] = {1, 0.3, 0.3, 2}, diag[4] = {2, 0, 0, 4}, tau[2] = {0.5, 0.25};
  Model d(tessaro_ou_create_drift(diag, cov, nullptr, 2));
  Model t(tessaro_ou_create(tau, cov, nullptr, 2));
  const double lags[2] = {0.3, -1.7};
  std::vector<double> a(8), b(8);
  ASSERT_TRUE(tessaro_ou_acvf(d.get(), lags, 2, a.data()));
  ASSERT_TRUE(tessaro_ou_acvf(t.get(), lags, 2, b.data()));
  EXPECT_EQ(a, b);
}

TEST(OuAcvf, Failures) {
  const DriftCase c;
  Model m = c.make();
  const double lags[3] = {1.0, kInf, 2.0};
  std::vector<double> out(27, -99.0);
  set_error("earlier");
  EXPECT_TRUE(tessaro_ou_acvf(m.get(), nullptr, 0, nullptr));
  EXPECT_EQ(tessaro_last_error(), nullptr);
  EXPECT_FALSE(tessaro_ou_acvf(m.get(), lags, -1, out.data()));
  EXPECT_EQ(last_message(), "invalid lag covariance arguments");
  EXPECT_FALSE(tessaro_ou_acvf(m.get(), nullptr, 1, out.data()));
  EXPECT_EQ(last_message(), "invalid lag covariance arguments");
  EXPECT_FALSE(tessaro_ou_acvf(m.get(), lags, 3, out.data()));
  EXPECT_EQ(last_message(), "lags must be finite");
  EXPECT_EQ(out, std::vector<double>(27, -99.0));  // nothing written
  EXPECT_FALSE(tessaro_ou_acvf(nullptr, lags, 1, out.data()));
  EXPECT_EQ(last_message(), "invalid OU model");
}

// ---- spectral radius ----

TEST(OuSpecrad, ValuesAndFailures) {
  const double tau[2] = {1, 4}, I2[4] = {1, 0, 0, 1};
  Model t(tessaro_ou_create(tau, I2, nullptr, 2));
  EXPECT_EQ(tessaro_ou_specrad(t.get(), 2.0), std::exp(-0.5));
  // Triangular drift: eigenvalues 0.5 and 3 are its diagonal.
  const double A[4] = {0.5, 0.0, 0.2, 3.0}, S[4] = {4, 0.1, 0.1, 1};
  Model d(tessaro_ou_create_drift(A, S, nullptr, 2));
  ASSERT_TRUE(d) << last_message();
  EXPECT_NEAR(tessaro_ou_specrad(d.get(), 3.0), std::exp(-1.5), 1e-15);

  const char *msg = "OU spectral radius requires a valid model and a finite positive gap";
  struct Case {
    const tessaro_ou *m;
    double gap;
  } cases[] = {{t.get(), 0.0}, {t.get(), -1.0}, {d.get(), kInf}, {d.get(), kNaN}, {nullptr, 1.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gap);
    const double v = tessaro_ou_specrad(c.m, c.gap);
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    EXPECT_EQ(bits, 0x7FF8000000000000ULL);  // the quiet NaN
    EXPECT_EQ(last_message(), msg);
  }
}

// ---- simulation ----

namespace {

// Expected paths: one draw of m * n normals per time index (the order the
// simulation promises), with the transition from the oracle.
std::vector<double> expected_drift_paths(const DriftCase &c, const std::vector<double> &t, int m,
                                         uint64_t seed) {
  Gen g(seed);
  const int n = c.n, nt = static_cast<int>(t.size());
  std::vector<double> out(static_cast<size_t>(n) * nt * m);
  const oracle::Mat S = oracle::from(c.Sigma), A = oracle::from(c.A);
  oracle::Mat L = oracle::cholesky(n, S), Phi;
  for (int i = 0; i < nt; ++i) {
    if (i > 0) {
      Phi = oracle::expm(n, oracle::scaled(A, -(t[i] - t[i - 1])));
      L = oracle::cholesky(n, oracle::sub(S, oracle::mul(n, oracle::mul(n, Phi, S), Phi, true)));
    }
    const std::vector<double> z = g.normals(static_cast<int64_t>(m) * n);
    for (int p = 0; p < m; ++p)
      for (int r = 0; r < n; ++r) {
        long double x = c.mu[r];
        for (int k = 0; k < n; ++k) {
          x += L[r + k * n] * z[p * n + k];
          if (i > 0) x += Phi[r + k * n] * (out[k + (i - 1) * n + p * n * nt] - c.mu[k]);
        }
        out[r + i * n + p * n * nt] = static_cast<double>(x);
      }
  }
  return out;
}

std::vector<double> expected_tau_paths(const TauCase &c, const std::vector<double> &t, int m,
                                       uint64_t seed) {
  Gen g(seed);
  const int n = c.n, nt = static_cast<int>(t.size());
  std::vector<double> out(static_cast<size_t>(n) * nt * m);
  std::vector<long double> phi(n, 0.0L);
  oracle::Mat L = oracle::cholesky(n, oracle::from(c.Sigma));
  for (int i = 0; i < nt; ++i) {
    if (i > 0) {
      const long double g_ = t[i] - t[i - 1];
      oracle::Mat V(n * n);
      for (int r = 0; r < n; ++r) phi[r] = std::exp(-g_ / c.tau[r]);
      for (int r = 0; r < n; ++r)
        for (int j = 0; j < n; ++j) V[r + j * n] = c.Sigma[r + j * n] * (1 - phi[r] * phi[j]);
      L = oracle::cholesky(n, V);
    }
    const std::vector<double> z = g.normals(static_cast<int64_t>(m) * n);
    for (int p = 0; p < m; ++p)
      for (int r = 0; r < n; ++r) {
        long double x = c.mu[r];
        for (int k = 0; k < n; ++k) x += L[r + k * n] * z[p * n + k];
        if (i > 0) x += phi[r] * (out[r + (i - 1) * n + p * n * nt] - c.mu[r]);
        out[r + i * n + p * n * nt] = static_cast<double>(x);
      }
  }
  return out;
}

double max_abs_diff(const std::vector<double> &x, const std::vector<double> &y) {
  double d = 0;
  for (size_t i = 0; i < x.size(); ++i) d = std::max(d, std::fabs(x[i] - y[i]));
  return d;
}

}  // namespace

TEST(OuSim, PathsFollowTheExactTransitionsAndTheDrawOrder) {
  // Irregular times with repeated gaps, gaps from tiny to large; enough time
  // indices that the normals of many indices are drawn per generator call,
  // with a partial last call.
  std::vector<double> t = {-3.0, -2.9999999, -2.5};
  while (t.size() < 6000) t.push_back(t.back() + (t.size() % 7 == 0 ? 4.0 : 0.125 * (t.size() % 3)));
  t.erase(std::unique(t.begin(), t.end()), t.end());
  const int nt = static_cast<int>(t.size()), m = 3;

  const DriftCase dc;
  Model d = dc.make();
  const TauCase tc;
  Model k = tc.make();
  ASSERT_TRUE(d && k);
  struct Case {
    const char *what;
    const tessaro_ou *model;
    int n;
    std::vector<double> expected;
  } cases[] = {
      {"drift", d.get(), dc.n, expected_drift_paths(dc, t, m, 11)},
      {"tau", k.get(), tc.n, expected_tau_paths(tc, t, m, 11)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Gen g(11);
    std::vector<double> out(static_cast<size_t>(c.n) * nt * m);
    ASSERT_TRUE(tessaro_ou_sim(c.model, t.data(), nt, m, out.data(), g.get())) << last_message();
    EXPECT_LE(max_abs_diff(out, c.expected), 1e-9);
    // The generator is left where the per-index draws leave it.
    Gen ref(11);
    ref.normals(static_cast<int64_t>(c.n) * nt * m);
    EXPECT_EQ(g.normals(4), ref.normals(4));
  }
}

TEST(OuSim, KernelsApplyTheFormulasBitForBit) {
  // The simulation's formulas written out with the library's own transition
  // and factors: equal to the last bit, also for a singular covariance whose
  // pivoted factors are not triangular, for a dimension above the specialised
  // kernels, and for paths advanced in groups.
  struct Case {
    const char *what;
    std::vector<double> first, cov, mu;
    bool drift;
    int n;
    bool reaches_full_factor;  // a factor with nonzeros above its diagonal
  };
  std::vector<double> tau5 = {0.3, 1, 2, 5, 0.7}, cov5(25, 0.1), mu5 = {1, 2, 3, 4, 5};
  for (int i = 0; i < 5; ++i) cov5[i + 5 * i] = 1.0 + i;
  // above the dimensions with kernels of their own
  std::vector<double> tau12(12), cov12(144, 0.05), mu12(12, 0.5);
  for (int i = 0; i < 12; ++i) {
    tau12[i] = 0.2 + 0.3 * i;
    cov12[i + 12 * i] = 1.0 + 0.1 * i;
  }
  const Case cases[] = {
      {"tau, n = 12", tau12, cov12, mu12, false, 12, false},
      // Sigma = diag(1, 4, 0): rank 2, factored with a row swap
      {"singular drift", {1, 0, 0, 0.2, 2, 0, 0, 0, 3}, {1, 0, 0, 0, 4, 0, 0, 0, 0}, {0, 1, 7},
       true, 3, true},
      {"tau, n = 5", tau5, cov5, mu5, false, 5, false},
      {"tau, n = 3", TauCase().tau, TauCase().Sigma, TauCase().mu, false, 3, false},
      // components 1 and 2 equal; the third, faster one is pivoted first
      {"singular tau", {1, 1, 0.2}, {1, 1, 0, 1, 1, 0, 0, 0, 1}, {0, 0, 0}, false, 3, true},
  };
  // 6 paths: a group of four advanced together and two on their own; one
  // path, stepped on its own. The gap 0.25 comes back after others. The
  // longer grid has runs of new gaps (one path takes their transitions four
  // at a time), a run of equal gaps and gaps that come back among them.
  std::vector<double> t_long = {0};
  for (int i = 1; i < 40; ++i) {
    const double gap = i >= 17 && i < 22 ? 0.5 : i % 9 == 0 ? 0.25 : 0.05 + 0.37 * std::fabs(std::sin(i));
    t_long.push_back(t_long.back() + gap);
  }
  const std::vector<double> t_short = {0, 0.5, 1.0, 1.5, 1.75, 4, 4.001, 9, 9.25};
  for (const std::vector<double> &t : {t_short, t_long})
  for (int m : {6, 1})
  for (const auto &c : cases) {
    const int nt = static_cast<int>(t.size());
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(m);
    SCOPED_TRACE(nt);
    const int n = c.n;
    Model model(c.drift ? tessaro_ou_create_drift(c.first.data(), c.cov.data(), c.mu.data(), n)
                        : tessaro_ou_create(c.first.data(), c.cov.data(), c.mu.data(), n));
    ASSERT_TRUE(model) << last_message();
    std::vector<double> out(static_cast<size_t>(n) * nt * m);
    Gen g(21);
    ASSERT_TRUE(tessaro_ou_sim(model.get(), t.data(), nt, m, out.data(), g.get())) << last_message();

    Gen ref(21);
    std::vector<double> expected(out.size()), F(n * n), Phi(n * n), V(n * n), work(4 * n * n),
        work2(n * n);
    bool full_seen = false;
    for (int i = 0; i < nt; ++i) {
      if (i == 0) {
        F.assign(model->factor, model->factor + n * n);
      } else {
        const double gap = t[i] - t[i - 1];
        if (c.drift) {
          ASSERT_TRUE(ouTransition(model.get(), gap, Phi.data(), V.data(), work.data(), work2.data()));
        } else {
          // 1 - phi_r phi_j = -(u_r + u_j + u_r u_j), u_k = expm1(-gap / tau_k)
          std::vector<double> u(n);
          for (int r = 0; r < n; ++r) {
            Phi[r] = std::exp((-gap) / model->tau[r]);
            u[r] = std::expm1((-gap) / model->tau[r]);
          }
          for (int j = 0; j < n; ++j)
            for (int r = 0; r < n; ++r) {
              const int lo = r > j ? j : r, hi = r > j ? r : j;  // the library's triangle
              V[r + j * n] = -((u[hi] + u[lo]) + u[hi] * u[lo]) * model->corr[r + j * n];
            }
        }
        ASSERT_TRUE(psdFactor(V.data(), n, F.data(), nullptr));
      }
      bool upper_zero = true;
      for (int j = 1; j < n; ++j)
        for (int r = 0; r < j; ++r) upper_zero &= F[r + j * n] == 0.0;
      full_seen |= !upper_zero;
      const std::vector<double> z = ref.normals(static_cast<int64_t>(m) * n);
      for (int p = 0; p < m; ++p)
        for (int r = 0; r < n; ++r) {
          double d = 0.0;
          for (int k = 0; k < n; ++k) d += F[r + k * n] * z[p * n + k];
          const size_t at = r + static_cast<size_t>(i) * n + static_cast<size_t>(p) * n * nt;
          const double *y = &expected[at - r - n];
          double x;
          if (i == 0) {
            x = c.drift ? d + model->mu[r] : d * model->sd[r] + model->mu[r];
          } else if (c.drift) {
            double e = 0.0;
            for (int k = 0; k < n; ++k) e += (y[k] - model->mu[k]) * Phi[r + k * n];
            x = d + (e + model->mu[r]);
          } else {
            x = d * model->sd[r] + ((y[r] - model->mu[r]) * Phi[r] + model->mu[r]);
          }
          expected[at] = x;
        }
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(full_seen, c.reaches_full_factor);
  }
}

TEST(OuSim, SingleTimeAndDiagonalDrift) {
  // nt = 1: stationary draws only, factor times the numbers plus the mean.
  const TauCase tc;
  Model k = tc.make();
  const double t0 = 5.0;
  std::vector<double> out(tc.n * 4);
  Gen g(3);
  ASSERT_TRUE(tessaro_ou_sim(k.get(), &t0, 1, 4, out.data(), g.get()));
  EXPECT_LE(max_abs_diff(out, expected_tau_paths(tc, {t0}, 4, 3)), 1e-12);

  // An exactly diagonal drift is simulated as its persistence times are.
  const double cov[4] = {1, 0.3, 0.3, 2}, diag[4] = {2, 0, 0, 4}, tau[2] = {0.5, 0.25};
  Model d(tessaro_ou_create_drift(diag, cov, nullptr, 2));
  Model t(tessaro_ou_create(tau, cov, nullptr, 2));
  const double times[4] = {0, 0.1, 1, 1.3};
  std::vector<double> a(16), b(16);
  Gen ga(5), gb(5);
  ASSERT_TRUE(tessaro_ou_sim(d.get(), times, 4, 2, a.data(), ga.get()));
  ASSERT_TRUE(tessaro_ou_sim(t.get(), times, 4, 2, b.data(), gb.get()));
  EXPECT_EQ(a, b);
}

TEST(OuSim, MomentsAtIrregularTimes) {
  // m paths at times with gaps from 1e-7 to 30. With mu known, each sample
  // mean has standard error sqrt(S_rr / m) and each sample cross moment
  // mean((x_a - mu_a)(y_b - mu_b)) has sqrt((S_aa S_bb + C_ab^2) / m).
  const std::vector<double> t = {0.0, 1e-7, 0.05, 0.0500001, 0.6, 3.0, 3.5, 33.5};
  const int nt = static_cast<int>(t.size()), m = 20000;
  const std::vector<std::pair<int, int>> pairs = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3},
                                                  {5, 4}, {6, 5}, {7, 6}, {5, 0}, {7, 0}};
  const DriftCase dc;
  const TauCase tc;
  struct Case {
    const char *what;
    Model model;
    int n;
    std::vector<double> mu, Sigma;
    std::function<oracle::Mat(double)> lag_cov;
  };
  Case cases[] = {
      {"drift", dc.make(), dc.n, dc.mu, dc.Sigma, [&](double h) { return lag_cov_oracle(dc, h); }},
      {"tau", tc.make(), tc.n, tc.mu, tc.Sigma,
       [&](double h) {
         oracle::Mat C(9);
         for (int i = 0; i < 3; ++i)
           for (int j = 0; j < 3; ++j)
             C[i + j * 3] = std::exp(-static_cast<long double>(h) / tc.tau[i]) * tc.Sigma[i + j * 3];
         return C;
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.model);
    const int n = c.n;
    std::vector<double> x(static_cast<size_t>(n) * nt * m);
    Gen g(2024);
    ASSERT_TRUE(tessaro_ou_sim(c.model.get(), t.data(), nt, m, x.data(), g.get()));
    auto at = [&](int r, int i, int p) { return x[r + i * n + static_cast<size_t>(p) * n * nt]; };
    for (int i = 0; i < nt; ++i)
      for (int r = 0; r < n; ++r) {
        double s = 0;
        for (int p = 0; p < m; ++p) s += at(r, i, p);
        const double z = (s / m - c.mu[r]) / std::sqrt(c.Sigma[r + r * n] / m);
        EXPECT_LT(std::fabs(z), 5.0) << "mean, time " << i << " component " << r;
      }
    for (auto [i, j] : pairs) {
      const oracle::Mat C = c.lag_cov(t[i] - t[j]);
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          double s = 0;
          for (int p = 0; p < m; ++p) s += (at(a, i, p) - c.mu[a]) * (at(b, j, p) - c.mu[b]);
          const double cab = static_cast<double>(C[a + b * n]);
          const double se =
              std::sqrt((c.Sigma[a + a * n] * c.Sigma[b + b * n] + cab * cab) / m);
          EXPECT_LT(std::fabs((s / m - cab) / se), 5.0)
              << "times " << i << "," << j << " entry " << a << "," << b;
        }
    }
  }
}

TEST(OuSim, Failures) {
  const TauCase tc;
  Model k = tc.make();
  const double one = 1.0;
  Model scalar(tessaro_ou_create(&one, &one, nullptr, 1));
  Gen g(1);
  std::vector<double> out(64, -99.0);
  struct Case {
    const char *what;
    const tessaro_ou *model;
    std::vector<double> t;
    int nt, m;
    bool null_t, null_out, null_rng;
    const char *msg;
  } cases[] = {
      {"null model", nullptr, {0}, 1, 1, false, false, false, "invalid OU simulation argument"},
      {"null times", k.get(), {0}, 1, 1, true, false, false, "invalid OU simulation argument"},
      {"null output", k.get(), {0}, 1, 1, false, true, false, "invalid OU simulation argument"},
      {"null generator", k.get(), {0}, 1, 1, false, false, true, "invalid OU simulation argument"},
      {"no times", k.get(), {0}, 0, 1, false, false, false, "invalid OU simulation argument"},
      {"no paths", k.get(), {0}, 1, 0, false, false, false, "invalid OU simulation argument"},
      {"n nt overflows", k.get(), {0}, 1 << 30, 1, false, false, false, "problem size too large"},
      // (2^31 - 1)^2 elements is beyond 2^61; the times are not read
      {"2^61 elements", scalar.get(), {0}, 2147483647, 2147483647, false, false, false,
       "problem size too large"},
      {"repeated time", k.get(), {0, 0}, 2, 1, false, false, false,
       "t must be finite and strictly increasing with finite gaps"},
      {"decreasing", k.get(), {1, 0}, 2, 1, false, false, false,
       "t must be finite and strictly increasing with finite gaps"},
      {"NaN time", k.get(), {0, kNaN, 2}, 3, 1, false, false, false,
       "t must be finite and strictly increasing with finite gaps"},
      {"infinite first time", k.get(), {-kInf, 0}, 2, 1, false, false, false,
       "t must be finite and strictly increasing with finite gaps"},
      {"gap overflows", k.get(), {-1e308, 1e308}, 2, 1, false, false, false,
       "t must be finite and strictly increasing with finite gaps"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    set_error("earlier");
    bool ok = true;
    EXPECT_EQ(r_error_of([&] {
                ok = tessaro_ou_sim(c.model, c.null_t ? nullptr : c.t.data(), c.nt, c.m,
                                    c.null_out ? nullptr : out.data(),
                                    c.null_rng ? nullptr : g.get());
              }),
              "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(last_message(), c.msg);
    EXPECT_EQ(out, std::vector<double>(64, -99.0));
  }
}

TEST(OuSim, GeneratorFailureReportsItsText) {
  // A generator without a seed takes one from R's random numbers at its first
  // draw; with a damaged .Random.seed that draw fails, and the simulation
  // records the generator's own text.
  const TauCase tc;
  Model k = tc.make();
  SEXP sym = Rf_install(".Random.seed");
  SEXP bad = Rf_protect(Rf_allocVector(INTSXP, 4));
  INTEGER(bad)[0] = 10403;  // Mersenne-Twister, whose state is 625 integers
  for (int i = 1; i < 4; ++i) INTEGER(bad)[i] = i;
  Rf_defineVar(sym, bad, R_GlobalEnv);
  Gen unseeded(0);
  const double t[2] = {0, 1};
  std::vector<double> out(tc.n * 2);
  set_error("earlier");
  bool ok = true;
  EXPECT_EQ(r_error_of([&] { ok = tessaro_ou_sim(k.get(), t, 2, 1, out.data(), unseeded.get()); }),
            "");
  EXPECT_FALSE(ok);
  auto last = reinterpret_cast<glimmet_last_error_fn>(
      R_GetCCallable("glimmet", "glimmet_last_error"));
  ASSERT_NE(last(unseeded.get()), nullptr);
  EXPECT_EQ(last_message(), last(unseeded.get()));
  R_removeVarFromFrame(sym, R_GlobalEnv);
  Rf_unprotect(1);
}

TEST(OuSim, AllocationFailure) {
  bool ok = true;
  // 2^27 paths of one value: the numbers of one time index need 1 GiB.
  const double one = 1.0, t0 = 0.0;
  Model scalar(tessaro_ou_create(&one, &one, nullptr, 1));
  Gen g(1);
  double dummy = -99.0;
  {
    if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
    MemoryCap cap(64u << 20);
    ASSERT_TRUE(cap.ok());
    ok = tessaro_ou_sim(scalar.get(), &t0, 1, 1 << 27, &dummy, g.get());
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(last_message(), "allocation failed");
  EXPECT_EQ(dummy, -99.0);
}

TEST(OuAllocFailure, PsdFactorAssertionRaisesAfterReleasingEverything) {
  // Equal persistence times and a covariance of ones: every matrix factored
  // is singular, so psdFactor takes its semidefinite path, whose residual
  // array is the last allocation. With room for the arrays alive before it
  // and half an array more, that allocation fails: the assertion must be
  // raised only after the caller's own arrays (and a half-built record) are
  // released. Blocks above 32 MiB are always mapped on their own, never
  // served from what earlier frees left in malloc's heap.
  const int n = 2100;
  const size_t count = static_cast<size_t>(n) * n, block = count * sizeof(double);
  const std::vector<double> tau(n, 1.0), ones(count, 1.0);
  Model model(tessaro_ou_create(tau.data(), ones.data(), nullptr, n));
  ASSERT_TRUE(model) << last_message();
  const double t[2] = {0, 1};
  std::vector<double> out(2 * static_cast<size_t>(n));
  Gen g(4);
  struct Case {
    const char *what;
    int arrays_before;  // n x n arrays alive when the residual is allocated
    std::function<void()> call;
  } cases[] = {
      // cov, corr, factor of the record, the driving correlation, W and T
      {"tessaro_ou_create", 6,
       [&] { tessaro_ou_free(tessaro_ou_create(tau.data(), ones.data(), nullptr, n)); }},
      // V and L of the simulation, W and T
      {"tessaro_ou_sim", 4, [&] { tessaro_ou_sim(model.get(), t, 2, 1, out.data(), g.get()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string msg;
    bool released = false;
    {
      if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
      MemoryCap cap(c.arrays_before * block + block / 2);
      ASSERT_TRUE(cap.ok());
      if (MemoryCap::room_for(c.arrays_before + 1, block))
        GTEST_SKIP() << "earlier tests in this process left room inside the cap";
      msg = r_error_of(c.call);
      void *again = std::calloc(c.arrays_before * block, 1);
      released = again != nullptr;
      std::free(again);
    }
    EXPECT_EQ(msg.rfind("Assertion failed: ALLOC(c, n), at line ", 0), 0u) << msg;
    EXPECT_TRUE(released);
  }
}
