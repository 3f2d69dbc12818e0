// Matrix exponential through MB05OD: results against independent computations,
// argument and size checks, MB05OD's own failures and the accuracy report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dense_oracle.h"
#include "memory_cap.h"
#include "rsession.h"
#include "tessaro.h"

// SLICOT's MB05OD as linked into the library (with the library's XERBLA).
extern "C" void mb05od_(const char *balanc, const int *n, const int *ndiag, const double *delta,
                        double *a, const int *lda, int *mdig, int *idig, int *iwork,
                        double *dwork, const int *ldwork, int *iwarn, int *info, size_t);

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Deterministic entries in [-1, 1).
std::vector<double> pseudo_random(int n, unsigned seed) {
  std::vector<double> x(static_cast<size_t>(n) * n);
  // The multiplication and addition wrap modulo 2^64, which unsigned arithmetic defines, so a seed
  // gives the same matrix on each platform.
  unsigned long long s = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  for (auto &v : x) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the top 53 bits, which a double holds exactly; dividing by 2^53 gives [0,
    // 1), then doubling and subtracting 1 gives [-1, 1).
    v = static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  }
  return x;
}

struct ExpRun {
  bool ok = false;
  std::vector<double> E;
  // No check expects -7, so a report still holding it shows that the call never wrote it.
  mb05odInfo info{-7, -7, -7};
  std::string msg;
};

// Makes one call into a fresh output buffer and copies the error text at once, before a later
// library call can replace it. A null message becomes an empty string.
ExpRun run(const std::vector<double> &A, double delta, int n, bool balance) {
  ExpRun r;
  // The fill value lets the failure tests see whether a failing call wrote to the output.
  r.E.assign(static_cast<size_t>(n) * n, -99.0);
  r.ok = mb05odExponential(A.data(), delta, n, r.E.data(), balance, &r.info);
  const char *m = tessaro_last_error();
  r.msg = m ? m : "";
  return r;
}

}  // namespace

TEST(MatrixExponential, AgreesWithIndependentComputations) {
  // Diagonalizable matrix with known eigenvectors and real eigenvalues.
  const int ne = 3;
  // Matrices are stored by column, element (i, j) at i + j * n, so the first three numbers are the
  // first eigenvector.
  const oracle::Mat P = {1, 0.5, -0.25, 0.2, 1, 0.3, -0.4, 0.1, 1};
  const std::vector<long double> lambda = {-2.0L, 0.5L, 1.5L};
  oracle::Mat Dl(9, 0.0L);
  for (int i = 0; i < ne; ++i) Dl[i + i * ne] = lambda[i];
  // With A = P D P^-1, exp(delta A) is P exp(delta D) P^-1, so the reference for this case needs
  // no series.
  const oracle::Mat Ae = oracle::mul(ne, oracle::mul(ne, P, Dl), oracle::inverse(ne, P));

  struct Case {
    const char *what;
    int n;
    std::vector<double> A;
    double delta;
    oracle::Mat expected;  // empty: Taylor series with scaling and squaring
    double tol;
  };
  // The nilpotent case by hand: delta * A has 1 at (0,1), 1.5 at (1,2) and -0.5 at (0,2). Half its
  // square adds 1 * 1.5 / 2 = 0.75 at (0,2), giving the expected 0.25. The tolerance 0 for delta
  // zero demands the identity exactly.
  std::vector<Case> cases = {
      {"scalar", 1, {-0.7}, 3.0, {std::exp(-2.1L)}, 1e-15},
      {"delta zero", 3, pseudo_random(3, 1), 0.0, oracle::identity(3), 0.0},
      {"rotation", 2, {0.0, 1.0, -1.0, 0.0}, 0.9,
       {std::cos(0.9L), std::sin(0.9L), -std::sin(0.9L), std::cos(0.9L)}, 1e-15},
      // strictly upper triangular: the series stops after the square
      {"nilpotent", 3, {0, 0, 0, 2, 0, 0, -1, 3, 0}, 0.5, {1, 0, 0, 1, 1, 0, 0.25, 1.5, 1}, 1e-15},
      {"diagonalizable", ne, oracle::to_double(Ae), 0.8,
       oracle::expm_eigen(ne, P, lambda, 0.8L), 1e-13},
      {"non-normal 6x6", 6, pseudo_random(6, 2), 1.3, {}, 1e-13},
      {"norm about 60", 8, pseudo_random(8, 3), 15.0, {}, 1e-11},
      {"negative delta, 40x40", 40, pseudo_random(40, 4), -0.2, {}, 1e-12},
  };
  for (auto &c : cases) {
    // Filled once per case, ahead of the balance loop, so both modes are held to the same
    // reference.
    if (c.expected.empty())
      c.expected = oracle::expm(c.n, oracle::scaled(oracle::from(c.A), c.delta));
    for (bool balance : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (balance ? " balanced" : " unbalanced"));
      const std::vector<double> A0 = c.A;
      const ExpRun r = run(c.A, c.delta, c.n, balance);
      // Stops here on failure, as the accuracy check below would otherwise measure the fill
      // values.
      ASSERT_TRUE(r.ok) << r.msg;
      EXPECT_EQ(c.A, A0);  // input only read
      EXPECT_LE(oracle::rel_err(r.E, c.expected), c.tol);
      EXPECT_GT(r.info.mdig, 0);
      EXPECT_GT(r.info.idig, 0);
      EXPECT_EQ(r.info.iwarn, 0);
    }
  }
}

TEST(MatrixExponential, InPlaceAndGatewayAgree) {
  const int n = 5;
  const std::vector<double> A = pseudo_random(n, 9);
  const ExpRun separate = run(A, 0.6, n, true);
  ASSERT_TRUE(separate.ok);

  std::vector<double> X = A;
  mb05odInfo info{};
  // Input and output are the same buffer, so A must not be needed again once the result is being
  // written.
  ASSERT_TRUE(mb05odExponential(X.data(), 0.6, n, X.data(), true, &info));
  // Exact equality, with no tolerance: sharing the buffer may not change even the last bit.
  EXPECT_EQ(X, separate.E);

  std::vector<double> G(n * n);
  // The gateway takes no balance flag; its result must equal the balanced run's.
  ASSERT_TRUE(mb05odGateway(A.data(), 0.6, n, G.data(), nullptr));
  EXPECT_EQ(G, separate.E);
}

TEST(MatrixExponential, EmptyMatrixReadsNothing) {
  // What MB05OD itself reports for N = 0.
  const int zero = 0, ndiag = 9, lda = 1, ldwork = 1;
  const double delta = 1.0;
  double a = 0, dwork = 0;
  // These start at -1 and the wrapper's report at -7, so the two cannot agree merely by both being
  // left alone.
  int mdig = -1, idig = -1, iwork = 0, iwarn = -1, info = -1;
  // The trailing 1 is the hidden length of the character argument "S", which Fortran compilers
  // expect after the visible arguments.
  mb05od_("S", &zero, &ndiag, &delta, &a, &lda, &mdig, &idig, &iwork, &dwork, &ldwork, &iwarn,
          &info, 1);
  ASSERT_EQ(info, 0);

  mb05odInfo out{-7, -7, -7};
  // Plants an old message, which the successful call has to clear.
  set_error("earlier");
  EXPECT_TRUE(mb05odExponential(nullptr, 1.0, 0, nullptr, true, &out));
  EXPECT_EQ(tessaro_last_error(), nullptr);
  EXPECT_EQ(out.mdig, mdig);
  EXPECT_EQ(out.idig, idig);
  EXPECT_EQ(out.iwarn, iwarn);
}

// Each rejection must come back as a false return with its message, never as an R error. The
// output keeps its -99 fill, while the report goes in as -7 and comes back as zeros.
TEST(MatrixExponential, RejectedInputLeavesOutputAndReportUntouched) {
  const std::vector<double> ok2 = {1, 0, 0, 1};
  // Several cases claim an n far larger than their arrays, so the checks must refuse before
  // reading past them. 46341^2 = 2147488281 exceeds the int limit 2147483647. In the last case
  // both factors are finite, but 1e300 * 1e10 is beyond the double range.
  struct Case {
    const char *what;
    std::vector<double> A;
    double delta;
    int n;
    bool null_a, null_out;
    const char *msg;
  } cases[] = {
      {"delta infinite", ok2, kInf, 2, false, false,
       "invalid matrix exponential dimensions or input"},
      {"delta NaN", ok2, kNaN, 2, false, false, "invalid matrix exponential dimensions or input"},
      {"negative n", ok2, 1.0, -1, false, false, "invalid matrix exponential dimensions or input"},
      {"n squared overflows", ok2, 1.0, 46341, false, false,
       "invalid matrix exponential dimensions or input"},
      {"null input", ok2, 1.0, 2, true, false, "invalid matrix exponential dimensions or input"},
      {"null output", ok2, 1.0, 2, false, true, "invalid matrix exponential dimensions or input"},
      // 2 * 32766^2 + 10 * 32766 + 9 = 2147549181: refused before A is read
      {"workspace", {kNaN}, 1.0, 32766, false, false, "matrix exponential workspace too large"},
      // 32765 passes the workspace test (2147418109) and fails on the first element
      {"workspace limit", {kNaN}, 1.0, 32765, false, false,
       "matrix exponential input and delta*A must be finite"},
      {"infinite element", {1, 0, kInf, 1}, 1.0, 2, false, false,
       "matrix exponential input and delta*A must be finite"},
      {"NaN element", {1, kNaN, 0, 1}, 0.0, 2, false, false,
       "matrix exponential input and delta*A must be finite"},
      {"product overflows", {1, 0, 1e300, 1}, 1e10, 2, false, false,
       "matrix exponential input and delta*A must be finite"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> out(4, -99.0);
    mb05odInfo info{-7, -7, -7};
    // Starts as true, so a call that never returned a value fails the check below.
    bool ok = true;
    EXPECT_EQ(r_error_of([&] {
                ok = mb05odExponential(c.null_a ? nullptr : c.A.data(), c.delta, c.n,
                                       c.null_out ? nullptr : out.data(), true, &info);
              }),
              "");
    EXPECT_FALSE(ok);
    EXPECT_STREQ(tessaro_last_error(), c.msg);
    EXPECT_EQ(out, std::vector<double>(4, -99.0));
    EXPECT_EQ(info.mdig, 0);
    EXPECT_EQ(info.idig, 0);
    EXPECT_EQ(info.iwarn, 0);
  }
}

TEST(MatrixExponential, MB05ODFailuresAndWarnings) {
  // exp(800) overflows: MB05OD stops with INFO = 3, which is a failure with the
  // output untouched and the report filled.
  for (bool balance : {true, false}) {
    SCOPED_TRACE(balance);
    // The matrix is a Jordan block with eigenvalue 800; doubles end near exp(709.78).
    const ExpRun r = run({800, 0, 1, 800}, 1.0, 2, balance);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "SLICOT MB05OD failed (INFO=3)");
    EXPECT_EQ(r.E, std::vector<double>(4, -99.0));
    EXPECT_EQ(r.info.iwarn, 0);
    EXPECT_EQ(r.info.mdig, 0);
  }
  // A rotation by 1e300 radians: no accurate digit is left, which MB05OD
  // reports as a warning; the call itself succeeds.
  const ExpRun w = run({0, 1e300, -1e300, 0}, 1.0, 2, true);
  EXPECT_TRUE(w.ok) << w.msg;
  // Success alone does not promise accuracy: a caller has to look at iwarn and idig.
  EXPECT_EQ(w.info.iwarn, 2);
  EXPECT_EQ(w.info.idig, 0);
}

TEST(MatrixExponential, ArgumentErrorInsideMB05ODRaisesNoRError) {
  // N < 0 reaches XERBLA inside MB05OD: the library's XERBLA returns quietly,
  // so the error comes back through INFO instead of as R's error.
  const int n = -1, ndiag = 9, lda = 1, ldwork = 1;
  const double delta = 1.0;
  // Single values can stand in for the arrays because the argument check returns before using
  // them.
  double a = 0, dwork = 0;
  int mdig = 0, idig = 0, iwork = 0, iwarn = 0, info = 0;
  EXPECT_EQ(r_error_of([&] {
              mb05od_("S", &n, &ndiag, &delta, &a, &lda, &mdig, &idig, &iwork, &dwork, &ldwork,
                      &iwarn, &info, 1);
            }),
            "");
  // By the LAPACK convention -i names the i-th argument, and N is the second.
  EXPECT_EQ(info, -2);
}

TEST(MatrixExponential, AllocationFailureReleasesEverything) {
  // Copy 35 MB, workspace 71 MB: both above the largest block that malloc
  // ever serves from its heap, so that the cap decides.
  const int n = 2100;
  const std::vector<double> A(static_cast<size_t>(n) * n, 0.001);
  std::vector<double> out(static_cast<size_t>(n) * n, -99.0);
  mb05odInfo info{-7, -7, -7};
  bool ok = true, released = false;
  {
    if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
    // The cap of 52428800 bytes lies between the two blocks: 2100^2 * 8 = 35280000 bytes for the
    // copy and (2 * 2100^2 + 10 * 2100 + 9) * 8 = 70728072 for the workspace.
    MemoryCap cap(50u << 20);
    ASSERT_TRUE(cap.ok());
    ok = mb05odExponential(A.data(), 1.0, n, out.data(), true, &info);
    // Probes for a leak while the cap still holds: 36700160 bytes fit only if the copy was freed,
    // since both together need about 72 MB.
    void *again = std::calloc(35u << 20, 1);
    released = again != nullptr;
    std::free(again);
  }
  // Checked after the cap is lifted, so that the test framework's own allocations are not limited
  // by it.
  EXPECT_FALSE(ok);
  EXPECT_STREQ(tessaro_last_error(), "allocation failed");
  EXPECT_TRUE(released);
  EXPECT_EQ(info.mdig, 0);
  EXPECT_EQ(out[0], -99.0);
}
