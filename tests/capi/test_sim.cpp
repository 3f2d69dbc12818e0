// VARMA simulation: start-up building blocks, the order of random draws, the
// recursion, ring and full shock storage, conditioning, exogenous inputs and
// failure messages.
#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "glimmet.h"
#include "memory_cap.h"
#include "rsession.h"
#include "tessaro.h"
#include "test_rng.h"
#include "varma_models.h"

extern "C" SEXP tessaro_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);

namespace {

using Vec = std::vector<double>;

// Entry (i, j) of an n-row column-major matrix.
double at(const Vec &X, int n, int i, int j) { return X[static_cast<size_t>(j) * n + i]; }

// ---- building blocks ----------------------------------------------------------

TEST(SimBlocks, SBuildCCBuildFindPsiOnScalarModels) {
  // r = 1, A_1 = 0.5, Sig = 1: Gamma_0 = 4/3, Gamma_1 = 2/3, G_0 = 1, C_0 = 1.
  const double A = 0.5, S[] = {4.0 / 3, 2.0 / 3}, G[] = {1.0}, C[] = {1.0};
  const Vec expected_sx = {4.0 / 3, 2.0 / 3, 1.0 / 3, 2.0 / 3, 4.0 / 3, 2.0 / 3,
                           1.0 / 3, 2.0 / 3, 4.0 / 3};
  Vec SX(9, -7.0);
  ASSERT_TRUE(SBuild("All", S, &A, G, 1, 0, 1, 3, SX.data()));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(SX[i], expected_sx[i], 1e-15) << i;

  Vec low(9, -7.0);
  ASSERT_TRUE(SBuild("Low", S, &A, G, 1, 0, 1, 3, low.data()));
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(at(low, 3, i, j), i >= j ? at(SX, 3, i, j) : -7.0) << i << "," << j;

  Vec untouched(4, -7.0);
  EXPECT_TRUE(SBuild("All", S, &A, G, 1, 0, 1, 0, untouched.data()));
  EXPECT_EQ(untouched, Vec(4, -7.0));

  Vec CC(9, -7.0);
  CCBuild(&A, C, 1, 0, 1, 3, CC.data());
  const Vec expected_cc = {1, 0.5, 0.25, 0, 1, 0.5, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(CC[i], expected_cc[i], 1e-15) << i;

  // A_1 = 0.5, B = (0.2, 0.3, 0.1): h = 3, Psi_1 = 0.7, Psi_2 = 0.5 * 0.7 + 0.3.
  const double Bq[] = {0.2, 0.3, 0.1};
  Vec Psi(9, -7.0);
  FindPsi(&A, Bq, Psi.data(), 1, 3, 1);
  const Vec expected_psi = {1, 0.7, 0.65, 0, 1, 0.7, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(Psi[i], expected_psi[i], 1e-15) << i;

  Vec none(4, -7.0);
  FindPsi(nullptr, nullptr, none.data(), 0, 0, 1);
  EXPECT_EQ(none, Vec(4, -7.0));
}

TEST(SimBlocks, SBuildMatchesAcvfAndFindPsiMatchesPsiWeights) {
  for (const auto &m : {generated_model(2, 1, 2, 0.8), generated_model(1, 3, 3, 0.6),
                        generated_model(0, 2, 2, 0.0)}) {
    const int r = m.r, h = 4, rh = r * h;
    Vec S((m.p + 1) * m.rr()), C((m.q + 1) * m.rr()), G((m.q + 1) * m.rr());
    ASSERT_TRUE(FindS(m.a(), m.b(), m.Sig.data(), m.p, m.q, r, S.data(), C.data(), G.data()));
    Vec SX(rh * rh);
    ASSERT_TRUE(SBuild("All", S.data(), m.a(), G.data(), m.p, m.q, r, h, SX.data()));
    Vec ref((h + 1) * m.rr());
    ASSERT_TRUE(tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, r, ref.data(), h));
    for (int bi = 0; bi < h; ++bi)
      for (int bj = 0; bj < h; ++bj)
        for (int i = 0; i < r; ++i)
          for (int j = 0; j < r; ++j) {
            // block (bi, bj) = Gamma_{bi-bj}, or Gamma_{bj-bi}' above the diagonal
            const int k = bi >= bj ? bi - bj : bj - bi;
            const double want = bi >= bj ? ref[k * m.rr() + j * r + i] : ref[k * m.rr() + i * r + j];
            EXPECT_NEAR(at(SX, rh, bi * r + i, bj * r + j), want, 1e-12) << m.name;
          }

    const int hp = std::max(m.p, m.q);
    if (hp == 0) continue;
    Vec Psi(static_cast<size_t>(r * hp) * r * hp), w((hp + 1) * m.rr());
    FindPsi(m.a(), m.b(), Psi.data(), m.p, m.q, r);
    ASSERT_TRUE(tessaro_psi(m.a(), m.b(), m.p, m.q, r, hp, w.data()));
    for (int bi = 0; bi < hp; ++bi)
      for (int bj = 0; bj < hp; ++bj)
        for (int i = 0; i < r; ++i)
          for (int j = 0; j < r; ++j) {
            const double want = bi >= bj ? w[(bi - bj) * m.rr() + j * r + i] : 0.0;
            EXPECT_NEAR(at(Psi, r * hp, bi * r + i, bj * r + j), want, 1e-13) << m.name;
          }
  }
}

TEST(SimBlocks, FindPsiHatTriangularAndGeneralFactor) {
  // r = 1, Sig = 4: PsiHat = 2 Psi.
  const double psi1[] = {1, 0.7, 0, 1};
  Vec ph(4, 0.0);
  const double four = 4.0;
  ASSERT_TRUE(FindPsiHat(psi1, ph.data(), &four, 1, 2));
  EXPECT_EQ(ph, (Vec{2, 1.4, 0, 2}));

  // r = 2, rank-one Sig: PsiHat PsiHat' = Psi (I kron Sig) Psi'.
  const int r = 2, h = 2, rh = 4;
  const double Sig[] = {1, 1, 1, 1};
  const Vec Psi = {1, 0, 0.3, 0.1, 0, 1, -0.2, 0.4, 0, 0, 1, 0, 0, 0, 0, 1};
  Vec PH(16, 0.0);
  ASSERT_TRUE(FindPsiHat(Psi.data(), PH.data(), Sig, r, h));
  for (int i = 0; i < rh; ++i)
    for (int j = 0; j < rh; ++j) {
      double got = 0, want = 0;
      for (int k = 0; k < rh; ++k) got += at(PH, rh, i, k) * at(PH, rh, j, k);
      for (int k = 0; k < rh; ++k)
        for (int l = 0; l < rh; ++l)
          if (k / r == l / r) want += at(Psi, rh, i, k) * Sig[(l % r) * r + k % r] * at(Psi, rh, j, l);
      EXPECT_NEAR(got, want, 1e-14) << i << "," << j;
    }

  const double bad[] = {1, 2, 2, 1};
  clear_error();
  EXPECT_FALSE(FindPsiHat(Psi.data(), PH.data(), bad, r, h));
  EXPECT_EQ(last_error(), "matrix is not positive semidefinite");
}

TEST(SimBlocks, ResidualCovarianceBlocks) {
  // FindW and WBuild against the covariance of w_t = e_t + B_1 e_{t-1} + B_2 e_{t-2}
  // formed from its definition, for r = 2, q = 2, three stacked residuals.
  const int r = 2, q = 2, nb = 3, n = r * nb;
  const Vec B = {0.5, -0.2, 0.1, 0.3, 0.2, 0.05, -0.4, 0.1};
  const Vec Sig = {2, 0.5, 0.5, 1};
  Vec Wk((q + 1) * r * r);
  ASSERT_TRUE(FindW(B.data(), Sig.data(), q, r, Wk.data()));
  Vec CW(n * n);
  WBuild(Wk.data(), q, r, nb, CW.data());
  // coefficient of e_{s} in w_t: B_{t-s} (B_0 = I).
  auto coef = [&](int k, int i, int j) {
    if (k == 0) return i == j ? 1.0 : 0.0;
    if (k < 0 || k > q) return 0.0;
    return B[(k - 1) * r * r + j * r + i];
  };
  for (int ti = 0; ti < nb; ++ti)
    for (int tj = 0; tj < nb; ++tj)
      for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) {
          double want = 0;
          for (int s = -q; s < nb; ++s)
            for (int a = 0; a < r; ++a)
              for (int b = 0; b < r; ++b)
                want += coef(ti - s, i, a) * Sig[b * r + a] * coef(tj - s, j, b);
          EXPECT_NEAR(at(CW, n, ti * r + i, tj * r + j), want, 1e-14) << ti << tj << i << j;
        }

  // postmultiplySigmaPrime: each 3 x 2 block becomes block * Sig.
  Vec Mt = {1, 2, 3, 4, 5, 6, -1, 0, 1, 2, 2, 2}, work(6);
  const Vec M0 = Mt;
  postmultiplySigmaPrime(Mt.data(), 3, 3, 2, Sig.data(), r, work.data());
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < r; ++j) {
        double want = 0;
        for (int k = 0; k < r; ++k) want += M0[(b * r + k) * 3 + i] * Sig[j * r + k];
        EXPECT_NEAR(Mt[(b * r + j) * 3 + i], want, 1e-14);
      }

  clear_error();
  const double singular[] = {1, 1, 1, 1};
  EXPECT_TRUE(requirePositiveDefinite(Sig.data(), r));
  EXPECT_FALSE(requirePositiveDefinite(singular, r));
  EXPECT_EQ(last_error(), "cannot condition on X0: shock covariance is not positive definite");
  EXPECT_FALSE(FindW(B.data(), Sig.data(), -1, r, Wk.data()));
  EXPECT_EQ(last_error(), "invalid argument");
}

// ---- simulation -------------------------------------------------------------

struct SimRun {
  bool ok = false;
  std::string error;
  Vec X, E;
};

// tessaro_sim on a fresh generator with the given seed.
SimRun run_sim(const VarmaModel &m, int n, int M, bool shocks, uint64_t seed,
               const Vec *X0 = nullptr, int k0 = 0, int m0 = 1, const Vec *mu = nullptr,
               int nmu = 0) {
  SimRun s;
  Rng g(seed);
  s.X.assign(static_cast<size_t>(m.r) * n * M, NAN);
  if (shocks) s.E.assign(s.X.size(), NAN);
  s.ok = tessaro_sim(m.a(), m.b(), m.Sig.data(), mu ? mu->data() : nullptr, nmu, m.p, m.q, m.r, n,
                     M, X0 ? X0->data() : nullptr, k0, m0, s.X.data(),
                     shocks ? s.E.data() : nullptr, g.g);
  s.error = last_error();
  return s;
}

// max over t >= t0 of |x_t - e_t - sum A_i x_{t-i} - sum B_j e_{t-j}|, relative
// to the largest |x|.
double recursion_defect(const VarmaModel &m, const Vec &X, const Vec &E, int n, int M, int t0) {
  const int r = m.r;
  double worst = 0, scale = 1e-300;
  for (double x : X) scale = std::max(scale, std::fabs(x));
  for (int rep = 0; rep < M; ++rep)
    for (int t = t0; t < n; ++t)
      for (int i = 0; i < r; ++i) {
        auto x = [&](int s, int k) { return X[(static_cast<size_t>(rep) * n + s) * r + k]; };
        auto e = [&](int s, int k) { return E[(static_cast<size_t>(rep) * n + s) * r + k]; };
        double v = x(t, i) - e(t, i);
        for (int l = 1; l <= m.p; ++l)
          for (int k = 0; k < r; ++k) v -= m.A[(l - 1) * m.rr() + k * r + i] * x(t - l, k);
        for (int l = 1; l <= m.q; ++l)
          for (int k = 0; k < r; ++k) v -= m.B[(l - 1) * m.rr() + k * r + i] * e(t - l, k);
        worst = std::max(worst, std::fabs(v));
      }
  return worst / scale;
}

TEST(Sim, WhiteNoiseIsGlimmetsOwnDrawsInStorageOrder) {
  VarmaModel m = generated_model(0, 0, 3, 0.0);
  const int n = 7, M = 4;
  const Vec mu = {1, 2, 3};
  SimRun s = run_sim(m, n, M, true, 11, nullptr, 0, 1, &mu, 1);
  ASSERT_TRUE(s.ok) << s.error;
  Rng g(11);
  Vec want;
  g.mvn(m.Sig.data(), m.r, n * M, &want);
  EXPECT_EQ(s.E, want);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s.X[i], want[i] + mu[i % 3]);
}

TEST(Sim, DrawOrderOfStartAndRecursionIsReproducedFromOutside) {
  // Shocks of every case drawn again from the same seed in the documented
  // order: start-up shocks (unconditional parts), then one call of M draws
  // per recursion step. Draws whose covariance the test does not rebuild are
  // skipped by drawing as many numbers with an identity covariance.
  // Long cases span several chunks of recursion draws.
  struct Case {
    const char *what;
    VarmaModel m;
    int k0;  // 0: stationary start
    int n, M;
  };
  VarmaModel unit = generated_model(1, 1, 2, 0.5);
  unit.A = {1, 0, 0, 1};  // unit root: residual conditioning
  const Case cases[] = {
      {"stationary ARMA(2,1) r=2", generated_model(2, 1, 2, 0.7), 0, 40, 9},
      {"stationary MA(3) r=1", generated_model(0, 3, 1, 0.0), 0, 40, 9},
      {"BLAS path r=8", generated_model(1, 1, 8, 0.5), 0, 40, 9},
      {"exact conditioning", generated_model(1, 2, 2, 0.7), 3, 40, 9},
      {"residual conditioning", unit, 2, 40, 9},
      {"several chunks, one replicate", generated_model(1, 1, 3, 0.9), 0, 40000, 1},
      {"several chunks, many replicates", generated_model(2, 0, 2, 0.9), 0, 300, 3000},
      {"several chunks, BLAS path", generated_model(1, 1, 8, 0.5), 0, 500, 600},
  };
  for (const auto &c : cases) {
    const int n = c.n, M = c.M;
    const int r = c.m.r, h = std::max({c.m.p, c.m.q, c.k0});
    Vec X0(static_cast<size_t>(r) * std::max(c.k0, 1) * M, 0.5);
    SimRun s = run_sim(c.m, n, M, true, 5, c.k0 ? &X0 : nullptr, c.k0, M);
    ASSERT_TRUE(s.ok) << c.what << ": " << s.error;

    Rng g(5);
    Vec startup, skip;
    std::vector<Vec> per_rep(M);
    Vec eye(static_cast<size_t>(r * h) * r * h, 0.0);
    for (int i = 0; i < r * h; ++i) eye[i * (r * h + 1)] = 1.0;
    if (c.k0 == 0) {
      for (int rep = 0; rep < M; ++rep) g.mvn(c.m.Sig.data(), r, h, &per_rep[rep]);
      g.mvn(eye.data(), r * h, M, &skip);
    } else if (c.k0 == 3) {
      // more values than max(p, q) = 2: one conditional draw per replicate of
      // the shocks of times p - 2..p - 1; the later shocks follow from the values
      Vec eye2(static_cast<size_t>(4 * r * r), 0.0);
      for (int i = 0; i < 2 * r; ++i) eye2[i * (2 * r + 1)] = 1.0;
      for (int rep = 0; rep < M; ++rep) g.mvn(eye2.data(), 2 * r, 1, &skip);
    } else {
      // p = q = 1, h = 2 (a unit root): one conditional draw per replicate of
      // the shock of time p - q = 0 given the residual of time 1; the shock
      // of time 1 follows from it
      Vec eye1(static_cast<size_t>(r) * r, 0.0);
      for (int i = 0; i < r; ++i) eye1[i * (r + 1)] = 1.0;
      for (int rep = 0; rep < M; ++rep) g.mvn(eye1.data(), r, 1, &skip);
    }
    Vec rec;
    for (int t = h; t < n; ++t) g.mvn(c.m.Sig.data(), r, M, &rec);

    for (int rep = 0; rep < M; ++rep) {
      for (size_t i = 0; i < per_rep[rep].size(); ++i)
        EXPECT_EQ(s.E[static_cast<size_t>(rep) * r * n + i], per_rep[rep][i]) << c.what;
      for (int t = h; t < n; ++t)
        for (int i = 0; i < r; ++i)
          ASSERT_EQ(s.E[(static_cast<size_t>(rep) * n + t) * r + i],
                    rec[((static_cast<size_t>(t - h)) * M + rep) * r + i])
              << c.what << " t=" << t << " rep=" << rep;
    }
    EXPECT_LT(recursion_defect(c.m, s.X, s.E, n, M, h), 1e-14) << c.what;
  }
}

TEST(Sim, RingStorageGivesTheSeriesOfFullShockStorage) {
  // Without shocks the recursion keeps h + 1 shocks per replicate in a ring;
  // the MA product wraps around it (h = q = 2 at t = 4: columns 2 and 0).
  struct Case {
    const char *what;
    VarmaModel m;
    int n, M, k0;
  };
  VarmaModel unit = generated_model(1, 2, 2, 0.5);
  unit.A = {1, 0.2, 0, 1};
  const Case cases[] = {
      {"MA(2) r=2", generated_model(0, 2, 2, 0.0), 30, 3, 0},
      {"ARMA(1,2) r=1, many replicates", generated_model(1, 2, 1, 0.9), 300, 500, 0},
      {"ARMA(2,2) r=8 BLAS path", generated_model(2, 2, 8, 0.8), 50, 10, 0},
      {"ARMA(2,3) r=6, one replicate (general kernel)", generated_model(2, 3, 6, 0.8), 40, 1, 0},
      {"ARMA(1,2) r=5, many replicates (general kernel)", generated_model(1, 2, 5, 0.8), 40, 12,
       0},
      {"ARMA(1,1) r=3, two replicates", generated_model(1, 1, 3, 0.9), 60, 2, 0},
      {"ARMA(1,3) r=9 BLAS path, X0", generated_model(1, 3, 9, 0.8), 40, 8, 5},
      {"unit root with MA(2), X0", unit, 25, 4, 2},
  };
  for (const auto &c : cases) {
    const size_t x0len = static_cast<size_t>(c.m.r) * std::max(c.k0, 1);
    Vec X0(x0len);
    for (size_t i = 0; i < x0len; ++i) X0[i] = std::sin(1.0 + i);
    const Vec *x0 = c.k0 ? &X0 : nullptr;
    SimRun ring = run_sim(c.m, c.n, c.M, false, 21, x0, c.k0);
    SimRun full = run_sim(c.m, c.n, c.M, true, 21, x0, c.k0);
    ASSERT_TRUE(ring.ok && full.ok) << c.what << ": " << ring.error << full.error;
    EXPECT_LT(rel_diff(ring.X, full.X), 1e-13) << c.what;
    const int h = std::max({c.m.p, c.m.q, c.k0});
    EXPECT_LT(recursion_defect(c.m, full.X, full.E, c.n, c.M, h), 1e-13) << c.what;
  }
}

TEST(Sim, InitialValuesMeanAndShockIdentities) {
  // X0 is reproduced (up to the rounding of removing and re-adding the mean),
  // one set of initial values serves every replicate, and with a unit root
  // the start-up residuals w_t = x_t - x_{t-1} equal e_t + B_1 e_{t-1} exactly.
  VarmaModel m = generated_model(1, 1, 2, 0.5);
  m.A = {1, 0, 0, 1};
  const int n = 12, M = 3, k0 = 4;
  const Vec X0 = {1, -1, 2, 0, 3, 1, 2, 2};
  const Vec mu = {10, 20, 11, 21};  // nmu = 2: the last column repeats
  SimRun s = run_sim(m, n, M, true, 3, &X0, k0, 1, &mu, 2);
  ASSERT_TRUE(s.ok) << s.error;
  for (int rep = 0; rep < M; ++rep) {
    const size_t base = static_cast<size_t>(rep) * n * m.r;
    for (int i = 0; i < k0 * m.r; ++i) EXPECT_NEAR(s.X[base + i], X0[i], 1e-14);
    for (int t = 1; t < k0; ++t)
      for (int i = 0; i < m.r; ++i) {
        const double mt = mu[std::min(t, 1) * 2 + i], mp = mu[std::min(t - 1, 1) * 2 + i];
        const double w = (X0[t * 2 + i] - mt) - (X0[(t - 1) * 2 + i] - mp);
        double v = s.E[base + t * 2 + i];
        for (int k = 0; k < 2; ++k) v += m.B[k * 2 + i] * s.E[base + (t - 1) * 2 + k];
        EXPECT_NEAR(v, w, 1e-13) << "t=" << t;
      }
  }
  // The recursion runs on the centred series.
  Vec Y = s.X;
  for (int rep = 0; rep < M; ++rep)
    for (int t = 0; t < n; ++t)
      for (int i = 0; i < 2; ++i) Y[(static_cast<size_t>(rep) * n + t) * 2 + i] -= mu[std::min(t, 1) * 2 + i];
  EXPECT_LT(recursion_defect(m, Y, s.E, n, M, k0), 1e-13);

  // k0 = n: nothing is simulated beyond the given values.
  VarmaModel ar = generated_model(1, 0, 1, 0.5);
  const Vec x0n = {0.25, -0.5, 1.5};
  SimRun all = run_sim(ar, 3, 2, false, 3, &x0n, 3);
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.X, (Vec{0.25, -0.5, 1.5, 0.25, -0.5, 1.5}));

  // p = q = 0 with X0: the start-up shocks are the centred values, exactly,
  // also when Sig is nearly singular (condition about 1e15).
  VarmaModel wn = generated_model(0, 0, 1, 0.0);
  SimRun w = run_sim(wn, 3, 1, true, 3, &x0n, 2);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.E[0], 0.25);
  EXPECT_EQ(w.E[1], -0.5);
  VarmaModel wn2 = generated_model(0, 0, 2, 0.0);
  wn2.Sig = {1.0, 1.0 - 1e-15, 1.0 - 1e-15, 1.0};
  const Vec y0 = {5.34, -1.906};
  SimRun w2 = run_sim(wn2, 3, 2, true, 3, &y0, 1);
  ASSERT_TRUE(w2.ok) << w2.error;
  for (int rep = 0; rep < 2; ++rep)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(w2.E[rep * 6 + i], y0[i]);
}

// tessaro_sim_R through R: the r x n x M result (and the list of X and E when
// the shocks are requested), or the R error's message.
struct EntryRun {
  std::string error;
  Vec X, E;
};

EntryRun run_entry(const VarmaModel &m, int n, int M, bool shocks, uint64_t seed,
                   const Vec *X0 = nullptr, int k0 = 0, int m0 = 1, const Vec *mu = nullptr,
                   int nmu = 0) {
  EntryRun out;
  out.error = r_error_of([&] {
    const int r = m.r;
    auto coef = [&](const Vec &C, int k) {
      if (k == 0) return R_NilValue;
      SEXP a = Rf_alloc3DArray(REALSXP, r, r, k);
      std::memcpy(REAL(a), C.data(), sizeof(double) * r * r * k);
      return a;
    };
    auto matrix = [](const double *v, int rows, int cols) {
      SEXP a = Rf_allocMatrix(REALSXP, rows, cols);
      std::memcpy(REAL(a), v, sizeof(double) * rows * cols);
      return a;
    };
    SEXP A = Rf_protect(coef(m.A, m.p));
    SEXP B = Rf_protect(coef(m.B, m.q));
    SEXP Sig = Rf_protect(matrix(m.Sig.data(), r, r));
    SEXP muS = Rf_protect(mu ? matrix(mu->data(), r, nmu) : R_NilValue);
    SEXP X0S = R_NilValue;
    if (X0 && m0 == 1) {
      X0S = matrix(X0->data(), r, k0);
    } else if (X0) {
      X0S = Rf_alloc3DArray(REALSXP, r, k0, m0);
      std::memcpy(REAL(X0S), X0->data(), sizeof(double) * r * k0 * m0);
    }
    Rf_protect(X0S);
    const std::string make = "glimmet::glimmet_rng(" + std::to_string(seed) + ")";
    SEXP rng = Rf_protect(R_ParseEvalString(make.c_str(), R_GlobalEnv));
    SEXP res = Rf_protect(tessaro_sim_R(A, B, R_NilValue, Sig, muS, X0S, R_NilValue,
                                        Rf_ScalarInteger(n), Rf_ScalarInteger(M),
                                        Rf_ScalarLogical(shocks), rng));
    SEXP X = shocks ? VECTOR_ELT(res, 0) : res;
    SEXP dim = Rf_getAttrib(X, R_DimSymbol);
    EXPECT_EQ(INTEGER(dim)[0], r);
    EXPECT_EQ(INTEGER(dim)[1], n);
    EXPECT_EQ(INTEGER(dim)[2], M);
    out.X.assign(REAL(X), REAL(X) + Rf_xlength(X));
    if (shocks) {
      SEXP E = VECTOR_ELT(res, 1);
      out.E.assign(REAL(E), REAL(E) + Rf_xlength(E));
    }
    Rf_unprotect(7);
  });
  return out;
}

TEST(Sim, EntryPointReturnsTheCResult) {
  // The entry point's r x n x M result holds exactly what tessaro_sim writes
  // from the same generator state, in every case of the driver.
  struct Case {
    const char *what;
    VarmaModel m;
    int n, M, k0, m0, nmu;
  };
  VarmaModel unit_ma = generated_model(1, 2, 2, 0.5);
  unit_ma.A = {1, 0.2, 0, 1};
  VarmaModel unit_ar = generated_model(1, 0, 2, 0.5);
  unit_ar.A = {1, 0, 0, 1};
  const Case cases[] = {
      {"white noise r=3, mean", generated_model(0, 0, 3, 0.0), 7, 3, 0, 1, 1},
      {"white noise, several chunks", generated_model(0, 0, 2, 0.0), 20000, 2, 0, 1, 0},
      {"ARMA(1,1) r=3 one replicate, several chunks", generated_model(1, 1, 3, 0.9), 40000, 1,
       0, 1, 0},
      {"ARMA(2,1) r=2 many replicates, mean path", generated_model(2, 1, 2, 0.7), 300, 9, 0, 1,
       5},
      {"ARMA(2,3) r=6 one replicate (general kernel)", generated_model(2, 3, 6, 0.8), 40, 1, 0,
       1, 0},
      {"ARMA(1,2) r=5 many replicates (general kernel)", generated_model(1, 2, 5, 0.8), 40, 12,
       0, 1, 0},
      {"exact conditioning, X0 per replicate", generated_model(1, 2, 2, 0.7), 40, 4, 3, 4, 2},
      {"residual conditioning", unit_ma, 25, 4, 2, 1, 0},
      {"unit root without MA terms", unit_ar, 25, 3, 2, 1, 0},
      {"r=8 (BLAS path)", generated_model(1, 1, 8, 0.5), 50, 9, 0, 1, 0},
  };
  for (const auto &c : cases) {
    const int r = c.m.r;
    const int k0 = c.k0;
    Vec X0(static_cast<size_t>(r) * std::max(k0, 1) * c.m0);
    for (size_t i = 0; i < X0.size(); ++i) X0[i] = std::sin(1.0 + i);
    Vec mu(static_cast<size_t>(r) * std::max(c.nmu, 1));
    for (size_t i = 0; i < mu.size(); ++i) mu[i] = 1.0 + 0.5 * i;
    const Vec *x0 = k0 ? &X0 : nullptr;
    const Vec *mp = c.nmu ? &mu : nullptr;
    for (bool shocks : {false, true}) {
      SimRun want = run_sim(c.m, c.n, c.M, shocks, 17, x0, k0, c.m0, mp, c.nmu);
      EntryRun got = run_entry(c.m, c.n, c.M, shocks, 17, x0, k0, c.m0, mp, c.nmu);
      ASSERT_TRUE(want.ok) << c.what << ": " << want.error;
      ASSERT_EQ(got.error, "") << c.what;
      EXPECT_EQ(got.X, want.X) << c.what << " shocks " << shocks;
      if (shocks) EXPECT_EQ(got.E, want.E) << c.what;
    }
  }
}

TEST(Sim, FailureMessages) {
  VarmaModel ar = generated_model(1, 1, 2, 0.5);
  VarmaModel unit = ar;
  unit.A = {1, 0, 0, 1};
  VarmaModel singular = generated_model(0, 0, 2, 0.0);
  singular.Sig = {1, 1, 1, 1};
  VarmaModel unit_singular = unit;
  unit_singular.Sig = {1, 1, 1, 1};
  VarmaModel unit_ar = generated_model(1, 0, 1, 0.5);
  unit_ar.A = {1.0};
  VarmaModel nan_model = ar;
  nan_model.A[0] = NAN;
  const Vec x0 = {1, 2, 3, 4}, x0_3 = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char *what;
    VarmaModel m;
    int n, M;
    const Vec *X0;
    int k0, m0;
    std::string message;
  } cases[] = {
      {"n = 0", ar, 0, 1, nullptr, 0, 1, "invalid argument"},
      {"M = 0", ar, 5, 0, nullptr, 0, 1, "invalid argument"},
      {"n < max(p, q)", generated_model(0, 3, 1, 0), 2, 1, nullptr, 0, 1, "invalid argument"},
      {"k0 < max(p, q)", generated_model(0, 3, 2, 0), 5, 1, &x0, 2, 1, "invalid argument"},
      {"k0 > n", ar, 1, 1, &x0, 2, 1, "invalid argument"},
      {"m0 = 2 with M = 3", ar, 5, 3, &x0, 1, 2, "invalid argument"},
      {"n beyond 32-bit counts", ar, 2147483647 / 2 + 1, 1, nullptr, 0, 1,
       "problem size too large"},
      {"unit root without X0", unit, 5, 1, nullptr, 0, 1, "nonstationary model"},
      {"non-finite AR coefficient", nan_model, 5, 1, nullptr, 0, 1, "invalid argument"},
      {"singular startup covariance", singular, 5, 1, &x0, 2, 1,
       "cannot condition on X0: startup covariance is not positive definite"},
      {"singular shocks with a unit root", unit_singular, 5, 1, &x0, 2, 1,
       "cannot condition on X0: shock covariance is not positive definite"},
  };
  for (const auto &c : cases) {
    Rng g(1);
    Vec X(static_cast<size_t>(c.m.r) * 8 * 3 + 64);
    const bool ok = tessaro_sim(c.m.a(), c.m.b(), c.m.Sig.data(), nullptr, 0, c.m.p, c.m.q, c.m.r,
                                c.n, c.M, c.X0 ? c.X0->data() : nullptr, c.k0, c.m0, X.data(),
                                nullptr, g.g);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(last_error(), c.message) << c.what;
  }
  // A unit root with q = 0 and a singular Sig: no conditioning, no test of Sig.
  unit_ar.Sig = {0.0};
  const Vec one = {1.0};
  SimRun s = run_sim(unit_ar, 4, 2, true, 1, &one, 1);
  EXPECT_TRUE(s.ok) << s.error;
  Rng g(1);
  Vec X(4);
  EXPECT_FALSE(tessaro_sim(nullptr, nullptr, ar.Sig.data(), nullptr, 0, 0, 0, 2, 2, 1, nullptr, 0,
                           1, X.data(), nullptr, nullptr));
  EXPECT_EQ(last_error(), "invalid argument");

  // A failing draw reports the generator's own message.
  const double neg_sig = -1.0;
  EXPECT_FALSE(tessaro_sim(nullptr, nullptr, &neg_sig, nullptr, 0, 0, 0, 1, 2, 1, nullptr, 0, 1,
                           X.data(), nullptr, g.g));
  EXPECT_EQ(last_error(), "covariance is not positive semidefinite");

  // Inputs that would pass into the result unnoticed, and a covariance whose
  // triangles differ (the steps read one or the other), are refused.
  {
    const double nan = NAN, two[] = {1.0, 0.5, 0.4, 1.0}, ok2[] = {1.0, 0.5, 0.5, 1.0};
    const double a = 1.5, x0[] = {1.0, NAN}, mu2[] = {0.0, NAN};
    Vec Y(8);
    struct Row {
      const char *what;
      std::function<bool()> call;
      const char *message;
    } rows[] = {
        {"NaN in Sig",
         [&] {
           return tessaro_sim(nullptr, nullptr, &nan, nullptr, 0, 0, 0, 1, 2, 1, nullptr, 0, 1,
                              Y.data(), nullptr, g.g);
         },
         "Sig must be finite"},
        {"Sig not symmetric",
         [&] {
           return tessaro_sim(nullptr, nullptr, two, nullptr, 0, 0, 0, 2, 2, 1, nullptr, 0, 1,
                              Y.data(), nullptr, g.g);
         },
         "Sig is not symmetric"},
        {"NaN in the mean",
         [&] {
           return tessaro_sim(nullptr, nullptr, ok2, mu2, 1, 0, 0, 2, 2, 1, nullptr, 0, 1, Y.data(),
                              nullptr, g.g);
         },
         "mu must be finite"},
        {"NaN in X0 of a nonstationary AR(1)",
         [&] {
           return tessaro_sim(&a, nullptr, &a, nullptr, 0, 1, 0, 1, 4, 1, x0, 2, 1, Y.data(),
                              nullptr, g.g);
         },
         "X0 must be finite"},
        {"Sig not symmetric, with inputs",
         [&] {
           return tessaro_simx(nullptr, nullptr, nullptr, two, nullptr, 1, 0, 0, 0, 0, 2, 2, 1,
                               nullptr, 0, 1, Y.data(), nullptr, g.g);
         },
         "Sig is not symmetric"},
    };
    for (const auto &row : rows) {
      EXPECT_FALSE(row.call()) << row.what;
      EXPECT_EQ(last_error(), row.message) << row.what;
    }
  }
  {
    // An explosive AR(1) overflows at time 1025 (2^1024): an error naming it.
    const double a = 2.0, sig = 1e-300, x0 = 1.0;
    Vec Y(2000);
    EXPECT_FALSE(tessaro_sim(&a, nullptr, &sig, nullptr, 0, 1, 0, 1, 2000, 1, &x0, 1, 1, Y.data(),
                             nullptr, g.g));
    EXPECT_EQ(last_error(), "values overflow from time 1025 on (explosive model)");
  }

  // Residual conditioning with a zero shock covariance: the residuals'
  // covariance cannot be factored.
  const double b = 0.5, zero = 0.0, R[] = {1.0};
  Vec W(2);
  clear_error();
  EXPECT_FALSE(drawConditionalStartupShocks(&b, &zero, R, 1, 1, 2, 1, 0, 0, 1, W.data(), 2, g.g));
  EXPECT_EQ(last_error(), "singular matrix");
}

// ---- exogenous inputs -------------------------------------------------------

TEST(Simx, InputsConditioningAndShocks) {
  // x_t = 0.5 x_{t-1} + g_0 z_t + g_1 z_{t-1} + g_2 z_{t-2} + e_t + b e_{t-1}, r = 1,
  // one input series per replicate (mz = M).
  const int n = 30, M = 2, r = 1, sz = 3, nz = 1, k0 = 3;
  const double A = 0.5, B = 0.3, Sig = 2.0, Cz[] = {1.0, -0.5, 0.25};
  Vec Z(static_cast<size_t>(nz) * n * M);
  for (size_t i = 0; i < Z.size(); ++i) Z[i] = std::cos(0.3 * i);
  const Vec X0 = {1.0, 2.0, 0.5};
  Vec X(static_cast<size_t>(r) * n * M), E(X.size());
  {
    Rng g(9);
    ASSERT_TRUE(tessaro_simx(&A, &B, Cz, &Sig, Z.data(), M, 1, 1, sz, nz, r, n, M, X0.data(), k0,
                             1, X.data(), E.data(), g.g))
        << last_error();
  }
  for (int rep = 0; rep < M; ++rep) {
    const double *x = X.data() + rep * n, *e = E.data() + rep * n, *z = Z.data() + rep * n;
    for (int t = 0; t < k0; ++t) EXPECT_EQ(x[t], X0[t]);
    // residual of time 2 (g = 2) and every recursion step
    for (int t = 2; t < n; ++t) {
      double v = x[t] - A * x[t - 1] - e[t] - B * e[t - 1];
      for (int k = 0; k < sz; ++k) v -= Cz[k] * z[t - k];
      EXPECT_NEAR(v, 0.0, 1e-13) << "t=" << t;
    }
  }
  // Draw order: g = 2, q = 1, h = 3: f = 1 unconditional shock per replicate
  // first, then one conditional draw of (h - f) r values per replicate, then one
  // call of M draws per step.
  Rng g(9);
  Vec first, skip, rec;
  for (int rep = 0; rep < M; ++rep) g.mvn(&Sig, 1, 1, &first);
  const double eye[] = {1, 0, 0, 1};
  for (int rep = 0; rep < M; ++rep) g.mvn(eye, 2, 1, &skip);
  for (int t = k0; t < n; ++t) g.mvn(&Sig, 1, M, &rec);
  for (int rep = 0; rep < M; ++rep) {
    EXPECT_EQ(E[rep * n], first[rep]);
    for (int t = k0; t < n; ++t) EXPECT_EQ(E[rep * n + t], rec[(t - k0) * M + rep]);
  }
}

TEST(Simx, IdentityWithPerReplicateInputsForLargerR) {
  // r = 5, two input series with two lags, one input path per replicate:
  // x_t - A_1 x_{t-1} - C_0 z_t - C_1 z_{t-1} = e_t + B_1 e_{t-1} for t >= g = 1.
  VarmaModel m = generated_model(1, 1, 5, 0.9);
  const int r = 5, nz = 2, sz = 2, n = 25, M = 3, k0 = 1;
  Vec Cz(r * nz * sz), Z(static_cast<size_t>(nz) * n * M), X0(r * k0 * M);
  for (size_t i = 0; i < Cz.size(); ++i) Cz[i] = std::sin(0.7 * i);
  for (size_t i = 0; i < Z.size(); ++i) Z[i] = std::cos(0.11 * i * i);
  for (size_t i = 0; i < X0.size(); ++i) X0[i] = 0.1 * i;
  Vec X(static_cast<size_t>(r) * n * M), E(X.size());
  Rng g(12);
  ASSERT_TRUE(tessaro_simx(m.a(), m.b(), Cz.data(), m.Sig.data(), Z.data(), M, 1, 1, sz, nz, r, n,
                           M, X0.data(), k0, M, X.data(), E.data(), g.g))
      << last_error();
  double worst = 0;
  for (int rep = 0; rep < M; ++rep) {
    const double *x = X.data() + static_cast<size_t>(rep) * r * n;
    const double *e = E.data() + static_cast<size_t>(rep) * r * n;
    const double *z = Z.data() + static_cast<size_t>(rep) * nz * n;
    for (int i = 0; i < r; ++i) EXPECT_EQ(x[i], X0[rep * r + i]);
    for (int t = 1; t < n; ++t)
      for (int i = 0; i < r; ++i) {
        double v = x[t * r + i] - e[t * r + i];
        for (int k = 0; k < r; ++k)
          v -= m.A[k * r + i] * x[(t - 1) * r + k] + m.B[k * r + i] * e[(t - 1) * r + k];
        for (int l = 0; l < sz; ++l)
          for (int k = 0; k < nz; ++k) v -= Cz[l * r * nz + k * r + i] * z[(t - l) * nz + k];
        worst = std::max(worst, std::fabs(v));
      }
  }
  EXPECT_LT(worst, 1e-12);
}

TEST(Simx, ConstantInputIsAMeanAndSharedInputs) {
  // x_t = gamma + e_t with Z all ones (mz = 1 shared by all replicates; so many
  // that the draws come in several chunks), and the failure messages of the
  // exogenous branch.
  const int n = 30, M = 3000;
  const double gamma = 3.0, Sig = 1.0;
  const Vec Z(n, 1.0);
  Vec X(n * M), E(n * M);
  {
    Rng g(4);
    ASSERT_TRUE(tessaro_simx(nullptr, nullptr, &gamma, &Sig, Z.data(), 1, 0, 0, 1, 1, 1, n, M,
                             nullptr, 0, 1, X.data(), E.data(), g.g))
        << last_error();
  }
  Rng g(4);
  Vec want;
  for (int t = 0; t < n; ++t) g.mvn(&Sig, 1, M, &want);
  for (int rep = 0; rep < M; ++rep)
    for (int t = 0; t < n; ++t) {
      ASSERT_EQ(E[rep * n + t], want[t * M + rep]) << rep << " " << t;
      ASSERT_EQ(X[rep * n + t], gamma + want[t * M + rep]) << rep << " " << t;
    }

  // q > g: pre-sample shocks enter the residuals of times 0 and 1 only.
  const double B2[] = {0.4, 0.2};
  const Vec X0 = {1.0, -1.0};
  {
    Rng g2(4);
    ASSERT_TRUE(tessaro_simx(nullptr, B2, &gamma, &Sig, Z.data(), 1, 0, 2, 1, 1, 1, n, 1,
                             X0.data(), 2, 1, X.data(), E.data(), g2.g))
        << last_error();
    for (int t = 2; t < n; ++t)
      EXPECT_NEAR(X[t], gamma + E[t] + 0.4 * E[t - 1] + 0.2 * E[t - 2], 1e-13);
  }

  const double singular[] = {1, 1, 1, 1}, gam2[] = {1, 1};
  const double Sig2[] = {1, 0, 0, 1};
  struct Case {
    const char *what;
    const double *Sig;
    int r, sz, nz, mz, k0;
    const double *Zp;
    std::string message;
  } cases[] = {
      {"singular Sig without X0", singular, 2, 1, 1, 1, 0, Z.data(),
       "cannot condition on X0: shock covariance is not positive definite"},
      {"inputs missing", Sig2, 2, 1, 1, 1, 0, nullptr, "invalid argument"},
      {"sz without nz", Sig2, 2, 1, 0, 1, 0, Z.data(), "invalid argument"},
      {"mz = 3 with M = 2", Sig2, 2, 1, 1, 3, 0, Z.data(), "invalid argument"},
      {"k0 < sz - 1", Sig2, 2, 3, 1, 1, 1, Z.data(), "invalid argument"},
  };
  const Vec x0(64, 0.0), cz(64, 0.5);
  for (const auto &c : cases) {
    Rng g3(1);
    Vec Xc(2 * n * M);
    EXPECT_FALSE(tessaro_simx(nullptr, nullptr, c.sz == 1 ? gam2 : cz.data(), c.Sig, c.Zp, c.mz, 0,
                              0, c.sz, c.nz, c.r, n, M, c.k0 ? x0.data() : nullptr, c.k0, 1,
                              Xc.data(), nullptr, g3.g))
        << c.what;
    EXPECT_EQ(last_error(), c.message) << c.what;
  }
}

}  // namespace

// ---- running out of memory --------------------------------------------------

namespace {

TEST(SimAllocFailure, AssertionInsideTheStartUpReleasesTheDriversArrays) {
  // MA(1) of dimension 800 with a rank-one Sig: the start-up factors Sig on
  // psdFactor's semidefinite path, whose residual array is the twelfth of
  // r x r doubles alive (C_0, C_1, the stacked covariance, Psi, PsiHat, their
  // product, the draws' factor cache, FindPsiHat's factor and work array,
  // psdFactor's two). The assertion must come after the driver has freed all.
  const int r = 800, before = 11;
  const size_t count = static_cast<size_t>(r) * r, block = count * sizeof(double);
  std::vector<double> Sig(count, 1.0), B(count, 0.0), X(r);
  for (int i = 0; i < r; ++i) B[static_cast<size_t>(i) * r + i] = 0.5;
  Rng g(1);
  std::string msg;
  bool released = false;
  {
    if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
    MemoryCap cap(before * block + block / 2);
    ASSERT_TRUE(cap.ok());
    msg = r_error_of([&] {
      tessaro_sim(nullptr, B.data(), Sig.data(), nullptr, 0, 0, 1, r, 1, 1, nullptr, 0, 1,
                  X.data(), nullptr, g.g);
    });
    void *again = std::calloc(before * block, 1);
    released = again != nullptr;
    std::free(again);
  }
  EXPECT_EQ(msg.rfind("Assertion failed: ALLOC(c, n), at line ", 0), 0u)
      << "R error: '" << msg << "', last error: " << last_error();
  EXPECT_TRUE(released);
}

}  // namespace
