// Companion spectral radius.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tessaro.h"

TEST(Specrad, ScalarAndSecondOrderCases) {
  struct Case {
    std::vector<double> C;
    int r, k;
    double ar, ma;
  } cases[] = {
      {{0.5}, 1, 1, 0.5, 0.5},
      {{1.0, 0.5}, 1, 2, (1.0 + std::sqrt(3.0)) / 2.0, std::sqrt(0.5)},
      {{1.0}, 1, 1, 1.0, 1.0},  // unit root
      // 2 x 2, triangular: eigenvalues are the diagonal
      {{0.9, 0.0, 5.0, -0.3}, 2, 1, 0.9, 0.9},
  };
  for (const auto &c : cases) {
    EXPECT_NEAR(tessaro_specrad(c.C.data(), c.r, c.k), c.ar, 1e-12);
    EXPECT_NEAR(tessaro_ma_specrad(c.C.data(), c.r, c.k), c.ma, 1e-12);
  }
}

TEST(Specrad, ComplexEigenvalues) {
  // Rotation by 90 degrees scaled by 0.8: eigenvalues +-0.8i.
  const double A[] = {0.0, 0.8, -0.8, 0.0};
  EXPECT_NEAR(tessaro_specrad(A, 2, 1), 0.8, 1e-12);
}

TEST(Specrad, OrderZeroNeedsNoCoefficients) {
  set_error("stale");
  EXPECT_EQ(tessaro_specrad(nullptr, 3, 0), 0.0);
  EXPECT_EQ(tessaro_last_error(), nullptr);
  EXPECT_EQ(CompanionSpecrad(nullptr, 3, 0, 1.0), 0.0);
}

TEST(Specrad, Failures) {
  const double nan_coef[] = {0.1, NAN, 0.2, 0.3};
  const double inf_coef[] = {INFINITY};
  struct Case {
    const double *C;
    int r, k;
    const char *msg;
  } cases[] = {
      {nan_coef, 2, 1, "invalid argument"},
      {inf_coef, 1, 1, "invalid argument"},
      {nullptr, 2, 1, "invalid argument"},
      {nan_coef, 0, 1, "invalid argument"},
      {nan_coef, 2, -1, "invalid argument"},
      // r * k overflows a 32-bit count: refused before anything is read or allocated
      {nan_coef, 65536, 32768, "invalid dimension(s)"},
      // r * k fits, the companion matrix's (rk)^2 elements do not: refused
      // before the r * r * k coefficients are read
      {nan_coef, 46341, 1, "invalid dimension(s)"},
      {nan_coef, 2147483647, 1, "invalid dimension(s)"},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(std::isnan(tessaro_specrad(c.C, c.r, c.k)));
    ASSERT_NE(tessaro_last_error(), nullptr);
    EXPECT_STREQ(tessaro_last_error(), c.msg) << "r=" << c.r << " k=" << c.k;
  }
}

TEST(Specrad, DiagonalVar2MatchesRootsOfEachSeries) {
  // r = 2, p = 2, diagonal: series 1 is an AR(2) with a1 = 0.5, a2 = 0.3, series 2
  // with a1 = -0.2, a2 = 0.1; the radius is the largest root modulus of
  // z^2 - a1 z - a2 over both (all roots real here).
  const double A[] = {0.5, 0, 0, -0.2, 0.3, 0, 0, 0.1};
  auto largest = [](double a1, double a2) {
    const double d = std::sqrt(a1 * a1 + 4 * a2);
    return std::fmax(std::fabs((a1 + d) / 2), std::fabs((a1 - d) / 2));
  };
  EXPECT_NEAR(tessaro_specrad(A, 2, 2), std::fmax(largest(0.5, 0.3), largest(-0.2, 0.1)), 1e-12);
}

TEST(Specrad, NonFiniteScaledCoefficientsAreRefused) {
  // s * C must be finite for the eigenvalue solver: a NaN or infinite scale,
  // or one that overflows a coefficient, is refused like a non-finite C.
  const double C[] = {0.5, 0.1, -0.2, 1e300};
  const double scales[] = {NAN, INFINITY, -INFINITY, 1e10};
  for (double s : scales) {
    EXPECT_TRUE(std::isnan(CompanionSpecrad(C, 2, 1, s))) << "s=" << s;
    ASSERT_NE(tessaro_last_error(), nullptr);
    EXPECT_STREQ(tessaro_last_error(), "invalid argument") << "s=" << s;
  }
  // A finite product is fine, also at a scale far from 1.
  EXPECT_NEAR(CompanionSpecrad(C, 1, 1, -4.0), 2.0, 1e-15);
}
