// Gamma observation times: distribution of the gaps, the fixed use of the
// uniform numbers, the regular grid of an infinite shape, and the failures.
#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "glimmet.h"
#include "tessaro.h"
#include "test_rng.h"

// R's gamma distribution function (libR's name for Rmath's pgamma), the
// reference distribution.
extern "C" double Rf_pgamma(double x, double shape, double scale, int lower_tail, int log_p);

namespace {

using Vec = std::vector<double>;



Vec times(int count, double shape, double mean_gap, glimmet_rng *g, bool *ok) {
  Vec out(std::max(count, 1), -1.0);
  *ok = tessaro_gamma_times(count, shape, mean_gap, out.data(), g);
  return out;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(GammaTimes, GapsFollowTheGammaDistribution) {
  // One gap per call of two times, 20000 gaps per case, against R's gamma
  // distribution function (shape, scale mean_gap / shape). By the
  // Dvoretzky-Kiefer-Wolfowitz inequality the Kolmogorov-Smirnov distance
  // exceeds sqrt(log(2 / 1e-6) / (2 N)) with probability below 1e-6.
  struct Case {
    double shape, mean_gap;
  } cases[] = {{0.3, 1.0}, {0.5, 2.0}, {0.999, 0.5}, {1.0, 1.0}, {2.5, 3.0}, {10.0, 1.0}};
  const int N = 20000;
  const double bound = std::sqrt(std::log(2.0 / 1e-6) / (2.0 * N));
  for (const auto &c : cases) {
    Rng g(77);
    Vec gaps(N);
    for (int i = 0; i < N; ++i) {
      bool ok = false;
      const Vec t = times(2, c.shape, c.mean_gap, g.g, &ok);
      ASSERT_TRUE(ok) << last_error();
      ASSERT_EQ(t[0], 0.0);
      gaps[i] = t[1];
    }
    std::sort(gaps.begin(), gaps.end());
    double D = 0.0;
    for (int i = 0; i < N; ++i) {
      const double F = Rf_pgamma(gaps[i], c.shape, c.mean_gap / c.shape, 1, 0);
      D = std::max(D, std::max(F - static_cast<double>(i) / N, static_cast<double>(i + 1) / N - F));
    }
    EXPECT_LT(D, bound) << "shape " << c.shape << ", mean gap " << c.mean_gap;
  }
}

TEST(GammaTimes, FourUniformsPerAttemptInTheFixedOrder) {
  // The gaps follow from the uniform stream exactly: each attempt takes four
  // numbers, radius u0 and angle u1 of a Box-Muller normal, acceptance u2 and
  // boost u3 (for shapes below 1), as in this transcription. Grids of
  // thousands of times cross any batching of the draws.
  struct Case {
    double shape;
    int count;
  } cases[] = {{0.25, 40}, {0.25, 400}, {0.5, 40}, {0.5, 3000}, {1.0, 3000}, {3.7, 40}, {3.7, 3000}};
  for (const auto &cs : cases) {
    const double shape = cs.shape, mean_gap = 1.5;
    const int count = cs.count;
    Rng g1(9), g2(9);
    bool ok = false;
    const Vec got = times(count, shape, mean_gap, g1.g, &ok);
    ASSERT_TRUE(ok) << last_error();

    const double a = shape < 1.0 ? shape + 1.0 : shape, d = a - 0.3333333333333333,
                 c = 0.3333333333333333 / std::sqrt(d);
    Vec want(count, 0.0);
    for (int i = 1; i < count; ++i) {
      double gap = 0.0;
      for (;;) {
        const Vec u = g2.u01(4);
        const double z = std::sqrt(-2.0 * std::log1p(-u[0])) * std::cos(6.283185307179586 * u[1]);
        const double v = c * z;
        if (v <= -1.0) continue;
        const double V = ((v + 1) * (v + 1)) * (v + 1);
        if (!(u[2] <= 1.0 - (((0.0331 * z) * z) * z) * z) &&
            !(std::log(u[2]) <= (3 * std::log1p(v) - (V - 1.0)) * d + (z * z) * 0.5))
          continue;
        gap = shape >= 1.0 ? ((d / shape) * V) * mean_gap
                           : std::exp(std::log1p(-u[3]) / shape +
                                      (((std::log(mean_gap) + std::log(d)) - std::log(shape)) +
                                       3 * std::log1p(v)));
        break;
      }
      want[i] = want[i - 1] + gap;
    }
    EXPECT_EQ(got, want) << "shape " << shape << ", " << count << " times";
    // same count of numbers used
    EXPECT_EQ(g1.u01(1), g2.u01(1)) << "shape " << shape << ", " << count << " times";
  }
}

TEST(GammaTimes, LongGridIsTheRunningSumOfSingleGaps) {
  // A call of n times draws its gaps in order from the stream: the same as
  // n - 1 calls of two times, accumulated.
  for (double shape : {0.7, 4.0}) {
    Rng g1(123), g2(123);
    bool ok = false;
    const Vec grid = times(300, shape, 2.0, g1.g, &ok);
    ASSERT_TRUE(ok) << last_error();
    double t = 0.0;
    for (int i = 1; i < 300; ++i) {
      const Vec one = times(2, shape, 2.0, g2.g, &ok);
      ASSERT_TRUE(ok);
      t += one[1];
      ASSERT_EQ(grid[i], t) << "time " << i;
    }
  }
}

TEST(GammaTimes, InfiniteShapeAndSingleTimeNeedNoGenerator) {
  bool ok = false;
  const Vec grid = times(6, kInf, 0.75, nullptr, &ok);
  ASSERT_TRUE(ok) << last_error();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(grid[i], 0.75 * i);

  for (double shape : {0.5, 2.0, kInf}) {
    const Vec one = times(1, shape, 3.0, nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(one, Vec{0.0});
  }

  // With a generator given, an infinite shape draws nothing from it.
  Rng used(4), fresh(4);
  times(50, kInf, 1.0, used.g, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(used.u01(3), fresh.u01(3));
}

TEST(GammaTimes, InvalidArguments) {
  Rng g(1);
  Vec out(4, -1.0);
  struct Case {
    const char *what;
    int count;
    double shape, mean_gap;
    double *out;
    glimmet_rng *rng;
  } cases[] = {
      {"no times", 0, 1.0, 1.0, out.data(), g.g},
      {"negative count", -5, 1.0, 1.0, out.data(), g.g},
      {"null out", 3, 1.0, 1.0, nullptr, g.g},
      {"zero shape", 3, 0.0, 1.0, out.data(), g.g},
      {"negative shape", 3, -2.0, 1.0, out.data(), g.g},
      {"NaN shape", 3, kNaN, 1.0, out.data(), g.g},
      {"zero mean gap", 3, 1.0, 0.0, out.data(), g.g},
      {"negative mean gap", 3, 1.0, -1.0, out.data(), g.g},
      {"infinite mean gap", 3, 1.0, kInf, out.data(), g.g},
      {"NaN mean gap", 3, 1.0, kNaN, out.data(), g.g},
      {"finite shape without generator", 3, 1.0, 1.0, out.data(), nullptr},
      {"bad shape before count 1", 1, 0.0, 1.0, out.data(), nullptr},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_gamma_times(c.count, c.shape, c.mean_gap, c.out, c.rng)) << c.what;
    EXPECT_EQ(last_error(), "invalid Gamma times argument") << c.what;
  }
  EXPECT_EQ(out, Vec(4, -1.0));
}

TEST(GammaTimes, GapsTooSmallOrTimesTooLargeFail) {
  // Overflow of the accumulated time with the regular grid.
  bool ok = true;
  const Vec grid = times(3, kInf, 1e308, nullptr, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(last_error(), "Gamma observation time is not representable");
  EXPECT_EQ(grid[1], 1e308);  // values before the failure stay

  // Shape 0.001 makes the boost (1 - u3)^1000: gaps underflow to zero, or are
  // too small to change the accumulated time. Over 40 grids of 100 times
  // both failures occur and no grid succeeds.
  std::set<std::string> seen;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Rng g(seed);
    times(100, 0.001, 1.0, g.g, &ok);
    EXPECT_FALSE(ok);
    seen.insert(last_error());
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Gamma gap is not representable as a positive finite double",
                                          "Gamma observation time is not representable"}));
}
