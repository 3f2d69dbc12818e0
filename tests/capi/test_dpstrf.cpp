// tessaro_dpstrf against LAPACK's own dpstrf: same rank, pivots and factor on
// full-rank, singular and semidefinite matrices, and the same INFO on bad
// arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "rsession.h"
#include "tessaro.h"

extern "C" void dpstrf_(const char *uplo, const int *n, double *a, const int *lda, int *piv,
                        int *rank, const double *tol, double *work, int *info, size_t);

namespace {

struct Result {
  std::vector<double> a;
  std::vector<int> piv;
  int rank = -1;
  int info = -99;
};

Result run(bool ours, char uplo, int n, const std::vector<double> &a, int lda, double tol) {
  Result r;
  r.a = a;
  r.piv.assign(n > 0 ? n : 1, 0);
  std::vector<double> work(2 * (n > 0 ? n : 1));
  const char u[2] = {uplo, '\0'};
  if (ours)
    tessaro_dpstrf(u, &n, r.a.data(), &lda, r.piv.data(), &r.rank, &tol, work.data(), &r.info, 1);
  else
    dpstrf_(u, &n, r.a.data(), &lda, r.piv.data(), &r.rank, &tol, work.data(), &r.info, 1);
  return r;
}

// X X^T + d I with X of n x k (rank k when d = 0), stored with leading dimension lda.
std::vector<double> gram(int n, int k, double d, int lda, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::vector<double> x(static_cast<size_t>(n) * k);
  for (double &v : x) v = z(gen);
  std::vector<double> a(static_cast<size_t>(lda) * n, -7.0);  // padding must stay untouched
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = i == j ? d : 0.0;
      for (int l = 0; l < k; ++l) s += x[i + l * n] * x[j + l * n];
      a[i + static_cast<size_t>(j) * lda] = s;
    }
  return a;
}

}  // namespace

TEST(Dpstrf, AgreesWithLapackBitForBit) {
  struct Case {
    const char *what;
    int n, k;
    double d, tol;
    int lda;
  };
  // n above 64 takes the blocked path (ILAENV's block size for DPOTRF).
  const Case cases[] = {
      {"full rank, small", 6, 6, 0.5, -1.0, 6},
      {"full rank, blocked", 150, 150, 1.0, -1.0, 150},
      {"singular, small", 7, 3, 0.0, -1.0, 9},
      {"singular, blocked", 130, 40, 0.0, -1.0, 131},
      {"semidefinite with a zero row", 5, 0, 0.0, -1.0, 5},
      {"user tolerance", 40, 40, 1e-3, 5.0, 40},
      {"one by one", 1, 1, 0.0, -1.0, 1},
  };
  for (const Case &c : cases) {
    std::vector<double> a = gram(c.n, c.k, c.d, c.lda, 17u + c.n);
    if (c.k == 0) {  // diag(3, 0, 2, 1, 0): semidefinite, zero rows and columns
      const double diag[5] = {3, 0, 2, 1, 0};
      for (int i = 0; i < 5; ++i) a[i + i * c.lda] = diag[i];
    }
    for (char uplo : {'L', 'U'}) {
      SCOPED_TRACE(std::string(c.what) + ", uplo " + uplo);
      const Result want = run(false, uplo, c.n, a, c.lda, c.tol);
      const Result got = run(true, uplo, c.n, a, c.lda, c.tol);
      EXPECT_EQ(got.info, want.info);
      EXPECT_EQ(got.rank, want.rank);
      EXPECT_EQ(got.piv, want.piv);
      ASSERT_EQ(got.a.size(), want.a.size());
      for (size_t i = 0; i < got.a.size(); ++i)
        ASSERT_TRUE(got.a[i] == want.a[i] || (std::isnan(got.a[i]) && std::isnan(want.a[i])))
            << "element " << i << ": " << got.a[i] << " vs " << want.a[i];
    }
  }
}

TEST(Dpstrf, RankDeficiencyAndFactor) {
  const int n = 7, lda = 7;
  std::vector<double> a = gram(n, 3, 0.0, lda, 5u);
  const Result r = run(true, 'L', n, a, lda, -1.0);
  EXPECT_EQ(r.info, 1);
  EXPECT_EQ(r.rank, 3);
  // P^T A P = L L^T on the leading columns of the rank.
  double scale = 0;
  for (double v : a) scale = std::fmax(scale, std::fabs(v));
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      double s = 0;
      for (int l = 0; l <= j && l < r.rank; ++l) s += r.a[i + l * lda] * r.a[j + l * lda];
      const double want = a[(r.piv[i] - 1) + (r.piv[j] - 1) * lda];
      EXPECT_NEAR(s, want, 1e-12 * scale) << i << "," << j;
    }
}

TEST(Dpstrf, BadArgumentsGiveLapacksInfo) {
  struct Case {
    char uplo;
    int n, lda;
  };
  const Case cases[] = {{'X', 3, 3}, {'L', -1, 1}, {'U', 3, 2}, {'L', 0, 0}};
  for (const Case &c : cases) {
    std::vector<double> a(9, 1.0);
    const Result got = run(true, c.uplo, c.n, a, c.lda, -1.0);
    // LAPACK sets INFO before it reports the bad argument to XERBLA; should
    // that XERBLA be R's, which raises an error, the INFO is read from it.
    Result want;
    const std::string msg = r_error_of([&] { want = run(false, c.uplo, c.n, a, c.lda, -1.0); });
    if (!msg.empty()) {
      int code = 0;
      ASSERT_EQ(std::sscanf(msg.c_str(), "BLAS/LAPACK routine 'DPSTRF' gave error code %d", &code), 1) << msg;
      want.info = code < 0 ? code : -code;
    }
    EXPECT_EQ(got.info, want.info) << "uplo " << c.uplo << ", n " << c.n << ", lda " << c.lda;
  }
}
