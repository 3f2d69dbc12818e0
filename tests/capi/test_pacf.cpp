// Partial autocorrelation matrices from autocovariances (tessaro_pacf):
// closed forms of AR(1), MA(1) and VAR(1) processes, the Yule-Walker
// equations solved directly in long double, and the failures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "dense_oracle.h"
#include "tessaro.h"
#include "varma_models.h"

namespace {

using Vec = std::vector<double>;

std::string last_error() {
  const char *msg = tessaro_last_error();
  return msg ? msg : "";
}

// Autocovariances Gamma_k = A^k Gamma_0 (k = 0..K) of the VAR(1) model
// x_t = A x_{t-1} + e_t whose stationary covariance is Gamma_0 (its
// innovation covariance is Gamma_0 - A Gamma_0 A').
Vec var1_acvf(int r, const Vec &A, const Vec &G0, int K) {
  const size_t rr = static_cast<size_t>(r) * r;
  Vec S((K + 1) * rr, 0.0);
  std::copy(G0.begin(), G0.end(), S.begin());
  for (int k = 1; k <= K; ++k) mat_mul_add(r, A.data(), S.data() + (k - 1) * rr, false, S.data() + k * rr);
  return S;
}

// The stationary covariance sum_i A^i Sig A^i' of a VAR(1), summed until the
// terms vanish (the spectral radius of A is well below 1 where it is used).
Vec var1_gamma0(int r, const Vec &A, const Vec &Sig) {
  const size_t rr = static_cast<size_t>(r) * r;
  Vec G(Sig), term(Sig);
  for (int i = 0; i < 400; ++i) {
    Vec t1(rr, 0.0), t2(rr, 0.0);
    mat_mul_add(r, A.data(), term.data(), false, t1.data());
    mat_mul_add(r, t1.data(), A.data(), true, t2.data());
    term = t2;
    for (size_t e = 0; e < rr; ++e) G[e] += term[e];
  }
  return G;
}

// Phi_kk for k = 1..K from the Yule-Walker equations written as one
// block-Toeplitz system [Gamma_1 .. Gamma_k] = [Phi_k1 .. Phi_kk] T with
// T(i, j) = Gamma_{j-i} (Gamma_{-m} = Gamma_m'), solved in long double.
Vec pacf_by_yule_walker(int r, const Vec &S, int K) {
  const size_t rr = static_cast<size_t>(r) * r;
  Vec out(K * rr, 0.0);
  auto gam = [&](int m, int a, int b) {
    return m >= 0 ? S[m * rr + b * r + a] : S[-m * rr + a * r + b];
  };
  for (int k = 1; k <= K; ++k) {
    const int n = r * k;
    oracle::Mat T(static_cast<size_t>(n) * n);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j)
        for (int a = 0; a < r; ++a)
          for (int b = 0; b < r; ++b) T[(i * r + a) + (j * r + b) * n] = gam(j - i, a, b);
    const oracle::Mat Ti = oracle::inverse(n, T);
    // last block column of rhs T^-1: rows a, columns (k - 1) r + b
    for (int a = 0; a < r; ++a)
      for (int b = 0; b < r; ++b) {
        long double s = 0.0L;
        for (int l = 0; l < n; ++l) s += gam(l / r + 1, a, l % r) * Ti[l + ((k - 1) * r + b) * n];
        out[(k - 1) * rr + b * r + a] = static_cast<double>(s);
      }
  }
  return out;
}

}  // namespace

TEST(Pacf, ScalarClosedForms) {
  // AR(1) with phi = 0.6, unit innovation variance: Phi_11 = phi, zero beyond;
  // V_0 = 1 / (1 - phi^2), V_k = 1.
  const double phi = 0.6;
  Vec S(6);
  for (int k = 0; k <= 5; ++k) S[k] = std::pow(phi, k) / (1 - phi * phi);
  Vec P(5, -7.0), V(6, -7.0);
  ASSERT_TRUE(tessaro_pacf(S.data(), 1, 5, P.data(), V.data())) << last_error();
  EXPECT_NEAR(P[0], phi, 1e-15);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(P[k], 0.0, 1e-15) << "lag " << k + 1;
  EXPECT_DOUBLE_EQ(V[0], S[0]);
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(V[k], 1.0, 1e-15);

  // MA(1) with theta = 0.5: Phi_kk = -(-theta)^k (1 - theta^2) / (1 - theta^(2k + 2)).
  const double th = 0.5;
  Vec M(9, 0.0);
  M[0] = 1 + th * th;
  M[1] = th;
  Vec Pm(8);
  ASSERT_TRUE(tessaro_pacf(M.data(), 1, 8, Pm.data(), nullptr));
  for (int k = 1; k <= 8; ++k)
    EXPECT_NEAR(Pm[k - 1], -std::pow(-th, k) * (1 - th * th) / (1 - std::pow(th, 2 * k + 2)), 1e-15)
        << "lag " << k;

  // white noise: nothing to predict
  const Vec W = {2.0, 0.0, 0.0};
  Vec Pw(2, -7.0), Vw(3);
  ASSERT_TRUE(tessaro_pacf(W.data(), 1, 2, Pw.data(), Vw.data()));
  EXPECT_EQ(Pw, (Vec{0.0, 0.0}));
  EXPECT_EQ(Vw, (Vec{2.0, 2.0, 2.0}));
}

TEST(Pacf, VarOneHasItsCoefficientAtLagOneAndNothingBeyond) {
  // Gamma_0 = [4 1 0.5; 1 2 0.3; 0.5 0.3 1], A with radius well below 1, so
  // that Gamma_0 - A Gamma_0 A' is positive definite.
  const int r = 3, K = 5;
  const Vec A = {0.3, 0.1, -0.05, 0.2, 0.25, 0.0, 0.0, 0.1, 0.2};
  const Vec G0 = {4, 1, 0.5, 1, 2, 0.3, 0.5, 0.3, 1};
  const Vec S = var1_acvf(r, A, G0, K);
  Vec P(K * 9, -7.0), V((K + 1) * 9, -7.0);
  ASSERT_TRUE(tessaro_pacf(S.data(), r, K, P.data(), V.data())) << last_error();
  Vec Sig(G0), AG(9, 0.0), AGA(9, 0.0);
  mat_mul_add(r, A.data(), G0.data(), false, AG.data());
  mat_mul_add(r, AG.data(), A.data(), true, AGA.data());
  for (int e = 0; e < 9; ++e) Sig[e] -= AGA[e];
  for (int e = 0; e < 9; ++e) {
    EXPECT_NEAR(P[e], A[e], 1e-14);
    EXPECT_EQ(V[e], G0[e]);
    for (int k = 2; k <= K; ++k) EXPECT_NEAR(P[(k - 1) * 9 + e], 0.0, 1e-14) << "lag " << k;
    for (int k = 1; k <= K; ++k) EXPECT_NEAR(V[k * 9 + e], Sig[e], 1e-14) << "order " << k;
  }
}

TEST(Pacf, SolvesTheYuleWalkerEquationsOfCatalogueModels) {
  std::vector<VarmaModel> models;
  std::string why;
  ASSERT_TRUE(catalogue_models(&models, &why)) << why;
  int tested = 0;
  for (const auto &m : models) {
    if (m.r > 4) continue;  // the long double oracle is cubic in r K
    const int K = 6;
    Vec S((K + 1) * m.rr());
    ASSERT_TRUE(tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, S.data(), K)) << m.name;
    Vec P(K * m.rr());
    ASSERT_TRUE(tessaro_pacf(S.data(), m.r, K, P.data(), nullptr)) << m.name << ": " << last_error();
    EXPECT_LT(rel_diff(P, pacf_by_yule_walker(m.r, S, K)), 1e-11) << m.name;
    ++tested;
  }
  EXPECT_GT(tested, 5);
}

TEST(Pacf, OrderZeroCopiesGammaZeroAndWritesNoPartials) {
  const Vec S = {2.0, 0.5, 0.5, 1.0};
  double P = -7.0;
  Vec V(4, -7.0);
  ASSERT_TRUE(tessaro_pacf(S.data(), 2, 0, &P, V.data()));
  EXPECT_EQ(P, -7.0);
  EXPECT_EQ(V, S);
}

TEST(Pacf, Failures) {
  const Vec S = {1.0, 0.5, 0.25};
  Vec P(8, -7.0);
  struct Case {
    const double *S;
    int r, K;
    double *P;
    const char *msg;
  } cases[] = {
      {nullptr, 1, 2, P.data(), "invalid argument"},
      {S.data(), 1, 2, nullptr, "invalid argument"},
      {S.data(), 0, 2, P.data(), "invalid argument"},
      {S.data(), 1, -1, P.data(), "invalid argument"},
      // counts that overflow 32 bits are refused before anything is read
      {S.data(), 50000, 1, P.data(), "problem size too large"},
      {S.data(), 1, INT_MAX, P.data(), "problem size too large"},
      {S.data(), 1000, 3000, P.data(), "problem size too large"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_pacf(c.S, c.r, c.K, c.P, nullptr));
    EXPECT_EQ(last_error(), c.msg) << "r=" << c.r << " K=" << c.K;
  }
  EXPECT_EQ(P, Vec(8, -7.0));

  const Vec bad = {1.0, std::nan(""), 0.25};
  EXPECT_FALSE(tessaro_pacf(bad.data(), 1, 2, P.data(), nullptr));
  EXPECT_EQ(last_error(), "nonfinite covariance");
  const Vec inf = {1.0, 0.5, INFINITY};
  EXPECT_FALSE(tessaro_pacf(inf.data(), 1, 2, P.data(), nullptr));
  EXPECT_EQ(last_error(), "nonfinite covariance");

  // a zero (or exactly collinear) lag-0 covariance
  const Vec zero = {0.0, 0.0, 0.0};
  EXPECT_FALSE(tessaro_pacf(zero.data(), 1, 2, P.data(), nullptr));
  EXPECT_EQ(last_error(), "prediction error covariance of order 0 is singular");
  const Vec collinear = {1, 2, 2, 4, 0.5, 1, 1, 2};
  EXPECT_FALSE(tessaro_pacf(collinear.data(), 2, 1, P.data(), nullptr));
  EXPECT_EQ(last_error(), "prediction error covariance of order 0 is singular");
}

TEST(Pacf, ProcessesPredictedWithoutErrorStopAtTheirOrder) {
  // A VAR(1) driven by one shock: Sig = v v' with v = (1, 1) and a Gamma_0 of
  // full rank. The order-1 prediction error covariance is Sig, singular: lag
  // 1 is defined (Phi_11 = A), lag 2 is not.
  const int r = 2;
  const Vec A = {0.5, 0.1, 0.2, -0.3};
  const Vec Sig = {1, 1, 1, 1};
  const Vec S = var1_acvf(r, A, var1_gamma0(r, A, Sig), 2);
  Vec P(8, -7.0);
  ASSERT_TRUE(tessaro_pacf(S.data(), r, 1, P.data(), nullptr)) << last_error();
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(P[e], A[e], 1e-13);
  EXPECT_FALSE(tessaro_pacf(S.data(), r, 2, P.data(), nullptr));
  EXPECT_EQ(last_error(), "prediction error covariance of order 1 is singular");
}
