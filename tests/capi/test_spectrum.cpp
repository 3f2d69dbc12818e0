// Spectral density matrices of VARMA models, and binned sample
// autocovariances of irregularly observed series.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tessaro.h"
#include "varma_models.h"

namespace {

using Vec = std::vector<double>;
using cplx = std::complex<double>;
// Holds the spectral density and binned autocovariance code of the library to references worked
// out independently: closed formulas, a Fourier sum, an integral over a period and a plain loop
// over all pairs. Spectrum tests build a VarmaModel and go through spectrum(), which hands back
// one column-major r x r block per frequency plus a success flag that has to be checked before the
// values mean anything. The binned tests call the C function directly on raw arrays. Refusals are
// checked by calling and then reading last_error() at once, since the message belongs to the
// latest call.
const double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Turns the null pointer that stands for "no error" into an empty string. Building a std::string
// from null is undefined, and the tests compare with "" to assert that a success left no message.
std::string last_error() {
  const char *msg = tessaro_last_error();
  return msg ? msg : "";
}

// Spectral density matrices at the angular frequencies w: nf blocks of r x r
// complex values.
std::vector<cplx> spectrum(const VarmaModel &m, const Vec &w, bool *ok) {
  // One block of r * r values per frequency, block k starting at k * rr. std::complex<double> is
  // laid out as a real and imaginary double in sequence, which is what makes handing the buffer to
  // the C interface as plain doubles valid.
  std::vector<cplx> F(m.rr() * w.size());
  *ok = tessaro_spectrum(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, w.data(),
                         static_cast<int>(w.size()), reinterpret_cast<double *>(F.data()));
  // Returned on failure as well, so callers assert *ok before they look at the contents.
  return F;
}

// Scalar model whose orders follow from the list lengths; an empty list gives order 0. The sizes
// must be read before the vectors are moved from. sig goes into the 1 x 1 covariance Sig, so it is
// a variance, not a standard deviation.
VarmaModel arma(Vec A, Vec B, double sig) {
  VarmaModel m;
  m.r = 1;
  m.p = static_cast<int>(A.size());
  m.q = static_cast<int>(B.size());
  m.A = std::move(A);
  m.B = std::move(B);
  m.Sig = {sig};
  return m;
}

// n angular frequencies 2 pi k / n - pi, k = 1..n: the trapezoid rule over a
// period (-pi, pi].
Vec period_grid(int n) {
  // For n = 4 the points are -pi/2, 0, pi/2 and pi. Only one end of the period is included: -pi
  // and pi are the same point of a periodic function, so with both present it would be counted
  // twice, while this way every point has the equal weight 2 pi / n.
  Vec w(n);
  for (int k = 1; k <= n; ++k) w[k - 1] = 2.0 * kPi * k / n - kPi;
  return w;
}

TEST(Spectrum, UnivariateArmaEqualsTheRationalSpectrumWrittenOut) {
  // f(w) = sig^2 |1 + sum b_j z^j|^2 / (2 pi |1 - sum a_i z^i|^2), z = e^{-iw}
  const std::vector<VarmaModel> models = {arma({0.5}, {}, 1.0),
                                          arma({}, {0.4}, 2.0),
                                          arma({0.5}, {0.4}, 1.5),
                                          arma({1.3, -0.8}, {}, 1.0),
                                          arma({0.2, 0.1, -0.3}, {0.6, 0.25}, 0.7),
                                          arma({}, {}, 3.0),
                                          arma({-0.95}, {-0.9}, 1.0)};
  // Covers both ends of the half period, a negative frequency and 40.0, which lies more than six
  // periods out, so the function must accept frequencies outside (-pi, pi].
  const Vec w = {0.0, 0.1, 0.7, 1.0, 2.5, kPi, -1.3, 40.0};
  for (const VarmaModel &m : models) {
    bool ok = false;
    const std::vector<cplx> F = spectrum(m, w, &ok);
    ASSERT_TRUE(ok) << last_error();
    for (size_t k = 0; k < w.size(); ++k) {
      const cplx z = std::exp(cplx(0.0, -w[k]));
      // Both polynomials start at 1 and an absent part leaves them there: arma({}, {}, 3.0) gives
      // 3 / (2 pi), about 0.477, at every frequency. The signs differ because AR terms are
      // subtracted and MA terms added in the model's convention.
      cplx a = 1.0, b = 1.0;
      for (int i = 0; i < m.p; ++i) a -= m.A[i] * std::pow(z, i + 1);
      for (int j = 0; j < m.q; ++j) b += m.B[j] * std::pow(z, j + 1);
      // std::norm is the squared modulus, so no further squaring is needed. For arma({0.5}, {},
      // 1.0) at w = 0, a = 0.5 and the value is 1 / (2 pi 0.25), about 0.637.
      const double ref = m.Sig[0] * std::norm(b) / (2.0 * kPi * std::norm(a));
      // The bound is relative because the values span many magnitudes. The last model alone runs
      // from about 4e-4 at w = 0 to about 230 at w = pi, where its AR polynomial drops to 0.05.
      EXPECT_NEAR(F[k].real(), ref, 1e-13 * ref) << "p " << m.p << " q " << m.q << " w " << w[k];
      // A scalar spectrum is real, and the test wants an exact zero here, not merely a small
      // rounding residue.
      EXPECT_EQ(F[k].imag(), 0.0);
    }
  }
}

TEST(Spectrum, VectorMovingAverageEqualsItsFourTerms) {
  // VMA(1): f(w) = (Sig + B Sig B' + B Sig e^{-iw} + Sig B' e^{iw}) / (2 pi)
  const VarmaModel m = generated_model(0, 1, 4, 0.0, 3);
  const int r = m.r;
  // BS becomes B Sig and BSB becomes B Sig B'; the flag in the second product transposes its right
  // factor. Both buffers start at zero so that they hold the products alone.
  Vec BS(m.rr(), 0.0), BSB(m.rr(), 0.0);
  mat_mul_add(r, m.B.data(), m.Sig.data(), false, BS.data());
  mat_mul_add(r, BS.data(), m.B.data(), true, BSB.data());
  const Vec w = {0.0, 0.3, 1.7, kPi, -2.2};
  bool ok = false;
  const std::vector<cplx> F = spectrum(m, w, &ok);
  ASSERT_TRUE(ok) << last_error();
  for (size_t k = 0; k < w.size(); ++k)
    for (int j = 0; j < r; ++j)
      for (int i = 0; i < r; ++i) {
        const cplx e = std::exp(cplx(0.0, -w[k]));
        // BS[j + i * r] reads B Sig with row and column swapped, which is Sig B' because Sig is
        // symmetric. That saves a third product. At w = 0 both exponentials are 1 and the sum
        // reduces to (I + B) Sig (I + B)'.
        const cplx ref =
            (m.Sig[i + j * r] + BSB[i + j * r] + BS[i + j * r] * e + BS[j + i * r] * std::conj(e)) /
            (2.0 * kPi);
        EXPECT_LT(std::abs(F[k * m.rr() + i + j * r] - ref), 1e-14) << i << "," << j;
      }
}

TEST(Spectrum, IntegralOverAPeriodIsTheLagZeroAutocovariance) {
  // The trapezoid rule over a whole period of a smooth periodic function errs
  // by the aliased Fourier coefficients, sum over m != 0 of Gamma_{mn}: below
  // rounding here.
  std::vector<VarmaModel> models;
  std::string why;
  ASSERT_TRUE(catalogue_models(&models, &why)) << why;
  models.push_back(generated_model(2, 1, 5, 0.9));
  models.push_back(generated_model(1, 0, 16, 0.8));  // the Lyapunov route of the autocovariances
  // With 4096 points the first aliased lag is 4096. At a radius of 0.9 autocovariances there have
  // decayed by roughly 0.9^4096, near 1e-187, so what remains of the error is rounding.
  const Vec w = period_grid(4096);
  for (const VarmaModel &m : models) {
    if (tessaro_specrad(m.a(), m.r, m.p) >= 0.97) continue;  // slow convergence of the rule
    bool ok = false;
    const std::vector<cplx> F = spectrum(m, w, &ok);
    ASSERT_TRUE(ok) << m.name << ": " << last_error();
    // A highest lag of 0 asks for Gamma_0 alone, hence room for a single r x r block.
    Vec G0(m.rr());
    ASSERT_TRUE(tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, G0.data(), 0));
    // Real and imaginary parts are summed apart because they have different targets: the real part
    // must reproduce Gamma_0, the imaginary part must vanish.
    Vec re(m.rr(), 0.0), im(m.rr(), 0.0);
    for (size_t k = 0; k < w.size(); ++k)
      for (size_t e = 0; e < m.rr(); ++e) {
        re[e] += F[k * m.rr() + e].real() * (2.0 * kPi / w.size());
        im[e] += F[k * m.rr() + e].imag() * (2.0 * kPi / w.size());
      }
    EXPECT_LT(rel_diff(re, G0), 1e-10) << m.name;
    // The value at -w is the conjugate of the one at w, so imaginary parts cancel in pairs over
    // the grid. A relative error against zero has no meaning, so the residue is measured against
    // the largest entry of Gamma_0.
    double worst = 0.0, scale = 0.0;
    for (size_t e = 0; e < m.rr(); ++e) {
      worst = std::max(worst, std::fabs(im[e]));
      scale = std::max(scale, std::fabs(G0[e]));
    }
    EXPECT_LT(worst, 1e-10 * scale) << m.name;
  }
}

TEST(Spectrum, EqualsTheFourierSumOfTheAutocovariances) {
  // f(w) = (Gamma_0 + sum_{k>=1} Gamma_k e^{-ikw} + Gamma_k' e^{ikw}) / (2 pi),
  // truncated where radius^k is far below rounding.
  for (const VarmaModel &m : {generated_model(2, 1, 5, 0.85), generated_model(1, 0, 3, 0.5, 2),
                              generated_model(3, 2, 2, 0.7, 4)}) {
    // At a radius of 0.85 the terms have shrunk by about 0.85^400, near 6e-29, when the sum stops,
    // which is far under the 1e-12 asserted below.
    const int K = 400, r = m.r;
    // Lags 0 to K make K + 1 blocks, with lag k starting at k * rr.
    Vec G((K + 1) * m.rr());
    ASSERT_TRUE(tessaro_acvf(m.a(), m.b(), m.Sig.data(), m.p, m.q, r, G.data(), K));
    const Vec w = {0.0, 0.4, 1.1, 3.0};
    bool ok = false;
    const std::vector<cplx> F = spectrum(m, w, &ok);
    ASSERT_TRUE(ok) << last_error();
    for (size_t f = 0; f < w.size(); ++f) {
      double worst = 0.0, scale = 0.0;
      for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i) {
          // Lag 0 enters once. Each later lag stands for both k and -k, using Gamma_{-k} =
          // Gamma_k', which is why the second term in the loop swaps i and j.
          cplx sum = G[i + j * r];
          for (int k = 1; k <= K; ++k) {
            const cplx e = std::exp(cplx(0.0, -k * w[f]));
            sum += G[k * m.rr() + i + j * r] * e + G[k * m.rr() + j + i * r] * std::conj(e);
          }
          sum /= 2.0 * kPi;
          worst = std::max(worst, std::abs(F[f * m.rr() + i + j * r] - sum));
          scale = std::max(scale, std::abs(sum));
        }
      // Error and scale are taken over the whole matrix at one frequency, so an off-diagonal entry
      // that happens to be tiny is not held to a relative bound of its own.
      EXPECT_LT(worst, 1e-12 * scale) << m.name << " w " << w[f];
    }
  }
}

TEST(Spectrum, HermitianConjugateAtMinusWPeriodicAndReadsOnlyTheLowerTriangleOfSig) {
  VarmaModel m = generated_model(2, 2, 4, 0.8, 5);
  // Block 0 is the reference, block 1 its mirror frequency and block 2 the same frequency one
  // period on; the offsets rr and 2 * rr below pick them.
  const Vec w = {0.6, -0.6, 0.6 + 2.0 * kPi};
  bool ok = false;
  const std::vector<cplx> F = spectrum(m, w, &ok);
  ASSERT_TRUE(ok);
  const size_t rr = m.rr();
  const int r = m.r;
  for (int j = 0; j < r; ++j) {
    EXPECT_EQ(F[j + j * r].imag(), 0.0);
    EXPECT_GT(F[j + j * r].real(), 0.0);
    for (int i = 0; i < r; ++i) {
      // Exact equality: the two triangles of one block must be conjugates to the last bit. The
      // comparisons with the other two blocks have a tolerance, as those come from different
      // arguments to the exponential.
      EXPECT_EQ(F[i + j * r], std::conj(F[j + i * r]));
      EXPECT_LT(std::abs(F[rr + i + j * r] - std::conj(F[i + j * r])), 1e-14);
      EXPECT_LT(std::abs(F[2 * rr + i + j * r] - F[i + j * r]), 1e-12);
    }
  }
  // Any arithmetic that touched one of these entries would carry NaN into the result, and NaN
  // compares unequal to everything, so the exact comparison with F below would fail. For r = 4 six
  // entries are overwritten.
  for (int j = 1; j < r; ++j)
    for (int i = 0; i < j; ++i) m.Sig[i + j * r] = kNaN;  // upper triangle
  const std::vector<cplx> F2 = spectrum(m, w, &ok);
  ASSERT_TRUE(ok) << last_error();
  for (size_t e = 0; e < F.size(); ++e) EXPECT_EQ(F2[e], F[e]);
}

TEST(Spectrum, RefusesBadArgumentsWithTheirMessages) {
  const VarmaModel m = generated_model(1, 1, 2, 0.5);
  const Vec w = {0.1, 0.2};
  // Room for two frequencies of a 2 x 2 complex matrix: 2 * 4 entries * 2 doubles = 16.
  Vec out(8 * 2);
  double *F = out.data();
  const double *A = m.a(), *B = m.b(), *S = m.Sig.data();
  // unit is the 2 x 2 identity, whose eigenvalues are both 1, so as an AR(1) coefficient it sits
  // exactly on the boundary and counts as nonstationary.
  Vec unit = {1.0, 0.0, 0.0, 1.0}, nanB = m.B, nanSig = m.Sig, badw = {0.1, kInf};
  nanB[3] = kNaN;
  nanSig[1] = kNaN;  // lower triangle
  struct Case {
    const char *what;
    // The call is stored rather than made in the table, so each one runs right before its message
    // is read; otherwise a later call could replace the message.
    std::function<bool()> call;
    const char *message;
  };
  // Each row changes one thing in an otherwise valid call, so the message can be traced to it.
  // 46341 is the smallest r whose square, 2147488281, exceeds a 32-bit int; the arrays hold only 2
  // x 2 matrices, so this must be refused before they are read at that size.
  const Case cases[] = {
      {"null A", [&] { return tessaro_spectrum(nullptr, B, S, 1, 1, 2, w.data(), 2, F); },
       "invalid argument"},
      {"null B", [&] { return tessaro_spectrum(A, nullptr, S, 1, 1, 2, w.data(), 2, F); },
       "invalid argument"},
      {"null Sig", [&] { return tessaro_spectrum(A, B, nullptr, 1, 1, 2, w.data(), 2, F); },
       "invalid argument"},
      {"null freq", [&] { return tessaro_spectrum(A, B, S, 1, 1, 2, nullptr, 2, F); },
       "invalid argument"},
      {"null out", [&] { return tessaro_spectrum(A, B, S, 1, 1, 2, w.data(), 2, nullptr); },
       "invalid argument"},
      {"p < 0", [&] { return tessaro_spectrum(A, B, S, -1, 1, 2, w.data(), 2, F); },
       "invalid argument"},
      {"q < 0", [&] { return tessaro_spectrum(A, B, S, 1, -1, 2, w.data(), 2, F); },
       "invalid argument"},
      {"r = 0", [&] { return tessaro_spectrum(A, B, S, 1, 1, 0, w.data(), 2, F); },
       "invalid argument"},
      {"nfreq < 0", [&] { return tessaro_spectrum(A, B, S, 1, 1, 2, w.data(), -1, F); },
       "invalid argument"},
      {"r^2 overflows", [&] { return tessaro_spectrum(A, B, S, 1, 1, 46341, w.data(), 2, F); },
       "problem size too large"},
      {"infinite frequency", [&] { return tessaro_spectrum(A, B, S, 1, 1, 2, badw.data(), 2, F); },
       "frequencies must be finite"},
      {"NaN in B", [&] { return tessaro_spectrum(A, nanB.data(), S, 1, 1, 2, w.data(), 2, F); },
       "nonfinite coefficient"},
      {"NaN in Sig", [&] { return tessaro_spectrum(A, B, nanSig.data(), 1, 1, 2, w.data(), 2, F); },
       "Sig must be finite"},
      {"unit root", [&] { return tessaro_spectrum(unit.data(), B, S, 1, 1, 2, w.data(), 2, F); },
       "nonstationary model"},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(last_error(), c.message) << c.what;
  }
  // no frequencies: success, nothing read or written
  out.assign(out.size(), -7.0);
  // The same null pointers that are refused above for two frequencies are accepted for none.
  EXPECT_TRUE(tessaro_spectrum(A, B, S, 1, 1, 2, nullptr, 0, nullptr));
  EXPECT_TRUE(tessaro_spectrum(A, B, S, 1, 1, 2, w.data(), 0, F));
  EXPECT_EQ(out[0], -7.0);
  // The table above ended in a failure, so an empty message shows that a successful call clears
  // the previous one.
  EXPECT_EQ(last_error(), "");
}

// ---- binned autocovariances ----

// Binned autocovariances by going over all ordered pairs of observations.
void binned_by_all_pairs(const Vec &t, const Vec &X, int r, double w, int K, Vec *S, Vec *count) {
  const int n = static_cast<int>(t.size());
  Vec mean(r, 0.0);
  for (int a = 0; a < n; ++a)
    for (int i = 0; i < r; ++i) mean[i] += X[a * r + i] / n;
  S->assign(static_cast<size_t>(r) * r * (K + 1), 0.0);
  count->assign(K + 1, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      // Positive when a is the later observation, so the bin for lag k averages x(later)
      // x(earlier)'.
      const double d = t[a] - t[b];
      // Rounds to the nearest multiple of w, halves going up. With w = 0.5, a distance of 0.2
      // gives floor(0.9) = 0, 0.25 gives floor(1.0) = 1 and 0.7 gives floor(1.9) = 1.
      const double k = std::floor(std::fabs(d) / w + 0.5);
      // Above bin 0 a pair counts once, in the order with a later; within bin 0 both orders count,
      // which keeps that matrix symmetric. k stays a double until it is known to be at most K, so
      // a huge ratio never reaches the int conversion.
      if (k > K || (d < 0 && k != 0)) continue;
      const int kk = static_cast<int>(k);
      (*count)[kk] += 1;
      for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i)
          (*S)[kk * r * r + i + j * r] += (X[a * r + i] - mean[i]) * (X[b * r + j] - mean[j]);
    }
  // Averages over the pairs in a bin, not over n. An empty bin becomes 0 / 0, which is NaN.
  for (int k = 0; k <= K; ++k)
    for (int e = 0; e < r * r; ++e) (*S)[k * r * r + e] /= (*count)[k];
}

Vec irregular_times(int n, double mean_gap) {
  Vec t(n);
  double s = 0.0;
  for (int a = 0; a < n; ++a) {
    // Stored before advancing, so the series starts at 0 and the zero step at a = 3 makes t[4]
    // equal t[3]. Other gaps lie between 0.2 and 1.8 times mean_gap, so the times never decrease.
    t[a] = s;
    // gaps of mixed sizes, with ties
    s += (a % 7 == 3) ? 0.0 : mean_gap * (0.2 + 1.6 * std::fabs(std::sin(1.7 * a)));
  }
  return t;
}

Vec data_of(int r, int n) {
  Vec X(static_cast<size_t>(r) * n);
  // Deterministic values, so a failure repeats exactly. The product 1.3 * e * e is formed from the
  // left in double and cannot wrap as an integer square could.
  for (size_t e = 0; e < X.size(); ++e) X[e] = std::sin(0.37 * e) + 0.3 * std::cos(1.3 * e * e);
  return X;
}

TEST(BinnedAutocov, EqualsTheAverageOverAllPairsOfEachBin) {
  for (int r : {1, 3}) {
    const int n = 120, K = 9;
    const double w = 0.5;
    const Vec t = irregular_times(n, 0.4), X = data_of(r, n);
    Vec S(static_cast<size_t>(r) * r * (K + 1)), count(K + 1), refS, refc;
    ASSERT_TRUE(tessaro_binned_autocov(t.data(), X.data(), r, n, w, K, S.data(), count.data()))
        << last_error();
    binned_by_all_pairs(t, X, r, w, K, &refS, &refc);
    EXPECT_EQ(count, refc);
    EXPECT_LT(rel_diff(S, refS), 1e-13) << "r " << r;
    // bin 0 holds every observation with itself, and both orders of close pairs
    EXPECT_GE(count[0], n);
    // Removing the n self-pairs leaves pairs counted in both orders, hence an even number.
    EXPECT_EQ(static_cast<long long>(count[0] - n) % 2, 0);
  }
}

TEST(BinnedAutocov, RegularTimesAndUnitWidthGiveTheSampleAutocovariances) {
  const int r = 2, n = 50, K = 6;
  Vec t(n);
  // Starts at 1, not 0, since only time differences may matter. Distances are whole numbers, so
  // with unit width bin k holds exactly the n - k pairs at lag k, and bin 0 only the self-pairs.
  for (int a = 0; a < n; ++a) t[a] = 1.0 + a;
  const Vec X = data_of(r, n);
  Vec S(r * r * (K + 1)), count(K + 1), ref(r * r * (K + 1));
  ASSERT_TRUE(tessaro_binned_autocov(t.data(), X.data(), r, n, 1.0, K, S.data(), count.data()));
  ASSERT_TRUE(tessaro_autocov("N", "C", r, n, X.data(), K, ref.data()));
  EXPECT_LT(rel_diff(S, ref), 1e-13);
  for (int k = 0; k <= K; ++k) EXPECT_EQ(count[k], n - k);
}

TEST(BinnedAutocov, BinsWithoutPairsAreNaN) {
  // Distances between the two clusters run from 4.8 to 5.2, which round to bin 5 and fall past K =
  // 3, so they are dropped rather than gathered in the last bin.
  const Vec t = {0.0, 0.1, 5.0, 5.2}, X = {1.0, 2.0, 0.5, -1.0};
  Vec S(4), count(4);
  ASSERT_TRUE(tessaro_binned_autocov(t.data(), X.data(), 1, 4, 1.0, 3, S.data(), count.data()));
  // pairs: 4 with themselves + 2 x 2 within 0.5; none at lags 1..3
  EXPECT_EQ(count, (Vec{8.0, 0.0, 0.0, 0.0}));
  // NaN keeps an empty bin distinct from one whose average is really zero.
  EXPECT_FALSE(std::isnan(S[0]));
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(std::isnan(S[k])) << k;
}

TEST(BinnedAutocov, RefusesBadArgumentsWithTheirMessages) {
  const Vec t = {0.0, 1.0, 2.5}, X = {1.0, 2.0, 4.0};
  const Vec down = {0.0, 2.0, 1.0}, nan_t = {0.0, kNaN, 2.0};
  // K = 2 and r = 1 need three entries in each output; the rows with huge K or r rely on being
  // refused before anything is written.
  Vec S(8), c(4);
  struct Case {
    const char *what;
    std::function<bool()> call;
    const char *message;
  };
  const Case cases[] = {
      {"null times",
       [&] { return tessaro_binned_autocov(nullptr, X.data(), 1, 3, 1.0, 2, S.data(), c.data()); },
       "invalid argument"},
      {"null data",
       [&] { return tessaro_binned_autocov(t.data(), nullptr, 1, 3, 1.0, 2, S.data(), c.data()); },
       "invalid argument"},
      {"null count",
       [&] { return tessaro_binned_autocov(t.data(), X.data(), 1, 3, 1.0, 2, S.data(), nullptr); },
       "invalid argument"},
      {"r = 0",
       [&] { return tessaro_binned_autocov(t.data(), X.data(), 0, 3, 1.0, 2, S.data(), c.data()); },
       "invalid argument"},
      {"n = 0",
       [&] { return tessaro_binned_autocov(t.data(), X.data(), 1, 0, 1.0, 2, S.data(), c.data()); },
       "invalid argument"},
      {"K < 0",
       [&] {
         return tessaro_binned_autocov(t.data(), X.data(), 1, 3, 1.0, -1, S.data(), c.data());
       },
       "invalid argument"},
      {"K + 1 overflows",
       [&] {
         return tessaro_binned_autocov(t.data(), X.data(), 1, 3, 1.0, 2147483647, S.data(),
                                       c.data());
       },
       "problem size too large"},
      {"r^2 (K + 1) overflows",
       [&] {
         // 1000 * 1000 * 3001 is about 3.0e9, past the 32-bit limit of 2147483647, although r * r
         // and K + 1 each fit.
         return tessaro_binned_autocov(t.data(), X.data(), 1000, 3, 1.0, 3000, S.data(), c.data());
       },
       "problem size too large"},
      {"zero width",
       [&] { return tessaro_binned_autocov(t.data(), X.data(), 1, 3, 0.0, 2, S.data(), c.data()); },
       "bin width must be positive and finite"},
      {"infinite width",
       [&] {
         return tessaro_binned_autocov(t.data(), X.data(), 1, 3, kInf, 2, S.data(), c.data());
       },
       "bin width must be positive and finite"},
      {"decreasing times",
       [&] {
         return tessaro_binned_autocov(down.data(), X.data(), 1, 3, 1.0, 2, S.data(), c.data());
       },
       "times must be finite and non-decreasing"},
      {"NaN time",
       [&] {
         return tessaro_binned_autocov(nan_t.data(), X.data(), 1, 3, 1.0, 2, S.data(), c.data());
       },
       "times must be finite and non-decreasing"},
  };
  for (const Case &cs : cases) {
    EXPECT_FALSE(cs.call()) << cs.what;
    EXPECT_EQ(last_error(), cs.message) << cs.what;
  }
  // times far apart: a difference that overflows ends the scan
  const Vec far = {-1e308, 0.0, 1e308};
  // The outer two times differ by 2e308, which is infinite in double, and dividing even the 1e308
  // gaps by 1e-300 overflows too. Neither may be turned into a bin number, so only the three
  // self-pairs remain.
  ASSERT_TRUE(tessaro_binned_autocov(far.data(), X.data(), 1, 3, 1e-300, 2, S.data(), c.data()));
  EXPECT_EQ(c[0], 3.0);
  EXPECT_EQ(c[1] + c[2], 0.0);
}

}  // namespace
