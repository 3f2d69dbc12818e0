// Orthogonalised responses for an ordering of the series and the
// forecast-error variance decomposition (tessaro_fevd): closed forms, the
// definitions written out from the psi weights, and the failures.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tessaro.h"
#include "varma_models.h"

namespace {

using Vec = std::vector<double>;

std::string last_error() {
  const char *msg = tessaro_last_error();
  return msg ? msg : "";
}

// Lower Cholesky factor of an r x r positive definite matrix, written out.
Vec cholesky(int r, const Vec &S) {
  Vec L(static_cast<size_t>(r) * r, 0.0);
  for (int j = 0; j < r; ++j) {
    double d = S[j * r + j];
    for (int k = 0; k < j; ++k) d -= L[k * r + j] * L[k * r + j];
    L[j * r + j] = std::sqrt(d);
    for (int i = j + 1; i < r; ++i) {
      double s = S[j * r + i];
      for (int k = 0; k < j; ++k) s -= L[k * r + i] * L[k * r + j];
      L[j * r + i] = s / L[j * r + j];
    }
  }
  return L;
}

// The factor for an ordering: the Cholesky factor of Sig taken in that order,
// with rows and columns put back in the series' order.
Vec ordered_factor(int r, const Vec &Sig, const std::vector<int> &o) {
  Vec So(static_cast<size_t>(r) * r);
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i) So[j * r + i] = Sig[o[j] * r + o[i]];
  const Vec Lo = cholesky(r, So);
  Vec F(static_cast<size_t>(r) * r);
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i) F[o[j] * r + o[i]] = Lo[j * r + i];
  return F;
}

struct Decomposition {
  Vec theta, share;
};

// Theta_s = Psi_s F and the shares, from the psi weights and the definition.
Decomposition by_definition(const VarmaModel &m, int n, const Vec &F) {
  const int r = m.r;
  const size_t rr = m.rr();
  Vec psi((n + 1) * rr);
  EXPECT_TRUE(tessaro_psi(m.a(), m.b(), m.p, m.q, r, n, psi.data()));
  Decomposition d{Vec((n + 1) * rr, 0.0), Vec((n + 1) * rr, 0.0)};
  Vec acc(rr, 0.0);
  for (int s = 0; s <= n; ++s) {
    mat_mul_add(r, psi.data() + s * rr, F.data(), false, d.theta.data() + s * rr);
    for (size_t e = 0; e < rr; ++e) acc[e] += d.theta[s * rr + e] * d.theta[s * rr + e];
    for (int i = 0; i < r; ++i) {
      double mse = 0.0;
      for (int j = 0; j < r; ++j) mse += acc[j * r + i];
      for (int j = 0; j < r; ++j) d.share[s * rr + j * r + i] = acc[j * r + i] / mse;
    }
  }
  return d;
}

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

}  // namespace

TEST(Fevd, WhiteNoiseInBothOrders) {
  // Sig = [4 2; 2 3]. Order (0, 1): F = [2 0; 1 sqrt(2)], so series 0 owns
  // its variance and series 1 has shares (1/3, 2/3). Order (1, 0): Sig taken
  // as [3 2; 2 4], factor [sqrt(3) 0; 2/sqrt(3) sqrt(8/3)], put back:
  // F = [sqrt(8/3) 2/sqrt(3); 0 sqrt(3)]: series 0 has shares (2/3, 1/3),
  // series 1 owns its variance. Nothing changes with the horizon.
  const Vec Sig = {4, 2, 2, 3};
  struct Case {
    std::vector<int> order;
    Vec F, share;
  } cases[] = {
      {{0, 1}, {2, 1, 0, std::sqrt(2.0)}, {1, 1.0 / 3, 0, 2.0 / 3}},
      {{1, 0}, {std::sqrt(8.0 / 3), 0, 2 / std::sqrt(3.0), std::sqrt(3.0)}, {2.0 / 3, 0, 1.0 / 3, 1}},
  };
  for (const auto &c : cases) {
    Vec T(12, -7.0), S(12, -7.0);
    ASSERT_TRUE(tessaro_fevd(nullptr, nullptr, Sig.data(), 0, 0, 2, 2, c.order.data(), false,
                             T.data(), S.data()))
        << last_error();
    for (int e = 0; e < 4; ++e) {
      EXPECT_NEAR(T[e], c.F[e], 1e-15) << "order " << c.order[0] << ", entry " << e;
      EXPECT_EQ(T[4 + e], 0.0);
      for (int s = 0; s < 3; ++s) EXPECT_NEAR(S[s * 4 + e], c.share[e], 1e-15);
    }
  }
}

TEST(Fevd, VarOneAtTwoHorizonsWrittenOut) {
  // A = [0.5 0.1; 0.2 0.4], Sig = [4 2; 2 3], model order: F = [2 0; 1 r2]
  // (r2 = sqrt 2), Theta_1 = A F = [1.1 0.1 r2; 0.8 0.4 r2].
  const double r2 = std::sqrt(2.0);
  const Vec A = {0.5, 0.2, 0.1, 0.4}, Sig = {4, 2, 2, 3};
  const std::vector<int> order = {0, 1};
  Vec T(8), S(8);
  ASSERT_TRUE(tessaro_fevd(A.data(), nullptr, Sig.data(), 1, 0, 2, 1, order.data(), false,
                           T.data(), S.data()));
  const Vec theta1 = {1.1, 0.8, 0.1 * r2, 0.4 * r2};
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(T[4 + e], theta1[e], 1e-15);
  // horizon 2: series 0 has 4 + 1.21 from shock 0 and 0 + 0.02 from shock 1;
  // series 1 has 1 + 0.64 and 2 + 0.32.
  const double m0 = 4 + 1.21 + 0.02, m1 = 1 + 0.64 + 2 + 0.32;
  const Vec share2 = {5.21 / m0, 1.64 / m1, 0.02 / m0, 2.32 / m1};
  for (int e = 0; e < 4; ++e) EXPECT_NEAR(S[4 + e], share2[e], 1e-15);
}

TEST(Fevd, MatchesTheDefinitionForCatalogueModelsAndOrders) {
  std::vector<VarmaModel> models;
  std::string why;
  ASSERT_TRUE(catalogue_models(&models, &why)) << why;
  int tested = 0;
  for (const auto &m : models) {
    std::vector<int> forward(m.r), backward(m.r);
    for (int i = 0; i < m.r; ++i) {
      forward[i] = i;
      backward[i] = m.r - 1 - i;
    }
    for (const auto &o : {forward, backward}) {
      const Vec F = ordered_factor(m.r, m.Sig, o);
      bool finite = true;
      for (double f : F) finite = finite && std::isfinite(f);
      if (!finite) continue;  // a singular Sig
      const int n = 10;
      Vec T((n + 1) * m.rr()), S((n + 1) * m.rr());
      ASSERT_TRUE(tessaro_fevd(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, n, o.data(), false,
                               T.data(), S.data()))
          << m.name << ": " << last_error();
      const Decomposition d = by_definition(m, n, F);
      EXPECT_LT(rel_diff(T, d.theta), 1e-12) << m.name;
      EXPECT_LT(rel_diff(S, d.share), 1e-12) << m.name;
      ++tested;
    }
  }
  EXPECT_GT(tested, 10);
}

TEST(Fevd, CumulativeResponsesAndTheFactorOfTessaroIrf) {
  const VarmaModel m = model(2, 2, 1, {0.5, 0.1, -0.2, 0.3, 0.1, 0.0, 0.05, -0.1},
                             {0.4, 0.2, 0.0, -0.3}, {4, 2, 2, 10});
  const int n = 6;
  const size_t len = (n + 1) * 4;
  Vec irf(len), T(len), C(len), S1(len), S2(len);
  ASSERT_TRUE(tessaro_irf(m.a(), m.b(), m.Sig.data(), m.p, m.q, 2, n, irf.data()));
  // no ordering: the factor of tessaro_irf, exactly
  ASSERT_TRUE(tessaro_fevd(m.a(), m.b(), m.Sig.data(), m.p, m.q, 2, n, nullptr, false, T.data(),
                           S1.data()));
  EXPECT_EQ(T, irf);
  ASSERT_TRUE(tessaro_fevd(m.a(), m.b(), m.Sig.data(), m.p, m.q, 2, n, nullptr, true, C.data(),
                           S2.data()));
  EXPECT_EQ(S1, S2);  // the shares do not depend on cumulating the responses
  Vec running(4, 0.0);
  for (int s = 0; s <= n; ++s)
    for (int e = 0; e < 4; ++e) {
      running[e] += irf[s * 4 + e];
      EXPECT_NEAR(C[s * 4 + e], running[e], 1e-14) << "horizon " << s;
    }
  // only one of the outputs
  Vec only(len);
  ASSERT_TRUE(tessaro_fevd(m.a(), m.b(), m.Sig.data(), m.p, m.q, 2, n, nullptr, false, nullptr,
                           only.data()));
  EXPECT_EQ(only, S1);
  // a singular Sig: responses through the pivoted factor, as tessaro_irf
  const Vec singular = {1, -2, -2, 4};
  ASSERT_TRUE(tessaro_irf(m.a(), m.b(), singular.data(), m.p, m.q, 2, n, irf.data()));
  ASSERT_TRUE(tessaro_fevd(m.a(), m.b(), singular.data(), m.p, m.q, 2, n, nullptr, false, T.data(),
                           nullptr));
  EXPECT_EQ(T, irf);
}

TEST(Fevd, Failures) {
  const Vec A = {0.5}, Sig = {1.0}, Sig2 = {1, 0.5, 0.5, 2};
  Vec T(64, -7.0), S(64, -7.0);
  const int id[] = {0, 1};
  struct Case {
    const double *A, *Sig;
    int p, r, n;
    const int *order;
    double *T, *S;
    const char *msg;
  } cases[] = {
      {A.data(), Sig.data(), -1, 1, 2, nullptr, T.data(), S.data(), "invalid argument"},
      {A.data(), Sig.data(), 1, 0, 2, nullptr, T.data(), S.data(), "invalid argument"},
      {A.data(), Sig.data(), 1, 1, -1, nullptr, T.data(), S.data(), "invalid argument"},
      {nullptr, Sig.data(), 1, 1, 2, nullptr, T.data(), S.data(), "invalid argument"},
      {A.data(), nullptr, 1, 1, 2, nullptr, T.data(), S.data(), "invalid argument"},
      {A.data(), Sig.data(), 1, 1, 2, nullptr, nullptr, nullptr, "invalid argument"},
      {A.data(), Sig.data(), 1, 50000, 0, nullptr, T.data(), S.data(), "problem size too large"},
      {A.data(), Sig.data(), 1, 1, INT_MAX, nullptr, T.data(), S.data(), "problem size too large"},
      {A.data(), Sig.data(), 1, 1000, 3000, nullptr, T.data(), S.data(), "problem size too large"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_fevd(c.A, nullptr, c.Sig, c.p, 0, c.r, c.n, c.order, false, c.T, c.S));
    EXPECT_EQ(last_error(), c.msg) << "p=" << c.p << " r=" << c.r << " n=" << c.n;
  }
  EXPECT_EQ(T, Vec(64, -7.0));

  const std::vector<std::vector<int>> not_orders = {{0, 0}, {0, 2}, {-1, 1}, {1, 1}};
  for (const auto &o : not_orders) {
    EXPECT_FALSE(tessaro_fevd(nullptr, nullptr, Sig2.data(), 0, 0, 2, 1, o.data(), false, T.data(),
                              S.data()));
    EXPECT_EQ(last_error(), "order is not a permutation of 0..r-1") << o[0] << ", " << o[1];
  }
  const Vec nanA = {std::nan("")};
  EXPECT_FALSE(tessaro_fevd(nanA.data(), nullptr, Sig.data(), 1, 0, 1, 2, nullptr, false, T.data(),
                            S.data()));
  EXPECT_EQ(last_error(), "nonfinite coefficient");
  EXPECT_FALSE(tessaro_fevd(nullptr, nanA.data(), Sig.data(), 0, 1, 1, 2, nullptr, false, T.data(),
                            S.data()));
  EXPECT_EQ(last_error(), "nonfinite coefficient");
  const Vec infSig = {INFINITY};
  EXPECT_FALSE(tessaro_fevd(nullptr, nullptr, infSig.data(), 0, 0, 1, 2, nullptr, false, T.data(),
                            S.data()));
  EXPECT_EQ(last_error(), "Sig must be finite");

  // an ordering needs a positive definite Sig; without one, a semidefinite
  // Sig is factored, an indefinite one is refused
  const Vec rank_one = {1, 1, 1, 1}, indefinite = {1, 2, 2, 1};
  EXPECT_FALSE(tessaro_fevd(nullptr, nullptr, rank_one.data(), 0, 0, 2, 1, id, false, T.data(),
                            nullptr));
  EXPECT_EQ(last_error(), "Sig is not positive definite");
  EXPECT_FALSE(tessaro_fevd(nullptr, nullptr, indefinite.data(), 0, 0, 2, 1, nullptr, false,
                            T.data(), nullptr));
  EXPECT_EQ(last_error(), "matrix is not positive semidefinite");
  // a series without forecast-error variance has no shares
  const Vec zero_var = {1, 0, 0, 0};
  EXPECT_FALSE(tessaro_fevd(nullptr, nullptr, zero_var.data(), 0, 0, 2, 1, nullptr, false, T.data(),
                            S.data()));
  EXPECT_EQ(last_error(), "series 2 has no forecast-error variance at horizon 1");
  // squares of responses beyond the double range
  const Vec huge = {1e155};
  EXPECT_FALSE(tessaro_fevd(huge.data(), nullptr, Sig.data(), 1, 0, 1, 3, nullptr, false, T.data(),
                            S.data()));
  EXPECT_EQ(last_error(), "forecast-error variance of horizon 2 is not representable");
}
