// Lyapunov route of the second moments, the SB03MD gateway, the route choice of
// FindS, and the agreement of the two routes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rsession.h"
#include "tessaro.h"
#include "varma_models.h"

// SLICOT's SB03MD as linked into the library (with the library's XERBLA).
extern "C" void sb03md_(const char *dico, const char *job, const char *fact, const char *trana,
                        const int *n, double *a, const int *lda, double *u, const int *ldu,
                        double *c, const int *ldc, double *scale, double *sep, double *ferr,
                        double *wr, double *wi, int *iwork, double *dwork, const int *ldwork,
                        int *info, size_t, size_t, size_t, size_t);

namespace {

bool same_bits(const std::vector<double> &x, const std::vector<double> &y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

void expect_assertion(const std::string &text, const std::string &expr) {
  const std::string head = "Assertion failed: " + expr + ", at line ";
  const std::string tail = " of file Lyapunov";
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

void expect_routes_agree(const VarmaModel &m) {
  SCOPED_TRACE(m.name);
  const Moments yw = run_solver(VYWFactorizeSolve, m);
  const Moments ly = run_solver(LyapunovFactorizeSolve, m);
  ASSERT_TRUE(yw.ok);
  ASSERT_TRUE(ly.ok);
  EXPECT_LE(rel_diff(ly.S, yw.S), 1e-11) << "Gamma";
  EXPECT_LE(rel_diff(ly.C, yw.C), 1e-11) << "C";
  EXPECT_LE(rel_diff(ly.G, yw.G), 1e-11) << "G";
  EXPECT_LE(recursion_residual(m, ly), 1e-11);
  const std::vector<double> g0(ly.S.begin(), ly.S.begin() + m.rr());
  EXPECT_LE(rel_diff(g0, gamma0_from_psi(m)), 1e-11);
  for (int i = 0; i < m.r; ++i)  // SB03MD returns the symmetric solution
    for (int j = 0; j < i; ++j) EXPECT_EQ(g0[i + j * m.r], g0[j + i * m.r]);
}

}  // namespace

TEST(LyapunovScalar, Ar1) {
  // State [x_t, x_{t-1}, e_t]: X(0, 0) = 4/3, X(0, 1) = 2/3, X(0, 2) = 1.
  const double a = 0.5, sig = 1.0;
  double S[3] = {0, 0, 99}, C = 0, G = 0;
  set_error("earlier");
  ASSERT_TRUE(LyapunovFactorizeSolve(&a, nullptr, &sig, 1, 0, 1, S, &C, &G));
  EXPECT_STREQ(tessaro_last_error(), "earlier");
  EXPECT_NEAR(S[0], 4.0 / 3, 1e-14);
  EXPECT_NEAR(S[1], 2.0 / 3, 1e-14);
  EXPECT_EQ(S[2], 99.0);  // nothing past Γ_p
  EXPECT_NEAR(C, 1.0, 1e-14);
  EXPECT_NEAR(G, 1.0, 1e-14);
}

TEST(LyapunovScalar, UnitRootFails) {
  for (double a : {1.0, -1.0}) {
    SCOPED_TRACE(a);
    const double sig = 1.0;
    double S[2] = {99, 99}, C = 99, G = 99;
    bool ok = true;
    set_error("earlier");
    EXPECT_EQ(r_error_of([&] { ok = LyapunovFactorizeSolve(&a, nullptr, &sig, 1, 0, 1, S, &C, &G); }),
              "");
    EXPECT_FALSE(ok);
    EXPECT_STREQ(tessaro_last_error(), "earlier");
    EXPECT_EQ(C, 99.0);  // written only on success
    EXPECT_EQ(G, 99.0);
  }
}

TEST(LyapunovGateway, SolvesSteinEquation) {
  const int n = 3;
  const double T[] = {0.5, 0.1, -0.2, 0.3, -0.4, 0.0, 0.05, 0.2, 0.6};
  const double Q[] = {2.0, 0.5, 0.1, 0.5, 1.0, 0.3, 0.1, 0.3, 1.5};
  const std::vector<double> T0(T, T + n * n), Q0(Q, Q + n * n);
  std::vector<double> X(n * n, 0.0);
  ASSERT_TRUE(sb03mdGateway(T, Q, n, X.data()));
  EXPECT_EQ(std::vector<double>(T, T + n * n), T0);  // inputs only read
  EXPECT_EQ(std::vector<double>(Q, Q + n * n), Q0);
  // X - T X T' - Q = 0.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double txt = 0.0;
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) txt += T[i + k * n] * X[k + l * n] * T[j + l * n];
      EXPECT_NEAR(X[i + j * n] - txt - Q[i + j * n], 0.0, 1e-14) << i << "," << j;
    }
}

TEST(LyapunovGateway, FailuresRaiseNoRError) {
  // Reciprocal eigenvalues (a unit root): SB03MD reports INFO > 0.
  const double T[] = {1.0}, Q[] = {1.0};
  double X[1] = {0};
  bool ok = true;
  EXPECT_EQ(r_error_of([&] { ok = sb03mdGateway(T, Q, 1, X); }), "");
  EXPECT_FALSE(ok);

  // An argument error (LDA < N) reaches XERBLA inside SB03MD: the library's
  // XERBLA must return quietly instead of raising R's error.
  const int n = 2, lda = 1, ld = 2, ldwork = 100;
  double a[4] = {0.5, 0, 0, 0.5}, u[4], c[4] = {1, 0, 0, 1}, wr[2], wi[2], dwork[100];
  double scale = 1, sep = 0, ferr = 0;
  int iwork[4], info = 0;
  EXPECT_EQ(r_error_of([&] {
              sb03md_("D", "X", "N", "T", &n, a, &lda, u, &ld, c, &ld, &scale, &sep, &ferr, wr, wi,
                      iwork, dwork, &ldwork, &info, 1, 1, 1, 1);
            }),
            "");
  EXPECT_LT(info, 0);
}

TEST(LyapunovGateway, NonFiniteEquationsAreRefusedBeforeSb03md) {
  // NaN or infinite entries would reach SB03MD's pivoting, which then indexes
  // out of range; the gateway refuses them (false, no message), and so does
  // the Lyapunov route of the autocovariance.
  const double T[] = {0.5, 0.1, 0.0, 0.3}, Q[] = {1.0, 0.2, 0.2, 1.0};
  const double bad[] = {NAN, INFINITY, -INFINITY};
  for (double v : bad)
    for (int which = 0; which < 2; ++which) {
      double t[4], q[4], X[4];
      std::copy(T, T + 4, t);
      std::copy(Q, Q + 4, q);
      (which ? q : t)[3] = v;
      clear_error();
      EXPECT_FALSE(sb03mdGateway(t, q, 2, X)) << v << " in " << (which ? "Q" : "T");
      EXPECT_EQ(tessaro_last_error(), nullptr);
    }
  // r = 16, p = 1, q = 0: FindS takes the Lyapunov route (its threshold table).
  const int r = 16;
  std::vector<double> A(r * r, 0.0), Sig(r * r, 0.0), S(2 * r * r);
  for (int i = 0; i < r; ++i) {
    A[i + i * r] = 0.5;
    Sig[i + i * r] = 1.0;
  }
  Sig[5] = NAN;
  EXPECT_FALSE(tessaro_acvf(A.data(), nullptr, Sig.data(), 1, 0, r, S.data(), 1));
  ASSERT_NE(tessaro_last_error(), nullptr);
  EXPECT_STREQ(tessaro_last_error(), "internal error");
}

TEST(LyapunovAssertions, BrokenPreconditions) {
  const double a[1] = {0.5}, sig[1] = {1.0};
  double S[2], C[2], G[2];
  struct Case {
    const char *expr;
    std::function<void()> call;
  } cases[] = {
      {"(A != 0 || p == 0) && Sig != 0 && S != 0",
       [&] { LyapunovFactorizeSolve(nullptr, nullptr, sig, 1, 0, 1, S, C, G); }},
      {"(A != 0 || p == 0) && Sig != 0 && S != 0",
       [&] { LyapunovFactorizeSolve(a, nullptr, sig, 1, 0, 1, nullptr, C, G); }},
      // The MA pointer is checked before the orders on this route.
      {"B != 0 || q == 0", [&] { LyapunovFactorizeSolve(a, nullptr, sig, 1, 1, 0, S, C, G); }},
      {"p >= 0 && q >= 0 && r > 0", [&] { LyapunovFactorizeSolve(a, a, sig, -1, 1, 1, S, C, G); }},
      {"C != 0 && G != 0", [&] { LyapunovFactorizeSolve(a, nullptr, sig, 1, 0, 1, S, nullptr, G); }},
      {"C != 0 && G != 0", [&] { LyapunovFactorizeSolve(a, nullptr, sig, 1, 0, 1, S, C, nullptr); }},
  };
  for (const auto &c : cases) expect_assertion(r_error_of(c.call), c.expr);
}

TEST(LyapunovSizes, RefusesCountsBeyond32Bits) {
  const double dummy[4] = {0.5, 0.0, 0.0, 0.5};
  struct Case {
    int p, q, r;
  } cases[] = {
      {1, 0, 20000},          // n_s = 60000, n_s^2 overflows
      {1000, 0, 1000000},     // r (p + q + 2) overflows
      {INT_MAX - 1, 1, 1},    // p + q + 2 overflows
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("p=" + std::to_string(c.p) + " r=" + std::to_string(c.r));
    double S[2] = {99, 99}, C[2] = {99, 99}, G[2] = {99, 99};
    set_error("earlier");
    EXPECT_FALSE(LyapunovFactorizeSolve(dummy, dummy, dummy, c.p, c.q, c.r, S, C, G));
    EXPECT_STREQ(tessaro_last_error(), "earlier");
    for (double x : {S[0], S[1], C[0], C[1], G[0], G[1]}) EXPECT_EQ(x, 99.0);
  }
}

TEST(LyapunovRoutes, AgreeOnGeneratedModels) {
  // Includes the models on both sides of the route-choice thresholds.
  const int dims[][3] = {
      {1, 0, 15}, {1, 0, 16}, {3, 0, 9}, {2, 1, 13}, {1, 1, 5}, {2, 2, 3},
      {4, 3, 2},  {5, 0, 4},  {0, 2, 3}, {1, 2, 2},  {0, 0, 2}, {6, 1, 1},
  };
  for (const auto &d : dims) expect_routes_agree(generated_model(d[0], d[1], d[2], 0.9));
}

TEST(LyapunovRoutes, AgreeOnCatalogueModels) {
  std::vector<VarmaModel> models;
  std::string why;
  ASSERT_TRUE(catalogue_models(&models, &why)) << why;
  for (const auto &m : models) expect_routes_agree(m);
}

TEST(FindSRoute, FollowsThresholdTable) {
  struct Case {
    int p, q, r;
    bool lyapunov;
  } cases[] = {
      {1, 0, 15, false}, {1, 0, 16, true},  {1, 1, 25, false}, {1, 1, 26, true},
      {1, 2, 30, false},  // p = 1, q >= 2: never the Lyapunov route
      {0, 3, 30, false},  // no AR part: never
      {3, 0, 8, false},  {3, 0, 9, true},   {2, 1, 12, false}, {2, 1, 13, true},
      {7, 0, 11, false}, {7, 0, 12, true},  {8, 9, 15, true},  // p, q beyond the table: row 7, column 7
  };
  for (const auto &c : cases) {
    const VarmaModel m = generated_model(c.p, c.q, c.r, 0.9, 5);
    SCOPED_TRACE(m.name);
    const Moments chosen = run_solver(FindS, m);
    const Moments expected = run_solver(c.lyapunov ? LyapunovFactorizeSolve : VYWFactorizeSolve, m);
    ASSERT_TRUE(chosen.ok);
    ASSERT_TRUE(expected.ok);
    EXPECT_TRUE(same_bits(chosen.S, expected.S));
    EXPECT_TRUE(same_bits(chosen.C, expected.C));
    EXPECT_TRUE(same_bits(chosen.G, expected.G));
  }
}
