// Positive-semidefinite factorization.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tessaro.h"

namespace {

const double kNaN = std::nan("");
const double kInf = INFINITY;
const char *kNotPsd = "matrix is not positive semidefinite";

// max |L L' - S| over all entries.
double reconstruction_error(const std::vector<double> &S, const std::vector<double> &L, int n) {
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += L[i + k * n] * L[j + k * n];
      worst = std::fmax(worst, std::fabs(s - S[i + j * n]));
    }
  return worst;
}

}  // namespace

TEST(PsdFactor, Cases) {
  const double r2 = std::sqrt(2.0);
  struct Case {
    const char *what;
    int n;
    std::vector<double> S;   // column-major
    bool ok;
    unsigned char flag;
    std::vector<double> L;   // expected factor (empty: check L L' = S only)
  } cases[] = {
      {"positive definite", 2, {4, 2, 2, 3}, true, 1, {2, 1, 0, r2}},
      {"rank one", 2, {1, 1, 1, 1}, true, 0, {1, 1, 0, 0}},
      {"indefinite, eigenvalues 3 and -1", 2, {1, 2, 2, 1}, false, 0, {}},
      {"zero 1 x 1", 1, {0}, true, 0, {0}},
      {"negative 1 x 1", 1, {-1}, false, 0, {}},
      // The upper triangle is not read on the positive definite path.
      {"NaN above the diagonal", 2, {4, 2, kNaN, 3}, true, 1, {2, 1, 0, r2}},
      // Rank 2 of order 3 with a zero variance in the middle: pivoting puts
      // rows out of order, so the factor is not triangular.
      {"rank 2 with zero row", 3, {1, 0, 2, 0, 0, 0, 2, 0, 5}, true, 0, {}},
      {"empty", 0, {}, true, 1, {}},
  };
  for (const auto &c : cases) {
    for (bool with_flag : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (with_flag ? "" : ", no flag"));
      std::vector<double> L(c.S.size() + 1, 99.0);
      unsigned char flag = 7;
      clear_error();
      const bool ok = psdFactor(c.S.data(), c.n, L.data(), with_flag ? &flag : nullptr);
      ASSERT_EQ(ok, c.ok);
      if (with_flag) EXPECT_EQ(flag, c.ok ? c.flag : 0);
      EXPECT_EQ(L.back(), 99.0);  // nothing written past n x n
      L.pop_back();
      if (!c.ok) {
        ASSERT_NE(tessaro_last_error(), nullptr);
        EXPECT_STREQ(tessaro_last_error(), kNotPsd);
        continue;
      }
      EXPECT_EQ(tessaro_last_error(), nullptr);
      for (size_t i = 0; i < c.L.size(); ++i) EXPECT_NEAR(L[i], c.L[i], 1e-15) << "entry " << i;
      EXPECT_LE(reconstruction_error(c.S, L, c.n), 1e-14);
    }
  }
}

TEST(PsdFactor, SemidefiniteFactorHasRankColumns) {
  // S = v v' + w w' (rank 2, order 4): the last two columns of L are zero.
  const int n = 4;
  const double v[] = {1, 2, 3, 4}, w[] = {0, 1, -1, 2};
  std::vector<double> S(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) S[i + j * n] = v[i] * v[j] + w[i] * w[j];
  std::vector<double> L(n * n, 99.0);
  unsigned char flag = 1;
  ASSERT_TRUE(psdFactor(S.data(), n, L.data(), &flag));
  EXPECT_EQ(flag, 0);
  for (int k = 2 * n; k < n * n; ++k) EXPECT_EQ(L[k], 0.0);
  EXPECT_LE(reconstruction_error(S, L, n), 1e-13);
}

TEST(PsdFactor, NonFiniteInput) {
  struct Case {
    const char *what;
    std::vector<double> S;
  } cases[] = {
      {"infinite diagonal", {kInf, 0, 0, 1}},
      {"NaN diagonal", {1, 0, 0, kNaN}},
      // Not caught by the diagonal scan; the Cholesky factorization fails on
      // it and the semidefinite path must not accept a NaN residual.
      {"NaN below the diagonal", {1, kNaN, kNaN, 1}},
      {"infinity below the diagonal", {1, kInf, kInf, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> L(4, 99.0);
    unsigned char flag = 1;
    EXPECT_FALSE(psdFactor(c.S.data(), 2, L.data(), &flag));
    EXPECT_EQ(flag, 0);
    ASSERT_NE(tessaro_last_error(), nullptr);
    EXPECT_STREQ(tessaro_last_error(), kNotPsd);
  }
  // A non-finite diagonal is refused before anything is written.
  std::vector<double> L(4, 99.0);
  const double S[] = {kInf, 0, 0, 1};
  EXPECT_FALSE(psdFactor(S, 2, L.data(), nullptr));
  EXPECT_EQ(L, std::vector<double>(4, 99.0));
}

TEST(PsdFactor, KeepsEarlierMessageOnSuccess) {
  // A building block: it records failures but never clears the buffer.
  set_error("earlier");
  const double S[] = {4, 2, 2, 3};
  double L[4];
  EXPECT_TRUE(psdFactor(S, 2, L, nullptr));
  ASSERT_NE(tessaro_last_error(), nullptr);
  EXPECT_STREQ(tessaro_last_error(), "earlier");
}
