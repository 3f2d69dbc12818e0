// tessaro_forecast: closed forms of an AR(1) and a unit root with an MA(1)
// term, and the refusal of bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tessaro.h"
#include "test_rng.h"
#include "varma_models.h"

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

TEST(Forecast, AnMaPartThatIsNotInvertibleServesFewValuesAndRefusesMany) {
  // An MA(1) with b = 2 and Sig = 1 has the law of the one with b = 1/2 and
  // Sig = 4, so their forecasts agree; but its shocks follow the data by
  // e_t = w_t - 2 e_{t-1}, which doubles rounding errors each step (and
  // quadruples them in covariances): past 2^n = 1e4 the forecast is refused.
  const double b2 = 2.0, s1 = 1.0, bh = 0.5, s4 = 4.0;
  std::vector<double> y(30);
  for (int t = 0; t < 30; ++t) y[t] = std::sin(1.3 * t) + 0.2 * (t % 3);
  double m2[2], c2[2], mh[2], ch[2];
  ASSERT_TRUE(tessaro_forecast(nullptr, &b2, &s1, 0, 1, 1, y.data(), 10, 2, m2, c2, nullptr))
      << last_error();
  ASSERT_TRUE(tessaro_forecast(nullptr, &bh, &s4, 0, 1, 1, y.data(), 10, 2, mh, ch, nullptr))
      << last_error();
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(m2[k], mh[k], 1e-8);
    EXPECT_NEAR(c2[k], ch[k], 1e-8);
  }
  EXPECT_FALSE(tessaro_forecast(nullptr, &b2, &s1, 0, 1, 1, y.data(), 30, 2, m2, c2, nullptr));
  EXPECT_EQ(last_error(), std::string("forecast is not representable: the MA part is not invertible"));
  std::vector<double> e(30);
  EXPECT_FALSE(tessaro_residuals(nullptr, &b2, &s1, 0, 1, 1, y.data(), 30, e.data()));
  EXPECT_EQ(last_error(), std::string("residuals are not representable: the MA part is not invertible"));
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

TEST(Continue, EqualsTheSimulationContinuingTheSameValuesFromTheirStart) {
  // The same draws: a stationary VARMA, and a unit root with MA terms and
  // p > q (shocks in no residual are drawn first, as the simulation does).
  VarmaModel unit = generated_model(2, 1, 2, 0.5);
  unit.A = {1.5, 0, 0, 1.5, -0.5, 0, 0, -0.5};  // (1 - B)(1 - 0.5 B) per series
  const struct {
    const char *what;
    VarmaModel m;
  } cases[] = {{"stationary VARMA(2,1)", generated_model(2, 1, 2, 0.7)},
               {"unit root, p > q", unit}};
  const int n = 30, H = 7, M = 3;
  for (const auto &c : cases) {
    const int r = c.m.r;
    std::vector<double> Y(static_cast<size_t>(r) * n);
    for (size_t i = 0; i < Y.size(); ++i) Y[i] = std::sin(0.7 * i) + 0.01 * i;
    std::vector<double> X(static_cast<size_t>(H) * r * M), E(static_cast<size_t>(r) * H * M);
    Rng g1(17), g2(17);
    ASSERT_TRUE(tessaro_continue(c.m.a(), c.m.b(), c.m.Sig.data(), c.m.p, c.m.q, r, Y.data(), n, H,
                                 M, X.data(), E.data(), g1.g))
        << c.what << ": " << last_error();
    std::vector<double> Xs(static_cast<size_t>(r) * (n + H) * M), Es(Xs.size());
    ASSERT_TRUE(tessaro_sim(c.m.a(), c.m.b(), c.m.Sig.data(), nullptr, 0, c.m.p, c.m.q, r, n + H, M,
                            Y.data(), n, 1, Xs.data(), Es.data(), g2.g))
        << c.what << ": " << last_error();
    double worst = 0;
    for (int m = 0; m < M; ++m)
      for (int k = 0; k < H; ++k)
        for (int i = 0; i < r; ++i) {
          const size_t s = (static_cast<size_t>(m) * (n + H) + n + k) * r + i;
          worst = std::max(worst, std::fabs(X[(static_cast<size_t>(m) * r + i) * H + k] - Xs[s]));
          EXPECT_NEAR(E[(static_cast<size_t>(m) * H + k) * r + i], Es[s], 1e-12) << c.what;
        }
    EXPECT_LT(worst, 1e-11) << c.what;
  }
}

TEST(Loglik, ClosedFormOfAnAr1WithAMissingValue) {
  // y_0 ~ N(0, s2 / (1 - a^2)); y_t | y_{t-1} ~ N(a y_{t-1}, s2); with y_1
  // missing, y_2 | y_0 ~ N(a^2 y_0, s2 (1 + a^2)).
  const double a = 0.7, s2 = 1.5;
  auto lnorm = [](double x, double v) { return -0.5 * (std::log(2 * M_PI * v) + x * x / v); };
  const std::vector<double> y = {0.4, -1.2, 0.9, 0.1};
  double ll = 0;
  std::vector<double> innov(4);
  ASSERT_TRUE(tessaro_loglik(&a, nullptr, &s2, 1, 0, 1, y.data(), 4, &ll, innov.data()))
      << last_error();
  double want = lnorm(y[0], s2 / (1 - a * a));
  for (int t = 1; t < 4; ++t) want += lnorm(y[t] - a * y[t - 1], s2);
  EXPECT_NEAR(ll, want, 1e-13);
  EXPECT_NEAR(innov[2], (y[2] - a * y[1]) / std::sqrt(s2), 1e-14);

  std::vector<double> ym = y;
  ym[1] = NAN;
  ASSERT_TRUE(tessaro_loglik(&a, nullptr, &s2, 1, 0, 1, ym.data(), 4, &ll, innov.data()))
      << last_error();
  want = lnorm(y[0], s2 / (1 - a * a)) + lnorm(y[2] - a * a * y[0], s2 * (1 + a * a)) +
         lnorm(y[3] - a * y[2], s2);
  EXPECT_NEAR(ll, want, 1e-13);
  EXPECT_TRUE(std::isnan(innov[1]));

  const double unit = 1.0, inf = INFINITY;
  EXPECT_FALSE(tessaro_loglik(&unit, nullptr, &s2, 1, 0, 1, y.data(), 4, &ll, nullptr));
  EXPECT_EQ(last_error(), "nonstationary model");
  std::vector<double> yi = y;
  yi[2] = inf;
  EXPECT_FALSE(tessaro_loglik(&a, nullptr, &s2, 1, 0, 1, yi.data(), 4, &ll, nullptr));
  EXPECT_EQ(last_error(), "invalid argument");
}
