// Psi weights, impulse responses, theoretical autocovariances, the innovation
// covariance for a given marginal covariance, sample autocovariances and
// correlations.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tessaro.h"
#include "varma_models.h"

namespace {

using Vec = std::vector<double>;

// Copies the library's message into a string, so the result no longer depends on the library's
// buffer. A null message becomes the empty string, because building a std::string from null is
// undefined; a comparison with an expected text then simply fails.
std::string last_error() {
  const char *msg = tessaro_last_error();
  return msg ? msg : "";
}

// A holds p blocks of r x r values, B holds q of them, each block column-major and stored one
// after another. Sizes are not checked against r, p and q, so a short vector would be read past
// its end by whatever uses the model. The name is not set here.
VarmaModel model(int r, int p, int q, Vec A, Vec B, Vec Sig) {
  VarmaModel m;
  m.r = r;
  m.p = p;
  m.q = q;
  m.A = std::move(A);
  m.B = std::move(B);
  m.Sig = std::move(Sig);
  return m;
}

// Psi weights by feeding one unit shock through the VARMA recursion:
// x_t = sum A_j x_{t-j} + e_t + sum B_j e_{t-j} with e_0 = unit vector c and
// e_t = 0 otherwise gives x_i = Psi_i c, column c of Psi_i.
Vec psi_by_impulse(const VarmaModel &m, int n) {
  const int r = m.r;
  const size_t rr = m.rr();
  // Slices 0 to n make n + 1 blocks of r x r values; element (i, c) of slice t sits at t * rr + c
  // * r + i.
  Vec psi((n + 1) * rr, 0.0);
  for (int c = 0; c < r; ++c) {
    std::vector<Vec> x(n + 1, Vec(r, 0.0));
    for (int t = 0; t <= n; ++t) {
      if (t == 0) x[t][c] += 1.0;
      // The shock is nonzero only at time 0, so of the sum over B_j e_{t-j} only the term j = t
      // survives, and it equals column c of B_t. Beyond lag q the moving-average part adds
      // nothing.
      if (t >= 1 && t <= m.q)
        for (int i = 0; i < r; ++i) x[t][i] += m.B[(t - 1) * rr + c * r + i];
      // The min keeps t - j from going below 0, since the series is zero before the shock. With A
      // = 0.5 and B = 0.4 the loop gives x_0 = 1, x_1 = 0.4 + 0.5 * 1 = 0.9 and x_2 = 0.5 * 0.9 =
      // 0.45.
      for (int j = 1; j <= std::min(t, m.p); ++j)
        for (int k = 0; k < r; ++k)
          for (int i = 0; i < r; ++i) x[t][i] += m.A[(j - 1) * rr + k * r + i] * x[t - j][k];
      for (int i = 0; i < r; ++i) psi[t * rr + c * r + i] = x[t][i];
    }
  }
  return psi;
}

// Gamma_k = sum_i Psi_{i+k} Sig Psi_i' for k = 0..n, truncated after `terms`
// psi weights.
Vec acvf_by_truncated_sum(const VarmaModel &m, int n, int terms) {
  const int r = m.r;
  const size_t rr = m.rr();
  // The sum below reads slice i + k, which reaches terms + n, so the weights must run n slices
  // past the truncation point.
  const Vec psi = psi_by_impulse(m, terms + n);
  Vec S((n + 1) * rr, 0.0), tmp(rr);
  for (int i = 0; i <= terms; ++i) {
    // mat_mul_add adds to its output, so the scratch block has to be cleared for each i. S is
    // deliberately not cleared: it collects the sum over i.
    std::fill(tmp.begin(), tmp.end(), 0.0);
    mat_mul_add(r, m.Sig.data(), psi.data() + i * rr, true, tmp.data());  // Sig Psi_i'
    // Sig Psi_i' does not depend on the lag, so one product serves the n + 1 lags.
    for (int k = 0; k <= n; ++k)
      mat_mul_add(r, psi.data() + (i + k) * rr, tmp.data(), false, S.data() + k * rr);
  }
  return S;
}

// n is the highest lag, not a count, so the result has n + 1 blocks. The values mean something
// only when *ok is true; ok must not be null.
Vec acvf_of(const VarmaModel &m, int n, bool *ok) {
  Vec S((n + 1) * m.rr(), 0.0);
  *ok = tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, S.data(), n);
  return S;
}

const double kNaN = std::nan("");

}  // namespace

// ---------------------------------------------------------------- psi weights

TEST(Psi, ScalarModels) {
  struct Case {
    const char *what;
    VarmaModel m;
    int n;
    Vec expected;
  } cases[] = {
      {"AR(1) 0.5", model(1, 1, 0, {0.5}, {}, {1}), 4, {1, 0.5, 0.25, 0.125, 0.0625}},
      {"MA(1) 0.4", model(1, 0, 1, {}, {0.4}, {1}), 3, {1, 0.4, 0, 0}},
      {"ARMA(1,1)", model(1, 1, 1, {0.5}, {0.4}, {1}), 2, {1, 0.9, 0.45}},
      {"white noise", model(1, 0, 0, {}, {}, {1}), 2, {1, 0, 0}},
      {"n = 0", model(1, 1, 1, {0.5}, {0.4}, {1}), 0, {1}},
  };
  // The buffer length comes from the expected values, so each case must list exactly n + 1
  // numbers. The marker -7 makes a slice that was never written show up as a mismatch.
  for (const auto &c : cases) {
    Vec psi(c.expected.size(), -7.0);
    ASSERT_TRUE(tessaro_psi(c.m.a(), c.m.b(), c.m.p, c.m.q, 1, c.n, psi.data())) << c.what;
    for (size_t i = 0; i < psi.size(); ++i) EXPECT_DOUBLE_EQ(psi[i], c.expected[i]) << c.what;
  }
}

// Null coefficient pointers are accepted when the matching order is 0. The comparison is exact
// because the slices are an identity and zeros, with no rounding involved.
TEST(Psi, WhiteNoiseWithNullCoefficientsIsIdentityThenZero) {
  Vec psi(3 * 4, -7.0);
  ASSERT_TRUE(tessaro_psi(nullptr, nullptr, 0, 0, 2, 2, psi.data()));
  EXPECT_EQ(psi, (Vec{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Psi, MatchesUnitShocksThroughTheRecursionForEveryCatalogueModel) {
  std::vector<VarmaModel> models;
  std::string why;
  // ASSERT stops the test here if the catalogue cannot be loaded; otherwise the loop would run
  // over an empty or partial list and prove little.
  ASSERT_TRUE(catalogue_models(&models, &why)) << why;
  for (const auto &m : models) {
    const int n = 12;
    Vec psi((n + 1) * m.rr());
    ASSERT_TRUE(tessaro_psi(m.a(), m.b(), m.p, m.q, m.r, n, psi.data())) << m.name;
    EXPECT_LT(rel_diff(psi, psi_by_impulse(m, n)), 1e-13) << m.name;
  }
}

TEST(Psi, InvalidArgumentsAndSizes) {
  const double a[] = {0.5};
  // One buffer is shared by the cases and checked once after the loop, so a write by any refused
  // call is caught at the end.
  Vec out(8, -7.0);
  struct Case {
    const double *A, *B;
    int p, q, r, n;
    double *out;
    const char *msg;
  } cases[] = {
      {a, a, -1, 0, 1, 1, out.data(), "invalid argument"},
      {a, a, 0, -1, 1, 1, out.data(), "invalid argument"},
      {a, a, 1, 1, 1, -1, out.data(), "invalid argument"},
      {a, a, 1, 1, 0, 1, out.data(), "invalid argument"},
      {a, a, 1, 1, 1, 1, nullptr, "invalid argument"},
      {nullptr, a, 1, 1, 1, 1, out.data(), "invalid argument"},
      {a, nullptr, 1, 1, 1, 1, out.data(), "invalid argument"},
      // sizes whose counts overflow 32 bits are refused before anything is written
      {a, a, 1, 1, 50000, 1, out.data(), "problem size too large"},    // r^2
      {a, a, 1, 1, 1, INT_MAX, out.data(), "problem size too large"},  // n + 1
      {a, a, 1, 1, 1000, 3000, out.data(), "problem size too large"},  // (n + 1) r^2
      {a, a, 1, 1, 46341, 0, out.data(), "problem size too large"},
  };
  // The limit is 2^31 - 1 = 2147483647. 46341 is the smallest r whose square exceeds it (46341^2 =
  // 2147488281, while 46340^2 = 2147395600), and r = 1000 with n = 3000 needs 3001 * 10^6 values.
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_psi(c.A, c.B, c.p, c.q, c.r, c.n, c.out));
    EXPECT_EQ(last_error(), c.msg) << "p=" << c.p << " q=" << c.q << " r=" << c.r << " n=" << c.n;
  }
  EXPECT_EQ(out, Vec(8, -7.0));
}

// ---------------------------------------------------------- impulse responses

TEST(Irf, FirstSliceIsTheFactorOfSig) {
  // Factors are column-major. For Sig = [4 2; 2 3] the first column is 4 / 2 = 2 and 2 / 2 = 1,
  // and the last entry is sqrt(3 - 1^2) = sqrt(2). The matrix of ones has rank one, so its second
  // column is zero.
  struct Case {
    Vec Sig, L0;
  } cases[] = {
      {{4, 2, 2, 3}, {2, 1, 0, std::sqrt(2.0)}},  // Cholesky factor
      {{1, 1, 1, 1}, {1, 1, 0, 0}},               // singular: pivoted, not triangular
  };
  for (const auto &c : cases) {
    Vec out(4, -7.0);
    // With p = q = 0 and n = 0 the sole slice is Psi_0 times the factor, and Psi_0 is the
    // identity, so the output is the factor itself.
    ASSERT_TRUE(tessaro_irf(nullptr, nullptr, c.Sig.data(), 0, 0, 2, 0, out.data()));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.L0[i], 1e-15);
  }
}

TEST(Irf, SlicesArePsiTimesTheFactor) {
  // Sig = L L' with L = [2 0; 1 3]; a singular Sig = v v' takes the other path.
  const VarmaModel m = model(2, 2, 1, {0.5, 0.1, -0.2, 0.3, 0.1, 0.0, 0.05, -0.1},
                             {0.4, 0.2, 0.0, -0.3}, {4, 2, 2, 10});
  // Column-major L: its products give 2 * 2 = 4, 2 * 1 = 2 and 1 * 1 + 3 * 3 = 10, the entries of
  // Sig above. The Cholesky factor with a positive diagonal is unique, so the slices can be
  // compared directly.
  const Vec L = {2, 1, 0, 3};
  const int n = 6;
  const Vec psi = psi_by_impulse(m, n);
  Vec out((n + 1) * 4);
  ASSERT_TRUE(tessaro_irf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, n, out.data()));
  Vec expected((n + 1) * 4, 0.0);
  for (int i = 0; i <= n; ++i)
    mat_mul_add(2, psi.data() + 4 * i, L.data(), false, expected.data() + 4 * i);
  EXPECT_LT(rel_diff(out, expected), 1e-14);

  // Singular Sig = v v', v = (1, -2): every slice is Psi_i times a factor F
  // with F F' = Sig, so (slice)(slice)' = Psi_i Sig Psi_i'.
  const Vec singular = {1, -2, -2, 4};
  ASSERT_TRUE(tessaro_irf(m.a(), m.b(), singular.data(), m.p, m.q, m.r, n, out.data()));
  // A factor of a singular matrix is not unique: F times any orthogonal matrix has the same F F'.
  // Comparing slice times its transpose removes that freedom, so the test does not depend on the
  // pivot order or on signs.
  for (int i = 0; i <= n; ++i) {
    // Each iteration needs fresh zero blocks, because mat_mul_add accumulates into its output.
    Vec got(4, 0.0), want(4, 0.0), tmp(4, 0.0);
    mat_mul_add(2, out.data() + 4 * i, out.data() + 4 * i, true, got.data());
    mat_mul_add(2, psi.data() + 4 * i, singular.data(), false, tmp.data());
    mat_mul_add(2, tmp.data(), psi.data() + 4 * i, true, want.data());
    EXPECT_LT(rel_diff(got, want), 1e-14) << "slice " << i;
  }
}

TEST(Irf, Failures) {
  // The determinant is 1 - 4 = -3 and the eigenvalues are 3 and -1, so no real factor exists.
  const Vec indefinite = {1, 2, 2, 1};
  const Vec sig = {1, 0, 0, 1};
  Vec out(8);
  EXPECT_FALSE(tessaro_irf(nullptr, nullptr, indefinite.data(), 0, 0, 2, 1, out.data()));
  EXPECT_EQ(last_error(), "matrix is not positive semidefinite");
  EXPECT_FALSE(tessaro_irf(nullptr, nullptr, nullptr, 0, 0, 2, 1, out.data()));
  EXPECT_EQ(last_error(), "invalid argument");
  EXPECT_FALSE(tessaro_irf(nullptr, nullptr, sig.data(), 0, 0, 2, 1, nullptr));
  EXPECT_EQ(last_error(), "invalid argument");
  // The order p = 1 makes the null A an error; the same null pointer is valid in the calls above
  // with p = 0.
  EXPECT_FALSE(tessaro_irf(nullptr, nullptr, sig.data(), 1, 0, 2, 1, out.data()));
  EXPECT_EQ(last_error(), "invalid argument");
  EXPECT_FALSE(tessaro_irf(nullptr, nullptr, sig.data(), 0, 0, 50000, 1, out.data()));
  EXPECT_EQ(last_error(), "problem size too large");
}

// ------------------------------------------------- theoretical autocovariance

TEST(Acvf, ScalarModels) {
  // Expected values follow from the closed forms. For ARMA(1,1) with 0.5 and 0.4, gamma_0 = (1 + 2
  // * 0.5 * 0.4 + 0.16) / (1 - 0.25) = 2.08, gamma_1 = 0.5 * 2.08 + 0.4 = 1.44, and each later lag
  // is half the one before.
  struct Case {
    const char *what;
    VarmaModel m;
    Vec expected;
  } cases[] = {
      {"AR(1)", model(1, 1, 0, {0.5}, {}, {1}), {4.0 / 3, 2.0 / 3, 1.0 / 3, 1.0 / 6}},
      {"ARMA(1,1)", model(1, 1, 1, {0.5}, {0.4}, {1}), {2.08, 1.44, 0.72}},
      {"MA(1)", model(1, 0, 1, {}, {0.4}, {1}), {1.16, 0.4, 0, 0}},
      {"AR(1) 0.9", model(1, 1, 0, {0.9}, {}, {1}), {1 / 0.19}},
      // AR(2): gamma_0 = (1 - a2) / ((1 + a2) ((1 - a2)^2 - a1^2)), gamma_1 = a1 gamma_0 / (1 - a2)
      {"AR(2)", model(1, 2, 0, {0.5, 0.2}, {}, {1}), {0.8 / (1.2 * 0.39), 0.5 / (1.2 * 0.39)}},
  };
  for (const auto &c : cases) {
    bool ok = false;
    // The number of expected values sets the highest lag, so a case with one value asks for lag 0
    // alone.
    const Vec S = acvf_of(c.m, static_cast<int>(c.expected.size()) - 1, &ok);
    ASSERT_TRUE(ok) << c.what << ": " << last_error();
    for (size_t k = 0; k < S.size(); ++k)
      EXPECT_NEAR(S[k], c.expected[k], 1e-14) << c.what << " lag " << k;
  }
}

TEST(Acvf, FewerLagsThanTheOrderWritesOnlyThoseLags) {
  // p = 2, n = 0: Gamma_1 and Gamma_2 are computed aside and dropped.
  const VarmaModel m = model(1, 2, 0, {0.5, 0.2}, {}, {1});
  // The two extra elements act as guards: a call with n = 0 may write one value, and writing the
  // further lags it needs internally would overwrite the markers.
  Vec S = {-7.0, -7.0, -7.0};
  ASSERT_TRUE(tessaro_acvf(m.a(), nullptr, m.Sig.data(), 2, 0, 1, S.data(), 0));
  EXPECT_NEAR(S[0], 0.8 / (1.2 * 0.39), 1e-14);
  EXPECT_EQ(S[1], -7.0);
  EXPECT_EQ(S[2], -7.0);
}

TEST(Acvf, WhiteNoiseIsSigThenZero) {
  const Vec sig = {2, 1, 1, 3};
  Vec S(12, -7.0);
  ASSERT_TRUE(tessaro_acvf(nullptr, nullptr, sig.data(), 0, 0, 2, S.data(), 2));
  EXPECT_EQ(S, (Vec{2, 1, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Gamma_k against sum_i Psi_{i+k} Sig Psi_i' with psi weights from unit shocks:
// every catalogue model (Yule-Walker route, r <= 7), and generated models on
// both sides of the solver switch (Lyapunov from r = 16 for p = 1, q = 0; from
// r = 13 for p = 2, q = 1; from r = 9 for p = 3, q = 0).
TEST(Acvf, MatchesTruncatedMovingAverageSums) {
  std::vector<VarmaModel> models;
  std::string why;
  ASSERT_TRUE(catalogue_models(&models, &why)) << why;
  // The first three arguments are p, q and r. Sizes 15 and 16 straddle the solver switch for p =
  // 1, q = 0, while 13 and 9 are the first sizes on the Lyapunov side for their orders. If the
  // switch points move, these sizes must move with them to keep both routes covered.
  models.push_back(generated_model(1, 0, 15, 0.8));
  models.push_back(generated_model(1, 0, 16, 0.8));
  models.push_back(generated_model(2, 1, 13, 0.7));
  models.push_back(generated_model(3, 0, 9, 0.7));
  const int n = 12;
  for (const auto &m : models) {
    bool ok = false;
    const Vec S = acvf_of(m, n, &ok);
    ASSERT_TRUE(ok) << m.name << ": " << last_error();
    // The radius is at most 0.98 (largeARMA): 0.98^3000 ~ 1e-26.
    const int terms = m.r > 7 ? 400 : 3000;
    EXPECT_LT(rel_diff(S, acvf_by_truncated_sum(m, n, terms)), 1e-10) << m.name;
  }
}

TEST(Acvf, Failures) {
  // A coefficient of 1 leaves no finite variance, since gamma_0 = 1 / (1 - a^2) divides by zero,
  // so the model must be refused as nonstationary.
  const Vec one = {1.0}, unit_root = {1.0}, nan_coef = {kNaN}, a = {0.5};
  Vec S(4);
  struct Case {
    const char *what;
    const double *A, *B, *Sig;
    int p, q, r;
    double *S;
    int n;
    const char *msg;
  } cases[] = {
      {"unit root", unit_root.data(), nullptr, one.data(), 1, 0, 1, S.data(), 2,
       "nonstationary model"},
      {"NaN in A", nan_coef.data(), nullptr, one.data(), 1, 0, 1, S.data(), 2, "invalid argument"},
      {"null A", nullptr, nullptr, one.data(), 1, 0, 1, S.data(), 2, "invalid argument"},
      {"null B", a.data(), nullptr, one.data(), 1, 1, 1, S.data(), 2, "invalid argument"},
      {"null Sig", a.data(), nullptr, nullptr, 1, 0, 1, S.data(), 2, "invalid argument"},
      {"null S", a.data(), nullptr, one.data(), 1, 0, 1, nullptr, 2, "invalid argument"},
      {"n = -1", a.data(), nullptr, one.data(), 1, 0, 1, S.data(), -1, "invalid argument"},
      {"q < 0", a.data(), nullptr, one.data(), 1, -1, 1, S.data(), 2, "invalid argument"},
      {"r = 0", a.data(), nullptr, one.data(), 1, 0, 0, S.data(), 2, "invalid argument"},
      // Counts that would overflow 32 bits, refused before the solver runs
      // (nothing is read from the one-element arrays).
      {"r^2", a.data(), nullptr, one.data(), 0, 0, 46341, S.data(), 0, "problem size too large"},
      {"n + 1", a.data(), nullptr, one.data(), 0, 0, 1, S.data(), INT_MAX,
       "problem size too large"},
      {"(n + 1) r^2", a.data(), nullptr, one.data(), 0, 0, 1000, S.data(), 3000,
       "problem size too large"},
      {"(p + 1) r^2", a.data(), nullptr, one.data(), 3000, 0, 1000, S.data(), 0,
       "problem size too large"},
      {"(q + 1) r^2", a.data(), a.data(), one.data(), 0, 3000, 1000, S.data(), 0,
       "problem size too large"},
      // Yule-Walker route (p = 1, q = 2 at any r): r^4 overflows from r = 216
      {"r^4", a.data(), a.data(), one.data(), 1, 2, 216, S.data(), 0, "problem size too large"},
      // r = 1 never takes the Lyapunov route: N = p, N^2 overflows
      {"N^2", a.data(), nullptr, one.data(), 46341, 0, 1, S.data(), 0, "problem size too large"},
      // Lyapunov route (p >= 7, r >= 12): n_s = r (p + 2) = 48024, n_s^2 overflows
      {"n_s^2", a.data(), nullptr, one.data(), 4000, 0, 12, S.data(), 0, "problem size too large"},
  };
  // The size cases aim at one product each. In the r^4 case r = 216 is the first failing size:
  // 216^4 = 2176782336 is above 2147483647, while 215^4 = 2136750625 still fits. The message is
  // compared as well, so a refusal for the wrong reason also fails.
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_acvf(c.A, c.B, c.Sig, c.p, c.q, c.r, c.S, c.n)) << c.what;
    EXPECT_EQ(last_error(), c.msg) << c.what;
  }
}

// ------------------------------------------------------- innovation covariance

namespace {

// The model's own Sig is not passed on; Gamma0 is the covariance input. That is why callers may
// build the model with a dummy Sig, even one too short for r x r.
Vec cov2sig_of(const VarmaModel &m, const Vec &Gamma0, bool *ok) {
  Vec Sig(m.rr(), -7.0);
  *ok = tessaro_cov2sig(m.a(), m.b(), Gamma0.data(), m.p, m.q, m.r, Sig.data());
  return Sig;
}

}  // namespace

TEST(Cov2sig, ScalarModels) {
  // For the AR(1) cases sig = gamma_0 * (1 - 0.25), so 4/3 gives 1 and 400/3 gives 100. For the
  // MA(1) case sig = 1.16 / (1 + 0.4^2) = 1.
  struct Case {
    VarmaModel m;
    double gamma0, sig;
  } cases[] = {
      {model(1, 1, 0, {0.5}, {}, {0}), 4.0 / 3, 1.0},
      {model(1, 1, 0, {0.5}, {}, {0}), 400.0 / 3, 100.0},  // scaled by 2^3
      {model(1, 0, 1, {}, {0.4}, {0}), 1.16, 1.0},
      {model(1, 0, 0, {}, {}, {0}), 2.5, 2.5},
  };
  for (const auto &c : cases) {
    bool ok = false;
    const Vec Sig = cov2sig_of(c.m, {c.gamma0}, &ok);
    ASSERT_TRUE(ok) << last_error();
    // Multiplying by the expected value makes the tolerance relative: 1e-11 for the answer 100,
    // 1e-13 for the answer 1.
    EXPECT_NEAR(Sig[0], c.sig, 1e-13 * c.sig);
  }
}

// The marginal covariance of a model gives back its innovation covariance.
TEST(Cov2sig, InvertsTheAutocovarianceForEveryCatalogueModel) {
  std::vector<VarmaModel> models;
  std::string why;
  ASSERT_TRUE(catalogue_models(&models, &why)) << why;
  models.push_back(generated_model(2, 1, 5, 0.9));
  models.push_back(generated_model(1, 0, 16, 0.8));
  for (const auto &m : models) {
    bool ok = false;
    // Lag 0 alone is requested, since the marginal covariance is the whole input of the inverse
    // problem.
    const Vec S = acvf_of(m, 0, &ok);
    ASSERT_TRUE(ok) << m.name;
    const Vec Sig = cov2sig_of(m, S, &ok);
    ASSERT_TRUE(ok) << m.name << ": " << last_error();
    // The round trip goes through two solves, whose errors add up, so the bound is wider than for
    // a single direct computation.
    EXPECT_LT(rel_diff(Sig, m.Sig), 1e-9) << m.name;
    // Symmetry is tested with exact equality: the two halves must hold identical values, not
    // merely close ones.
    for (int j = 0; j < m.r; ++j)
      for (int i = 0; i < m.r; ++i) EXPECT_EQ(Sig[i + j * m.r], Sig[j + i * m.r]) << m.name;
  }
}

// Series rescaled by powers of two far apart (D = diag(2^500, 2^-480, 2^7)):
// the answer for D Gamma0 D and D A D^-1 is D Sig D to full relative accuracy.
TEST(Cov2sig, PowerOfTwoScalingIsExact) {
  const VarmaModel m = generated_model(2, 1, 3, 0.8);
  bool ok = false;
  const Vec G0 = acvf_of(m, 0, &ok);
  ASSERT_TRUE(ok);
  const Vec Sig = cov2sig_of(m, G0, &ok);
  ASSERT_TRUE(ok) << last_error();

  // Exponents are chosen so that the products stay inside the range of a double: covariance
  // entries are scaled by between 2^-960 and 2^1000, coefficients by between 2^-980 and 2^980.
  // Larger gaps would overflow, or underflow and lose bits.
  const int e[] = {500, -480, 7};
  VarmaModel scaled = m;
  Vec G0s(9);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // Entry (i, j) of D Gamma0 D gains the factor 2^(e_i + e_j), while in D A D^-1 it gains
      // 2^(e_i - e_j). For i = 0, j = 1 that is 2^20 against 2^980. ldexp changes just the
      // exponent, so the inputs carry no rounding error of their own.
      G0s[i + 3 * j] = std::ldexp(G0[i + 3 * j], e[i] + e[j]);
      for (int k = 0; k < m.p; ++k)
        scaled.A[9 * k + i + 3 * j] = std::ldexp(m.A[9 * k + i + 3 * j], e[i] - e[j]);
      for (int k = 0; k < m.q; ++k)
        scaled.B[9 * k + i + 3 * j] = std::ldexp(m.B[9 * k + i + 3 * j], e[i] - e[j]);
    }
  const Vec Sigs = cov2sig_of(scaled, G0s, &ok);
  ASSERT_TRUE(ok) << last_error();
  Vec unscaled(9);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) unscaled[i + 3 * j] = std::ldexp(Sigs[i + 3 * j], -e[i] - e[j]);
  // The reference is the solution of the unscaled problem, not m.Sig, so the solver's ordinary
  // error largely drops out and what remains is the effect of scaling. Undoing the scaling first
  // matters, as otherwise the largest entry would hide errors in the small ones.
  EXPECT_LT(rel_diff(unscaled, Sig), 1e-12);
}

TEST(Cov2sig, SemidefiniteTargets) {
  const VarmaModel white = model(2, 0, 0, {}, {}, {0, 0, 0, 0});
  // A rank-one target: the solution is replaced by its reconstruction.
  bool ok = false;
  // With p = q = 0 the innovation covariance equals the target, so the expected answer is the
  // input itself, here of rank one.
  Vec Sig = cov2sig_of(white, {1, 1, 1, 1}, &ok);
  ASSERT_TRUE(ok) << last_error();
  EXPECT_EQ(Sig, (Vec{1, 1, 1, 1}));
  // A series of variance 0 that is uncorrelated with the rest is kept (e = 0).
  Sig = cov2sig_of(white, {0, 0, 0, 1}, &ok);
  ASSERT_TRUE(ok) << last_error();
  EXPECT_EQ(Sig, (Vec{0, 0, 0, 1}));
}

TEST(Cov2sig, OnlyTheLowerTriangleIsRead) {
  const VarmaModel m = model(2, 1, 0, {0.5, 0.1, 0.0, 0.3}, {}, {0});
  bool ok = false;
  const Vec full = cov2sig_of(m, {2, 0.5, 0.5, 1}, &ok);
  ASSERT_TRUE(ok);
  // In column-major order index 2 is row 0, column 1, the one element above the diagonal. Had it
  // entered the arithmetic, NaN would spread into the result, and the equality below would fail
  // because NaN never equals anything.
  const Vec lower = cov2sig_of(m, {2, 0.5, kNaN, 1}, &ok);
  ASSERT_TRUE(ok) << last_error();
  EXPECT_EQ(full, lower);
}

TEST(Cov2sig, Failures) {
  const Vec a = {0.5}, one = {1.0}, nan1 = {kNaN}, diag2 = {1, 0, 0, 1};
  // Used with the target [1 0.9; 0.9 1], which is itself positive definite. The solution Gamma0 -
  // A Gamma0 A' is [0.19 0.9; 0.9 1], with determinant 0.19 - 0.81 = -0.62, so the failure appears
  // only after the equations are solved.
  const Vec a2 = {0.9, 0, 0, 0};
  struct Case {
    const char *what;
    const double *A, *B;
    Vec G0;
    int p, q, r;
    const char *msg;
  } cases[] = {
      {"negative variance",
       nullptr,
       nullptr,
       {-1},
       0,
       0,
       1,
       "covariance is not positive semidefinite: negative marginal variance"},
      {"zero-variance row",
       nullptr,
       nullptr,
       {0, 0.5, 0.5, 1},
       0,
       0,
       2,
       "covariance is not positive semidefinite: nonzero zero-variance row"},
      {"indefinite target",
       nullptr,
       nullptr,
       {1, 2, 2, 1},
       0,
       0,
       2,
       "matrix is not positive semidefinite"},
      {"indefinite solution",
       a2.data(),
       nullptr,
       {1, 0.9, 0.9, 1},
       1,
       0,
       2,
       "matrix is not positive semidefinite"},
      {"scale range",
       nullptr,
       nullptr,
       {1e300, 1e-300, 1e-300, 1e300},
       0,
       0,
       2,
       "covariance scale range is too large"},
      {"NaN lower triangle", nullptr, nullptr, {1, kNaN, 0, 1}, 0, 0, 2, "nonfinite covariance"},
      {"NaN in A", nan1.data(), nullptr, {1}, 1, 0, 1, "scaled coefficient is not representable"},
      {"NaN in B", nullptr, nan1.data(), {1}, 0, 1, 1, "nonfinite coefficient"},
      {"unit root", one.data(), nullptr, {1}, 1, 0, 1, "nonstationary model"},
      {"null A", nullptr, nullptr, {1}, 1, 0, 1, "invalid argument"},
      {"null B", nullptr, nullptr, {1}, 0, 1, 1, "invalid argument"},
      {"negative order", a.data(), nullptr, {1}, -1, 0, 1, "invalid argument"},
      {"r = 0", a.data(), nullptr, {1}, 1, 0, 0, "invalid argument"},
      {"r^2", nullptr, nullptr, {1}, 0, 0, 46341, "problem size too large"},
      {"p + 1", a.data(), nullptr, {1}, INT_MAX, 0, 1, "problem size too large"},
      {"r^4", a.data(), nullptr, {1}, 1, 0, 216, "problem size too large"},
      {"N^2 (p = 0)", nullptr, nullptr, {1}, 0, 0, 305, "problem size too large"},
  };
  for (const auto &c : cases) {
    // A fresh marked buffer for each case checks that a refused call leaves the output alone,
    // including when the solution itself is found to be indefinite. Four values suffice because
    // the cases with r above 2 are refused for size.
    Vec Sig(4, -7.0);
    EXPECT_FALSE(tessaro_cov2sig(c.A, c.B, c.G0.data(), c.p, c.q, c.r, Sig.data())) << c.what;
    EXPECT_EQ(last_error(), c.msg) << c.what;
    EXPECT_EQ(Sig, Vec(4, -7.0)) << c.what << ": Sig written on failure";
  }
  Vec Sig(1);
  // Null Gamma0 and null output are tested apart from the table, whose cases hold the covariance
  // in a vector and share a valid output buffer.
  EXPECT_FALSE(tessaro_cov2sig(a.data(), nullptr, nullptr, 1, 0, 1, Sig.data()));
  EXPECT_EQ(last_error(), "invalid argument");
  EXPECT_FALSE(tessaro_cov2sig(a.data(), nullptr, diag2.data(), 1, 0, 1, nullptr));
  EXPECT_EQ(last_error(), "invalid argument");
}

// --------------------------------------------------- sample autocovariances

namespace {

// Direct sums over a series given as x(i, t).
template <typename At>
Vec autocov_direct(int r, int n, int K, bool by_n, At x) {
  // K must be below n: at k = n the unbiased divisor n - k would be 0.
  Vec mean(r, 0.0), S((K + 1) * r * r, 0.0);
  // The mean is taken over the full series once and used for both factors at each lag, rather than
  // recomputed for the overlapping parts.
  for (int i = 0; i < r; ++i) {
    for (int t = 0; t < n; ++t) mean[i] += x(i, t);
    mean[i] /= n;
  }
  for (int k = 0; k <= K; ++k)
    for (int j = 0; j < r; ++j)
      for (int i = 0; i < r; ++i) {
        double s = 0.0;
        // Row i belongs to the later time t + k and column j to the earlier time t, so blocks at
        // positive lags are generally not symmetric, and swapping the indices would give the
        // transpose.
        for (int t = 0; t + k < n; ++t) s += (x(i, t + k) - mean[i]) * (x(j, t) - mean[j]);
        S[k * r * r + j * r + i] = s / (by_n ? n : n - k);
      }
  return S;
}

}  // namespace

TEST(Autocov, FourValues) {
  // The deviations from the mean 2.5 are -1.5, -0.5, 0.5 and 1.5. At lag 1 the products sum to
  // 0.75 - 0.25 + 0.75 = 1.25, divided by 4 or by 3; at lag 2 they sum to -1.5, giving -0.375 or
  // -0.75.
  const double x[] = {1, 2, 3, 4};
  struct Case {
    const char *type;
    Vec expected;
  } cases[] = {
      {"M", {1.25, 0.3125, -0.375}},
      {"mean", {1.25, 0.3125, -0.375}},
      {"C", {1.25, 1.25 / 3, -0.75}},
      {"corrected", {1.25, 1.25 / 3, -0.75}},
  };
  for (const auto &c : cases)
    for (const char *layout : {"N", "t"}) {
      // For a single series both layouts describe the same memory, so one array serves both; the
      // lowercase "t" also checks that case does not matter.
      Vec S(3, -7.0);
      ASSERT_TRUE(tessaro_autocov(layout, c.type, 1, 4, x, 2, S.data())) << c.type;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(S[k], c.expected[k], 1e-15) << c.type << " lag " << k;
    }
}

// Series counts on both sides of the small-dimension kernel, odd and even
// lengths, series longer than one block of time steps with lags inside one
// block and reaching across several, both layouts and divisors, against
// direct sums.
TEST(Autocov, MatchesDirectSums) {
  struct Shape {
    int n, K;
  };
  const Shape shapes[] = {{9, 6}, {10, 9}, {257, 6}, {5001, 6}, {5001, 3500}};
  // Series counts above 3 skip the shapes with n = 5001, so the long lags are covered for r = 1, 2
  // and 3 alone.
  for (int r : {1, 2, 3, 4, 5, 7}) {
    for (const Shape &sh : shapes) {
      const int n = sh.n, K = sh.K;
      if (r > 3 && n > 1000) continue;  // the direct sums are quadratic
      Vec X(r * n);                     // layout N: value (i, t) at t r + i
      for (int t = 0; t < n; ++t)
        for (int i = 0; i < r; ++i) X[t * r + i] = std::sin(0.7 * t + 1.3 * i * i) + 0.1 * i + 3.0;
      // Layout T keeps each series contiguous: value (i, t) sits at i n + t. It holds the same
      // numbers as X, so one set of direct sums is the reference for both calls.
      Vec XT(r * n);
      for (int t = 0; t < n; ++t)
        for (int i = 0; i < r; ++i) XT[i * n + t] = X[t * r + i];
      for (bool by_n : {true, false}) {
        const Vec expected =
            autocov_direct(r, n, K, by_n, [&](int i, int t) { return X[t * r + i]; });
        Vec SN((K + 1) * r * r), ST((K + 1) * r * r);
        ASSERT_TRUE(tessaro_autocov("N", by_n ? "M" : "C", r, n, X.data(), K, SN.data()));
        ASSERT_TRUE(tessaro_autocov("T", by_n ? "M" : "C", r, n, XT.data(), K, ST.data()));
        EXPECT_LT(rel_diff(SN, expected), 1e-12) << "r=" << r << " n=" << n << " K=" << K;
        EXPECT_LT(rel_diff(ST, expected), 1e-12) << "r=" << r << " n=" << n << " K=" << K;
      }
    }
  }
}

TEST(Autocov, LargestLagIsOneLessThanTheLength) {
  const double x[] = {1, 2, 3, 4};
  // Five elements leave room for lags 0 to 4, so the second call, with K = 4, is refused because
  // of the lag and not saved by a short buffer.
  Vec S(5);
  ASSERT_TRUE(tessaro_autocov("N", "C", 1, 4, x, 3, S.data()));
  // At lag 3 the one remaining pair is the last and the first value, (4 - 2.5) * (1 - 2.5) =
  // -2.25, and the divisor is 4 - 3 = 1.
  EXPECT_DOUBLE_EQ(S[3], -1.5 * 1.5);  // one product term, divisor 1
  EXPECT_FALSE(tessaro_autocov("N", "C", 1, 4, x, 4, S.data()));
  EXPECT_EQ(last_error(), "invalid argument");
}

TEST(Autocov, Failures) {
  const double x[] = {1, 2, 3, 4};
  Vec S(4);
  struct Case {
    const char *layout, *type;
    int r, n;
    const double *X;
    int K;
    double *S;
    const char *msg;
  } cases[] = {
      {"N", "X", 1, 4, x, 1, S.data(), "invalid argument"},
      {"N", "", 1, 4, x, 1, S.data(), "invalid argument"},
      {"Q", "M", 1, 4, x, 1, S.data(), "invalid argument"},
      {nullptr, "M", 1, 4, x, 1, S.data(), "invalid argument"},
      {"N", nullptr, 1, 4, x, 1, S.data(), "invalid argument"},
      {"N", "M", 1, 4, nullptr, 1, S.data(), "invalid argument"},
      {"N", "M", 1, 4, x, 1, nullptr, "invalid argument"},
      {"N", "M", 0, 4, x, 1, S.data(), "invalid argument"},
      {"N", "M", 1, 0, x, 0, S.data(), "invalid argument"},
      {"N", "M", 1, 4, x, -1, S.data(), "invalid argument"},
      // refused before the data are read
      {"N", "M", 50000, 50000, x, 1, S.data(), "problem size too large"},      // r n
      {"N", "M", 1000, 2000000, x, 2500, S.data(), "problem size too large"},  // r^2 (K + 1)
      {"N", "M", 46341, 2, x, 0, S.data(), "problem size too large"},          // r^2
  };
  // In the size cases earlier products still fit: 1000 * 2000000 = 2 * 10^9 is below the 32-bit
  // limit, so that case is refused for 2501 * 10^6. The failure text replaces null strings before
  // printing, since streaming a null char pointer is undefined.
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_autocov(c.layout, c.type, c.r, c.n, c.X, c.K, c.S));
    EXPECT_EQ(last_error(), c.msg)
        << (c.layout ? c.layout : "null") << " " << (c.type ? c.type : "null") << " r=" << c.r
        << " n=" << c.n << " K=" << c.K;
  }
}

// ---------------------------------------------------------------- correlation

TEST(Cov2corr, DividesByTheLagZeroStandardDeviations) {
  // Two blocks, lag 0 then lag 1. The standard deviations are 2 and 3, both from lag 0, so the
  // off-diagonal 2 becomes 2 / (2 * 3) = 1/3. At lag 1 the diagonal gives 2 / 4 = 0.5 and 3 / 9 =
  // 1/3, not 1.
  const Vec S = {4, 2, 2, 9, 2, 0, 0, 3};
  Vec R(8);
  ASSERT_TRUE(tessaro_cov2corr(S.data(), 2, 1, R.data()));
  const Vec expected = {1, 1.0 / 3, 1.0 / 3, 1, 0.5, 0, 0, 1.0 / 3};
  // Doubles just below 1 are about 1.1e-16 apart, so this bound demands exact ones, while values
  // near 1/3 may differ in the last place.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(R[i], expected[i], 1e-16);
}

TEST(Cov2corr, LagZeroDiagonalIsExactlyOne) {
  // 3 / sqrt(3) / sqrt(3) and the like are not 1 in floating point.
  const Vec S = {3, 0.1, 0.1, 0.1, 7, 0.2, 0.1, 0.2, 11};
  Vec R(9);
  ASSERT_TRUE(tessaro_cov2corr(S.data(), 3, 0, R.data()));
  // Index i * 4 steps along the diagonal of a 3 x 3 block: 0, 4 and 8.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(R[i * 4], 1.0);
}

TEST(Cov2corr, Failures) {
  const Vec zero_var = {0, 0, 0, 1, 1, 1, 1, 1};
  // The zero variance at lag 0 is present here too, so the expected message shows that the
  // finiteness check covers the later lags before any variance is judged.
  const Vec nan_lag1 = {0, 0, 0, 1, kNaN, 1, 1, 1};  // NaN is reported before the variance
  Vec R(8);
  struct Case {
    const double *S;
    int r, K;
    double *R;
    const char *msg;
  } cases[] = {
      {zero_var.data(), 2, 1, R.data(), "nonpositive variance"},
      {nan_lag1.data(), 2, 1, R.data(), "nonfinite covariance"},
      {nullptr, 2, 1, R.data(), "invalid argument"},
      {zero_var.data(), 2, 1, nullptr, "invalid argument"},
      {zero_var.data(), 0, 1, R.data(), "invalid argument"},
      {zero_var.data(), 2, -1, R.data(), "invalid argument"},
      {zero_var.data(), 2, INT_MAX, R.data(), "problem size too large"},
      {zero_var.data(), 46341, 0, R.data(), "problem size too large"},
      {zero_var.data(), 1000, 3000, R.data(), "problem size too large"},
  };
  // K = INT_MAX overflows in K + 1 itself, r = 46341 in r^2, and r = 1000 with K = 3000 in the
  // full count of 3001 * 10^6. The input arrays hold just 8 values, so these calls must be refused
  // before reading them.
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_cov2corr(c.S, c.r, c.K, c.R));
    EXPECT_EQ(last_error(), c.msg) << "r=" << c.r << " K=" << c.K;
  }
}
