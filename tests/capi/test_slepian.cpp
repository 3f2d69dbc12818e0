// Slepian process: construction, lag covariance against the overlap of the
// moving windows, and simulation against a direct construction from the same
// normal numbers, plus moments of simulated paths at irregular times.
#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "memory_cap.h"
#include "glimmet.h"
#include "rsession.h"
#include "tessaro.h"
#include "test_rng.h"

namespace {

using Vec = std::vector<double>;



// Column-major n x n products.
Vec mul(int n, const Vec &X, const Vec &Y, bool transpose_y = false) {
  Vec Z(static_cast<size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      const double y = transpose_y ? Y[j + k * n] : Y[k + j * n];
      for (int i = 0; i < n; ++i) Z[i + j * n] += X[i + k * n] * y;
    }
  return Z;
}

Vec transpose(int n, const Vec &X) {
  Vec T(X.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) T[j + i * n] = X[i + j * n];
  return T;
}

// A model given by B and Sig; the library is given S = Sig + B Sig B'.
struct Model {
  int n;
  Vec B, Sig, mu;
  Vec S() const {
    Vec s = mul(n, mul(n, B, Sig), B, true);
    for (size_t i = 0; i < s.size(); ++i) s[i] += Sig[i];
    return s;
  }
  // Lower Cholesky factor of Sig.
  Vec chol() const {
    Vec L(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j) {
      double d = Sig[j + j * n];
      for (int k = 0; k < j; ++k) d -= L[j + k * n] * L[j + k * n];
      L[j + j * n] = std::sqrt(d);
      for (int i = j + 1; i < n; ++i) {
        double v = Sig[i + j * n];
        for (int k = 0; k < j; ++k) v -= L[i + k * n] * L[j + k * n];
        L[i + j * n] = v / L[j + j * n];
      }
    }
    return L;
  }
};

struct Record {
  tessaro_slepian *p;
  explicit Record(const Model &m) {
    const Vec S = m.S();
    p = tessaro_slepian_create(m.B.data(), S.data(), m.mu.empty() ? nullptr : m.mu.data(), m.n);
  }
  ~Record() { tessaro_slepian_free(p); }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
};

const Model kScalar{1, {0.5}, {1.0}, {0.0}};  // S = 1.25
const Model kTriangular{1, {0.0}, {2.0}, {3.0}};
const Model kPair{2, {0.6, 0.3, -0.4, 0.5}, {1.0, 0.4, 0.4, 0.5}, {1.0, -2.0}};
const Model kTriple{3,
                    {0.2, -0.5, 0.1, 0.9, 0.3, 0.0, -0.4, 0.2, -0.7},
                    {2.0, 0.3, -0.2, 0.3, 1.0, 0.1, -0.2, 0.1, 0.5},
                    {0.0, 5.0, -1.0}};

// Cov(X(t + h), X(t)) from the windows: X(t) - mu = W[t-1, t] + B W[t-2, t-1],
// so each pair of windows contributes its overlap length times
// C_p Sig D_q' (C, D = I or B).
Vec overlap_cov(const Model &m, double h) {
  auto ov = [](double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
  };
  const int n = m.n;
  const Vec SigBt = mul(n, m.Sig, m.B, true), BSig = mul(n, m.B, m.Sig),
            BSigBt = mul(n, BSig, m.B, true);
  const double w11 = ov(h - 1, h, -1, 0), w12 = ov(h - 1, h, -2, -1), w21 = ov(h - 2, h - 1, -1, 0),
               w22 = ov(h - 2, h - 1, -2, -1);
  Vec C(static_cast<size_t>(n) * n);
  for (size_t i = 0; i < C.size(); ++i)
    C[i] = w11 * m.Sig[i] + w12 * SigBt[i] + w21 * BSig[i] + w22 * BSigBt[i];
  return C;
}

// m paths at times t built directly: all window boundaries sorted in long
// double (exact for the times used here), elementary intervals inside some
// window in time order, interval j of path p taking normal numbers
// j n .. j n + n - 1 of that path's draw of n k numbers, and each window's
// increment summed from scratch. *k_out = number of intervals.
Vec direct_paths(const Model &m, const Vec &t, int paths, Rng &rng, int *k_out) {
  using LD = long double;
  std::vector<LD> pts;
  for (double ti : t)
    for (int s = 0; s < 3; ++s) pts.push_back(static_cast<LD>(ti) + (s - 2));
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  std::vector<std::pair<LD, LD>> iv;
  for (size_t j = 0; j + 1 < pts.size(); ++j)
    for (double ti : t)
      if (pts[j] >= static_cast<LD>(ti) - 2 && pts[j + 1] <= static_cast<LD>(ti)) {
        iv.push_back({pts[j], pts[j + 1]});
        break;
      }
  const int n = m.n, k = static_cast<int>(iv.size()), nt = static_cast<int>(t.size());
  *k_out = k;
  const Vec L = m.chol();
  Vec out(static_cast<size_t>(n) * nt * paths);
  for (int p = 0; p < paths; ++p) {
    const Vec z = rng.normals(static_cast<size_t>(n) * k);
    std::vector<Vec> Y(k, Vec(n, 0.0));
    for (int j = 0; j < k; ++j) {
      const double len = static_cast<double>(iv[j].second - iv[j].first);
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) Y[j][r] += L[r + c * n] * z[j * n + c];
        Y[j][r] *= std::sqrt(len);
      }
    }
    for (int i = 0; i < nt; ++i) {
      const LD ti = t[i];
      Vec UA(n, 0.0), UB(n, 0.0);
      for (int j = 0; j < k; ++j)
        for (int r = 0; r < n; ++r) {
          if (iv[j].first >= ti - 2 && iv[j].second <= ti - 1) UA[r] += Y[j][r];
          if (iv[j].first >= ti - 1 && iv[j].second <= ti) UB[r] += Y[j][r];
        }
      for (int r = 0; r < n; ++r) {
        double x = m.mu[r] + UB[r];
        for (int c = 0; c < n; ++c) x += m.B[r + c * n] * UA[c];
        out[r + static_cast<size_t>(i) * n + static_cast<size_t>(p) * n * nt] = x;
      }
    }
  }
  return out;
}

Vec simulate(const tessaro_slepian *model, int n, const Vec &t, int paths, glimmet_rng *g,
             bool *ok) {
  Vec out(static_cast<size_t>(n) * t.size() * paths, 0.0);
  *ok = tessaro_slepian_sim(model, t.data(), static_cast<int>(t.size()), paths, out.data(), g);
  return out;
}

// True when `bytes` can be taken (again) under the current cap.
bool room_for(size_t bytes) {
  void *p = std::calloc(bytes, 1);
  std::free(p);
  return p != nullptr;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(SlepianCreate, RefusesBadInputWithItsMessage) {
  const Vec B = {0.5, 0.0, 0.0, 0.5}, S = {2.0, 0.3, 0.3, 1.0};
  struct Case {
    const char *what;
    const double *B, *S;
    Vec mu;
    int n;
    std::string message;
  } cases[] = {
      {"null cov", B.data(), nullptr, {}, 2, "invalid Slepian dimensions or missing input"},
      {"null B", nullptr, S.data(), {}, 2, "invalid Slepian dimensions or missing input"},
      {"n = 0", B.data(), S.data(), {}, 0, "invalid Slepian dimensions or missing input"},
      {"n < 0", B.data(), S.data(), {}, -3, "invalid Slepian dimensions or missing input"},
      // n^2 beyond a 32-bit count: refused before anything is read
      {"n = 46341", B.data(), S.data(), {}, 46341, "invalid Slepian dimensions or missing input"},
      {"NaN mean", B.data(), S.data(), {1.0, kNaN}, 2, "Slepian mu must be finite"},
      {"infinite mean", B.data(), S.data(), {-kInf, 0.0}, 2, "Slepian mu must be finite"},
  };
  for (const auto &c : cases) {
    tessaro_slepian *m = tessaro_slepian_create(c.B, c.S, c.mu.empty() ? nullptr : c.mu.data(), c.n);
    EXPECT_EQ(m, nullptr) << c.what;
    EXPECT_EQ(last_error(), c.message) << c.what;
    tessaro_slepian_free(m);
  }
  tessaro_slepian_free(nullptr);  // ignored
}

TEST(SlepianCreate, CovarianceWithoutInnovationCovarianceFailsWithSolverMessage) {
  // Not positive semidefinite, and a NaN in the lower triangle: no Sig.
  const Vec B = {0.5, 0.0, 0.0, 0.5};
  for (const Vec &S : {Vec{1.0, 2.0, 2.0, 1.0}, Vec{1.0, kNaN, 0.0, 1.0}}) {
    tessaro_slepian *m = tessaro_slepian_create(B.data(), S.data(), nullptr, 2);
    EXPECT_EQ(m, nullptr);
    EXPECT_FALSE(last_error().empty());
    tessaro_slepian_free(m);
  }
}

TEST(SlepianCreate, ReadsOnlyTheLowerTriangleOfCov) {
  Vec S = kPair.S();
  Vec lower = S;
  lower[2] = kNaN;  // element (0, 1)
  const Vec lags = {0.0, 0.7, -1.3};
  Vec full_out(4 * lags.size()), lower_out(4 * lags.size());
  tessaro_slepian *a = tessaro_slepian_create(kPair.B.data(), S.data(), kPair.mu.data(), 2);
  tessaro_slepian *b = tessaro_slepian_create(kPair.B.data(), lower.data(), kPair.mu.data(), 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr) << last_error();
  EXPECT_TRUE(tessaro_slepian_acvf(a, lags.data(), 3, full_out.data()));
  EXPECT_TRUE(tessaro_slepian_acvf(b, lags.data(), 3, lower_out.data()));
  EXPECT_EQ(full_out, lower_out);  // the symmetrised copy, NaN never read
  tessaro_slepian_free(a);
  tessaro_slepian_free(b);
}

TEST(SlepianAcvf, MatchesTheOverlapOfTheWindowsAtRealLags) {
  const Vec lags = {0.0,  -0.0, 1e-9, 0.25, 0.5,  0.999, 1.0,  1.25, 1.5,   1.999999,
                    2.0,  2.5,  100,  -0.5, -1.0, -1.5,  -1.75, -2.0, -1e300, 3.0};
  const int nl = static_cast<int>(lags.size());
  for (const Model *m : {&kScalar, &kTriangular, &kPair, &kTriple}) {
    const int n = m->n, nn = n * n;
    Record rec(*m);
    ASSERT_NE(rec.p, nullptr) << last_error();
    Vec out(static_cast<size_t>(nn) * nl, kNaN);
    ASSERT_TRUE(tessaro_slepian_acvf(rec.p, lags.data(), nl, out.data())) << last_error();
    const Vec S = m->S();
    double scale = 0.0;
    for (double s : S) scale = std::max(scale, std::fabs(s));
    for (int k = 0; k < nl; ++k) {
      const Vec want = overlap_cov(*m, lags[k]);
      const double *got = out.data() + static_cast<size_t>(k) * nn;
      for (int i = 0; i < nn; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-12 * scale) << "n " << n << " lag " << lags[k];
        // S itself (symmetrised from its lower triangle) for both signs of zero
        const int r = i % n, c = i / n;
        if (lags[k] == 0.0) EXPECT_EQ(got[i], S[std::max(r, c) + std::min(r, c) * n]);
        if (std::fabs(lags[k]) >= 2.0) EXPECT_EQ(got[i], 0.0);
      }
    }
    // -h gives exactly the transpose of h.
    for (int k = 0; k < nl; ++k)
      for (int k2 = 0; k2 < nl; ++k2)
        if (lags[k2] == -lags[k] && lags[k] != 0.0) {
          const Vec a(out.begin() + k * nn, out.begin() + (k + 1) * nn);
          const Vec b(out.begin() + k2 * nn, out.begin() + (k2 + 1) * nn);
          EXPECT_EQ(a, transpose(n, b)) << "lag " << lags[k];
        }
  }
}

TEST(SlepianAcvf, ScalarModelValues) {
  // B = 0.5, S = 1.25: Sig = 1, lag-1 covariance 0.5, lag 1.5 gives 0.25.
  // B = 0, S = 2: the triangle (1 - |h|) S, zero from lag 1 on.
  struct Case {
    const Model *m;
    double lag, want;
  } cases[] = {{&kScalar, 1.0, 0.5},      {&kScalar, 1.5, 0.25},       {&kScalar, -1.5, 0.25},
               {&kScalar, 0.5, 0.875},    {&kTriangular, 0.25, 1.5},  {&kTriangular, -0.75, 0.5},
               {&kTriangular, 1.0, 0.0},  {&kTriangular, 1.7, 0.0}};
  for (const auto &c : cases) {
    Record rec(*c.m);
    ASSERT_NE(rec.p, nullptr);
    double out = kNaN;
    ASSERT_TRUE(tessaro_slepian_acvf(rec.p, &c.lag, 1, &out));
    EXPECT_NEAR(out, c.want, 1e-15) << "lag " << c.lag;
  }
}

TEST(SlepianAcvf, ArgumentErrors) {
  Record rec(kPair);
  ASSERT_NE(rec.p, nullptr);
  const Vec lags = {0.5, kInf};
  Vec out(8, -7.0);
  struct Case {
    const char *what;
    const tessaro_slepian *model;
    const double *lags;
    int nlags;
    double *out;
    std::string message;
  } cases[] = {
      {"null model", nullptr, lags.data(), 1, out.data(), "invalid Slepian model"},
      {"negative count", rec.p, lags.data(), -1, out.data(), "invalid lag covariance arguments"},
      {"null lags", rec.p, nullptr, 1, out.data(), "invalid lag covariance arguments"},
      {"null out", rec.p, lags.data(), 1, nullptr, "invalid lag covariance arguments"},
      {"infinite lag", rec.p, lags.data(), 2, out.data(), "lags must be finite"},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_slepian_acvf(c.model, c.lags, c.nlags, c.out)) << c.what;
    EXPECT_EQ(last_error(), c.message) << c.what;
  }
  EXPECT_EQ(out, Vec(8, -7.0));  // lags are checked before anything is written
  EXPECT_TRUE(tessaro_slepian_acvf(rec.p, nullptr, 0, nullptr));
  EXPECT_EQ(tessaro_last_error(), nullptr);
}

TEST(SlepianSim, EqualsTheDirectConstructionFromTheSameNumbers) {
  const double big = std::ldexp(1.0, 60), b53 = std::ldexp(1.0, 53);
  struct Case {
    const char *what;
    Vec t;
    int k;  // elementary intervals; -1 when not stated
  } cases[] = {
      {"one time", {0.0}, 2},
      {"two apart: windows share no interval", {0.0, 2.0, 4.0}, 6},
      {"one apart: ties of middles and ends", {0.0, 1.0, 2.0}, 4},
      {"half apart", {0.0, 0.5}, 5},
      {"irregular", {-0.3, 0.0, 0.35, 0.36, 1.9, 2.0, 5.5, 6.0, 6.25}, -1},
      {"far apart", {0.0, 1e6}, 4},
      {"2^60: t - 1 rounds to t", {big}, 2},
      {"2^60 and the next doubles", {big, big + 256, big + 512}, 6},
      {"2^53: t + 1 is not a double", {b53 - 3, b53, b53 + 2, b53 + 6}, -1},
  };
  const Model *models[] = {&kScalar, &kPair, &kTriple};
  for (const Model *m : models) {
    Record rec(*m);
    ASSERT_NE(rec.p, nullptr);
    for (const auto &c : cases) {
      const int paths = 3;
      Rng g1(11), g2(11);
      bool ok = false;
      const Vec got = simulate(rec.p, m->n, c.t, paths, g1.g, &ok);
      ASSERT_TRUE(ok) << c.what << ": " << last_error();
      int k = 0;
      const Vec want = direct_paths(*m, c.t, paths, g2, &k);
      if (c.k >= 0) EXPECT_EQ(k, c.k) << c.what;
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i])))
            << c.what << ", n " << m->n << ", element " << i;
      // Both consumed the same count of numbers: the next draws agree.
      EXPECT_EQ(g1.normals(1), g2.normals(1)) << c.what;
    }
  }
}

TEST(SlepianSim, ShiftedTimesGiveTheSameValuesBitForBit) {
  // Boundaries are exact double-double numbers and the interval lengths come
  // out exactly, so a shift by a large offset changes nothing, even where
  // t - 1 and t - 2 round to t.
  const double big = std::ldexp(1.0, 60), b53 = std::ldexp(1.0, 53);
  struct Case {
    Vec near, far;
  } cases[] = {
      {{0.0, 256.0, 512.0}, {big, big + 256, big + 512}},
      {{0.0, 2.0, 4.0, 6.0}, {b53, b53 + 2, b53 + 4, b53 + 6}},
      {{0.0, 10.0}, {-1e308, 1e308}},  // gaps are not tested for overflow
  };
  Record rec(kPair);
  ASSERT_NE(rec.p, nullptr);
  for (const auto &c : cases) {
    Rng g1(5), g2(5);
    bool ok1 = false, ok2 = false;
    const Vec a = simulate(rec.p, 2, c.near, 4, g1.g, &ok1);
    const Vec b = simulate(rec.p, 2, c.far, 4, g2.g, &ok2);
    ASSERT_TRUE(ok1 && ok2) << last_error();
    EXPECT_EQ(a, b) << "times from " << c.far[0];
  }
}

TEST(SlepianSim, MomentsOfPathsAtIrregularTimes) {
  // Mean mu and Cov(X(t_i), X(t_j)) = overlap_cov(t_i - t_j) for every pair
  // of components and times, from 20000 paths. With known mean the sample
  // covariance of a normal pair (variances a, b, covariance c) has variance
  // (a b + c^2) / M; every z-score must stay below 5.
  const Model &m = kPair;
  const Vec t = {0.0, 0.01, 0.4, 1.0, 1.6, 2.0, 2.9, 7.3};
  const int n = m.n, nt = static_cast<int>(t.size()), M = 20000, d = n * nt;
  Record rec(m);
  ASSERT_NE(rec.p, nullptr);
  Rng g(2024);
  bool ok = false;
  const Vec x = simulate(rec.p, n, t, M, g.g, &ok);
  ASSERT_TRUE(ok) << last_error();

  auto cov = [&](int u, int v) {  // variable u = component u % n at time u / n
    const int i = u / n, j = v / n;
    const Vec C = overlap_cov(m, t[i] - t[j]);
    return C[(u % n) + (v % n) * n];
  };
  double worst = 0.0;
  for (int u = 0; u < d; ++u) {
    double s = 0.0;
    for (int p = 0; p < M; ++p) s += x[u + static_cast<size_t>(p) * d] - m.mu[u % n];
    worst = std::max(worst, std::fabs(s / M) / std::sqrt(cov(u, u) / M));
    for (int v = 0; v <= u; ++v) {
      double c = 0.0;
      for (int p = 0; p < M; ++p)
        c += (x[u + static_cast<size_t>(p) * d] - m.mu[u % n]) *
             (x[v + static_cast<size_t>(p) * d] - m.mu[v % n]);
      const double want = cov(u, v);
      const double se = std::sqrt((cov(u, u) * cov(v, v) + want * want) / M);
      const double z = (c / M - want) / se;
      EXPECT_LT(std::fabs(z), 5.0) << "variables " << u << ", " << v;
      worst = std::max(worst, std::fabs(z));
    }
  }
  EXPECT_LT(worst, 5.0);
}

TEST(SlepianSim, ArgumentErrors) {
  Record rec(kPair), wide(Model{4, Vec(16, 0.0), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                {0, 0, 0, 0}});
  ASSERT_NE(rec.p, nullptr);
  ASSERT_NE(wide.p, nullptr);
  Rng g(1);
  const Vec t = {0.0, 1.0, 2.0};
  Vec out(64, -7.0);
  const std::string invalid = "invalid Slepian simulation argument",
                    order = "t must be finite and strictly increasing",
                    size = "problem size too large";
  const Vec same = {1.0, 1.0}, back = {1.0, 0.5}, nan = {0.0, kNaN}, inf = {kInf};
  struct Case {
    const char *what;
    const tessaro_slepian *model;
    const double *t;
    int nt, m;
    double *out;
    glimmet_rng *rng;
    std::string message;
  } cases[] = {
      {"null model", nullptr, t.data(), 3, 1, out.data(), g.g, invalid},
      {"null t", rec.p, nullptr, 3, 1, out.data(), g.g, invalid},
      {"null out", rec.p, t.data(), 3, 1, nullptr, g.g, invalid},
      {"null generator", rec.p, t.data(), 3, 1, out.data(), nullptr, invalid},
      {"no times", rec.p, t.data(), 0, 1, out.data(), g.g, invalid},
      {"no paths", rec.p, t.data(), 3, 0, out.data(), g.g, invalid},
      {"negative paths", rec.p, t.data(), 3, -2, out.data(), g.g, invalid},
      // size tests come before the times are read
      {"3 nt beyond 32 bits", rec.p, t.data(), 715827883, 1, out.data(), g.g, size},
      {"n nt beyond 32 bits", wide.p, t.data(), 536870912, 1, out.data(), g.g, size},
      {"m n nt at 2^61", wide.p, t.data(), 536870911, 2147483647, out.data(), g.g, size},
      {"equal times", rec.p, same.data(), 2, 1, out.data(), g.g, order},
      {"decreasing times", rec.p, back.data(), 2, 1, out.data(), g.g, order},
      {"NaN time", rec.p, nan.data(), 2, 1, out.data(), g.g, order},
      {"infinite time", rec.p, inf.data(), 1, 1, out.data(), g.g, order},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_slepian_sim(c.model, c.t, c.nt, c.m, c.out, c.rng)) << c.what;
    EXPECT_EQ(last_error(), c.message) << c.what;
  }
  EXPECT_EQ(out, Vec(64, -7.0));
  // n nt = 3 * 715827882 still fits: refused only by the m n nt test.
  EXPECT_FALSE(tessaro_slepian_sim(rec.p, t.data(), 715827882, 2147483647, out.data(), g.g));
  EXPECT_EQ(last_error(), size);
}

TEST(SlepianSim, RunningOutOfMemoryFailsAndReleasesEverything) {
  // Several paths keep the boundary indices and interval lengths of the
  // merge, 3 nt elements each: 60 MB for 2.5e6 times, under a cap of 8 MB
  // more than is mapped now. One path is made while merging and needs only
  // the increments that its windows still cover: it fits.
  Record rec(kScalar);
  ASSERT_NE(rec.p, nullptr);
  const int nt = 2500000;
  Vec t(nt), out(2 * static_cast<size_t>(nt));
  for (int i = 0; i < nt; ++i) t[i] = i * 0.25;
  Rng g(3);
  bool failed = false, one_path = false, room = false;
  std::string msg;
  {
    if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
    MemoryCap cap(8u << 20);
    ASSERT_TRUE(cap.ok());
    failed = !tessaro_slepian_sim(rec.p, t.data(), nt, 2, out.data(), g.g);
    msg = last_error();
    room = room_for(6u << 20);
    one_path = tessaro_slepian_sim(rec.p, t.data(), nt, 1, out.data(), g.g);
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(msg, "allocation failed");
  EXPECT_TRUE(room);
  EXPECT_TRUE(one_path) << last_error();
}

TEST(SlepianCreate, RunningOutOfMemoryFailsAndReleasesThePartialRecord) {
  // Record arrays of n^2 doubles (18 MB for n = 1500): the cap admits two and
  // a half, so the third fails and the first two must be released.
  const int n = 1500;
  const size_t block = static_cast<size_t>(n) * n * sizeof(double);
  Vec B(static_cast<size_t>(n) * n, 0.0), S(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) S[i + static_cast<size_t>(i) * n] = 1.0;
  tessaro_slepian *m = nullptr;
  std::string msg;
  bool room = false;
  {
    if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
    MemoryCap cap(2 * block + block / 2);
    ASSERT_TRUE(cap.ok());
    m = tessaro_slepian_create(B.data(), S.data(), nullptr, n);
    msg = last_error();
    room = room_for(2 * block);
  }
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(msg, "allocation failed");
  EXPECT_TRUE(room);
  tessaro_slepian_free(m);
}
