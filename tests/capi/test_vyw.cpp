// Vector Yule-Walker solver and the inverse problem VYWInverse.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "rsession.h"
#include "tessaro.h"
#include "varma_models.h"

namespace {

// Builds a model with r = 1, so every coefficient block is one number: A holds p values, B holds
// q, and Sig is the variance itself. With order zero, a() and b() return null whatever the vectors
// hold, and the cases below rely on this for absent parts.
VarmaModel scalar_model(int p, int q, std::vector<double> A, std::vector<double> B, double sig) {
  VarmaModel m;
  m.p = p;
  m.q = q;
  m.r = 1;
  m.A = std::move(A);
  m.B = std::move(B);
  m.Sig = {sig};
  return m;
}

// Expects an assertion text "Assertion failed: <expr>, at line <L> of file <file>".
void expect_assertion(const std::string &text, const std::string &expr, const std::string &file) {
  // The line number is whatever lies between the fixed head and tail, so it may change freely
  // while the expression and file name must match exactly.
  const std::string head = "Assertion failed: " + expr + ", at line ";
  const std::string tail = " of file " + file;
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
  // Must stop here on a short text: the size subtractions below are unsigned and would wrap, and
  // substr would then throw.
  ASSERT_GE(text.size(), head.size() + tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  const std::string line = text.substr(head.size(), text.size() - head.size() - tail.size());
  // Needed besides the digit check, because find_first_not_of also returns npos for an empty
  // string.
  EXPECT_FALSE(line.empty());
  EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << text;
}

}  // namespace

TEST(VYWScalar, ExactValues) {
  const double a1 = 0.5, a2 = 0.3;
  // AR(2): γ0 = (1 - a2) σ² / ((1 + a2)((1 - a2)² - a1²)), γ1 = a1 γ0 / (1 - a2).
  const double ar2_g0 = (1 - a2) / ((1 + a2) * ((1 - a2) * (1 - a2) - a1 * a1));
  // With σ² = 1 this gives γ0 = 0.7 / (1.3 · 0.24) ≈ 2.2436 and γ1 ≈ 1.6026; the table then takes
  // γ2 = a1 γ1 + a2 γ0 ≈ 1.4744.
  const double ar2_g1 = a1 * ar2_g0 / (1 - a2);
  struct Case {
    const char *what;
    VarmaModel m;
    // S lists Γ_0..Γ_p; C and G list lags 0..q. For ARMA(1,1), C_1 = 0.5 + 0.4 = 0.9, G_0 = 1 +
    // 0.4 · 0.9 = 1.36, Γ_0 = 1.56 / 0.75 = 2.08 and Γ_1 = 0.5 · 2.08 + 0.4 = 1.44.
    std::vector<double> S, C, G;
  } cases[] = {
      {"AR(1)", scalar_model(1, 0, {0.5}, {}, 1.0), {4.0 / 3, 2.0 / 3}, {1}, {1}},
      {"ARMA(1,1)", scalar_model(1, 1, {0.5}, {0.4}, 1.0), {2.08, 1.44}, {1, 0.9}, {1.36, 0.4}},
      // Only Γ_0 is produced without AR part.
      {"MA(1)", scalar_model(0, 1, {}, {0.4}, 1.0), {1.16}, {1, 0.4}, {1.16, 0.4}},
      {"AR(2)", scalar_model(2, 0, {a1, a2}, {}, 1.0),
       {ar2_g0, ar2_g1, a1 * ar2_g1 + a2 * ar2_g0}, {1}, {1}},
      {"white noise", scalar_model(0, 0, {}, {}, 2.5), {2.5}, {2.5}, {2.5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // One guard block past Γ_p: the solver must not touch it.
    std::vector<double> S(c.S.size() + 1, 99.0), C(c.C.size()), G(c.G.size());
    // Planted so that the check after the call can tell an untouched message from one that was
    // cleared or replaced.
    set_error("earlier");
    ASSERT_TRUE(VYWFactorizeSolve(c.m.a(), c.m.b(), c.m.Sig.data(), c.m.p, c.m.q, 1, S.data(),
                                  C.data(), G.data()));
    EXPECT_STREQ(tessaro_last_error(), "earlier");
    EXPECT_EQ(S.back(), 99.0);
    for (size_t k = 0; k < c.S.size(); ++k) EXPECT_NEAR(S[k], c.S[k], 1e-14) << "Gamma_" << k;
    for (size_t k = 0; k < c.C.size(); ++k) EXPECT_NEAR(C[k], c.C[k], 1e-15) << "C_" << k;
    for (size_t k = 0; k < c.G.size(); ++k) EXPECT_NEAR(G[k], c.G[k], 1e-15) << "G_" << k;
  }
}

TEST(VYWScalar, UnitRootIsSingular) {
  // In the scalar case γ0 (1 - a²) = σ², so the coefficient is exactly zero for either sign of a.
  for (double a : {1.0, -1.0}) {
    SCOPED_TRACE(a);
    double S[2] = {99.0, 99.0}, C[1], G[1];
    const double sig = 1.0;
    set_error("earlier");
    EXPECT_FALSE(VYWFactorizeSolve(&a, nullptr, &sig, 1, 0, 1, S, C, G));
    EXPECT_STREQ(tessaro_last_error(), "earlier");  // no message of its own
    // C and G are produced before the system is solved.
    EXPECT_EQ(C[0], 1.0);
    EXPECT_EQ(G[0], 1.0);
  }
}

TEST(VYWSolve, SatisfiesYuleWalkerAndPsiSum) {
  // The last argument is the companion spectral radius. generated_model ignores it when p = 0,
  // hence the 0.0.
  const VarmaModel models[] = {
      generated_model(1, 0, 2, 0.9), generated_model(2, 0, 2, 0.9), generated_model(2, 1, 3, 0.9),
      generated_model(3, 2, 2, 0.8), generated_model(1, 3, 3, 0.7), generated_model(0, 2, 3, 0.0),
      generated_model(4, 4, 2, 0.9),
  };
  for (const auto &m : models) {
    SCOPED_TRACE(m.name);
    const Moments s = run_solver(VYWFactorizeSolve, m);
    ASSERT_TRUE(s.ok);
    // This residual uses the solver's own G, so a G and S that are wrong together could still
    // pass. The psi sum below depends only on A, B and Sig and closes that gap.
    EXPECT_LE(recursion_residual(m, s), 1e-12);
    const std::vector<double> g0(s.S.begin(), s.S.begin() + m.rr());
    EXPECT_LE(rel_diff(g0, gamma0_from_psi(m)), 1e-11);
    if (m.p > 0)  // Γ_0 is mirrored from the solved lower triangle
      for (int i = 0; i < m.r; ++i)
        for (int j = 0; j < i; ++j) EXPECT_EQ(g0[i + j * m.r], g0[j + i * m.r]);
  }
}

TEST(VYWSolve, RefusesCountsBeyond32Bits) {
  // Nothing is read or written: the outputs keep their guard values.
  const double dummy[4] = {0.5, 0.0, 0.0, 0.5};
  // The unknowns are the lower triangle of Γ_0 plus p - 1 full blocks: N = r(r + 1)/2 + (p - 1)
  // r². For p = 2, r = 176 that is 15576 + 30976 = 46552. Each row is picked to cross one
  // particular limit, so changing r or p may move it to another.
  struct Case {
    int p, q, r;
  } cases[] = {
      {0, 0, 46341},    // r^2 overflows
      {1, 0, 216},      // r^4 overflows (N = 23436, N^2 fits)
      {2, 0, 176},      // N = 46552, N^2 overflows (r^4 fits)
      {INT_MAX, 0, 1},  // (p + 1) r^2 overflows
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("p=" + std::to_string(c.p) + " r=" + std::to_string(c.r));
    // Far smaller than these orders call for, so the refusal has to come before any array is
    // accessed.
    double S[2] = {99, 99}, C[2] = {99, 99}, G[2] = {99, 99};
    set_error("earlier");
    EXPECT_FALSE(VYWFactorizeSolve(dummy, dummy, dummy, c.p, c.q, c.r, S, C, G));
    EXPECT_STREQ(tessaro_last_error(), "earlier");
    for (double x : {S[0], S[1], C[0], C[1], G[0], G[1]}) EXPECT_EQ(x, 99.0);
  }
}

TEST(VYWAssertions, BrokenPreconditions) {
  const double a[1] = {0.5}, sig[1] = {1.0};
  double S[2], C[2], G[2];
  struct Case {
    // Compared character for character with the asserted expression, so rewording an assertion in
    // the solver means changing it here too.
    const char *expr;
    std::function<void()> call;
  } cases[] = {
      {"(A != 0 || p == 0) && Sig != 0 && S != 0",
       [&] { VYWFactorizeSolve(a, nullptr, nullptr, 1, 0, 1, S, C, G); }},
      {"(A != 0 || p == 0) && Sig != 0 && S != 0",
       [&] { VYWFactorizeSolve(nullptr, nullptr, sig, 1, 0, 1, S, C, G); }},
      {"(A != 0 || p == 0) && Sig != 0 && S != 0",
       [&] { VYWFactorizeSolve(a, nullptr, sig, 1, 0, 1, nullptr, C, G); }},
      {"p >= 0 && q >= 0 && r > 0", [&] { VYWFactorizeSolve(a, a, sig, 1, -1, 1, S, C, G); }},
      // Orders are checked before the MA pointer here (the Lyapunov route
      // checks them the other way round).
      {"p >= 0 && q >= 0 && r > 0", [&] { VYWFactorizeSolve(a, nullptr, sig, 1, 1, 0, S, C, G); }},
      {"B != 0 || q == 0", [&] { VYWFactorizeSolve(a, nullptr, sig, 1, 1, 1, S, C, G); }},
      {"C != 0 && G != 0", [&] { VYWFactorizeSolve(a, nullptr, sig, 1, 0, 1, S, C, nullptr); }},
  };
  // A failed assertion surfaces as an R error; r_error_of turns it into text, which is empty when
  // nothing was raised.
  for (const auto &c : cases) expect_assertion(r_error_of(c.call), c.expr, "VYW");
  // A valid call raises nothing.
  EXPECT_EQ(r_error_of([&] { VYWFactorizeSolve(a, nullptr, sig, 1, 0, 1, S, C, G); }), "");
}

TEST(VYWInverse, RecoversInnovationCovariance) {
  struct Case {
    int p, q, r;
  } cases[] = {
      {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}, {2, 1, 1}, {0, 2, 2}, {1, 0, 2},
      {1, 2, 2}, {2, 0, 2}, {2, 1, 3}, {1, 1, 3}, {0, 1, 3}, {2, 2, 3},
  };
  for (const auto &c : cases) {
    // Round trip: the solver turns Sig into Γ_0, and the inverse must get the same Sig back from
    // Γ_0, A and B.
    const VarmaModel m = generated_model(c.p, c.q, c.r, 0.85, 3);
    SCOPED_TRACE(m.name);
    const Moments s = run_solver(VYWFactorizeSolve, m);
    ASSERT_TRUE(s.ok);
    // Filled with 99 so that an entry left unwritten shows up as a large difference.
    std::vector<double> sig(m.rr(), 99.0);
    ASSERT_TRUE(VYWInverse(m.a(), m.b(), s.S.data(), m.p, m.q, m.r, sig.data()))
        << tessaro_last_error();
    EXPECT_LE(rel_diff(sig, m.Sig), 1e-12);
  }
  // Scalar AR(1) with A = 0.5 and Γ_0 = 4/3: Σ = 1.
  const double a = 0.5, g0 = 4.0 / 3;
  // Γ_0 (1 - A²) = 4/3 · 0.75 = 1. Only one number is passed as the target although p = 1: the
  // inverse takes Γ_0 alone, not Γ_1.
  double sig = 0;
  ASSERT_TRUE(VYWInverse(&a, nullptr, &g0, 1, 0, 1, &sig));
  EXPECT_NEAR(sig, 1.0, 1e-15);
}

TEST(VYWInverse, NonFiniteTarget) {
  const double a = 0.5, g0 = NAN;
  double sig = 99;
  // Unlike a singular system in VYWFactorizeSolve, this failure must leave a message of its own,
  // and the output must keep its old value.
  EXPECT_FALSE(VYWInverse(&a, nullptr, &g0, 1, 0, 1, &sig));
  ASSERT_NE(tessaro_last_error(), nullptr);
  EXPECT_STREQ(tessaro_last_error(), "nonfinite inverse covariance system");
  EXPECT_EQ(sig, 99.0);
}
