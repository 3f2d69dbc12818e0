// tessaro_forecast: closed forms of an AR(1) and a unit root with an MA(1)
// term, and the refusal of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tessaro.h"

namespace {

std::string last_error() {
  const char *e = tessaro_last_error();
  return e ? e : "";
}

}  // namespace

TEST(Forecast, ClosedFormsOfAnAr1AndARandomWalkWithMa1) {
  // AR(1), a = 0.8, Sig = 2: the mean a^k y_n, the error variance
  // Sig (1 - a^{2k}) / (1 - a^2), covariances Sig a^{a-b} (1 - a^{2b}) / (1 - a^2).
  const double a = 0.8, sig = 2.0;
  const std::vector<double> y = {0.5, -1.0, 2.0};
  std::vector<double> mean(4), cov(4), joint(16);
  ASSERT_TRUE(tessaro_forecast(&a, nullptr, &sig, 1, 0, 1, y.data(), 3, 4, mean.data(), cov.data(),
                               joint.data()))
      << last_error();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_NEAR(mean[k - 1], std::pow(a, k) * 2.0, 1e-14);
    EXPECT_NEAR(cov[k - 1], sig * (1 - std::pow(a, 2 * k)) / (1 - a * a), 1e-13);
  }
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j) {
      const double want = sig * std::pow(a, i - j) * (1 - std::pow(a, 2 * j)) / (1 - a * a);
      EXPECT_NEAR(joint[(i - 1) + (j - 1) * 4], want, 1e-13);
      EXPECT_NEAR(joint[(j - 1) + (i - 1) * 4], want, 1e-13);
    }

  // Random walk with MA(1): x_t = x_{t-1} + e_t + b e_{t-1}, the first value
  // given. The residuals w_t = e_t + b e_{t-1}, t >= 1, with e_0 ~ N(0, 1)
  // unknown: for w_1 alone, E[e_1 | w_1] = w_1 / (1 + b^2), so the forecast is
  // x_1 + b w_1 / (1 + b^2), with error variance 1 + b^2 - b^2 / (1 + b^2).
  const double one = 1.0, b = 0.5, s1 = 1.0;
  const std::vector<double> x = {3.0, 4.2};
  double m1 = 0, c1 = 0;
  ASSERT_TRUE(tessaro_forecast(&one, &b, &s1, 1, 1, 1, x.data(), 2, 1, &m1, &c1, nullptr))
      << last_error();
  const double w1 = 1.2;
  EXPECT_NEAR(m1, 4.2 + b * w1 / (1 + b * b), 1e-14);
  EXPECT_NEAR(c1, 1.0 + b * b * (1 - 1 / (1 + b * b)), 1e-14);
}

TEST(Forecast, BadArgumentsAreRefused) {
  const double a = 0.5, sig = 1.0, nan = NAN;
  const std::vector<double> y = {1.0, 2.0};
  double m = 0;
  struct Case {
    const char *what;
    bool ok;
    std::string message;
  };
  const bool fewer = tessaro_forecast(&a, nullptr, &sig, 1, 0, 1, y.data(), 0, 1, &m, nullptr,
                                      nullptr);
  const std::string e1 = last_error();
  const bool no_h = tessaro_forecast(&a, nullptr, &sig, 1, 0, 1, y.data(), 2, 0, &m, nullptr,
                                     nullptr);
  const std::string e2 = last_error();
  const bool nan_sig = tessaro_forecast(&a, nullptr, &nan, 1, 0, 1, y.data(), 2, 1, &m, nullptr,
                                        nullptr);
  const std::string e3 = last_error();
  const bool null_y = tessaro_forecast(&a, nullptr, &sig, 1, 0, 1, nullptr, 2, 1, &m, nullptr,
                                       nullptr);
  const std::string e4 = last_error();
  const Case cases[] = {{"no data", fewer, e1},
                        {"no horizon", no_h, e2},
                        {"NaN in Sig", nan_sig, e3},
                        {"null data", null_y, e4}};
  for (const Case &c : cases) {
    EXPECT_FALSE(c.ok) << c.what;
    EXPECT_EQ(c.message, "invalid argument") << c.what;
  }
}
