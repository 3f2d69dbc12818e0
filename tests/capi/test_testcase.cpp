// Test-model catalogue: queries, literal and generated models, exogenous inputs.
#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "glimmet.h"
#include "tessaro.h"
#include "test_rng.h"

namespace {



// Exercises the model catalogue through its two modes, a query that returns only dimensions and a
// fill that writes the matrices, and then the generator of exogenous inputs. Most tests go through
// fill(), which queries for sizes when a catalogue model is selected, allocates, makes the real
// call and returns everything in a Model. The error text is copied there right after the call, so
// later calls cannot disturb it. Arrays start as NaN, which lets tests tell an entry that was
// never written from a computed one. Slices of A and B are r x r, column-major, one after another.
struct Model {
  bool ok = false;
  std::string error, name;
  int index = 0, p = 0, q = 0, r = 0;
  std::vector<double> A, B, Sig;
  // Entry (i, j) of slice k (0-based) of A or B.
  double a(int k, int i, int j) const { return A[(k * r + j) * r + i]; }
  // With r = 2, entry (0, 1) of slice 1 is at (1 * 2 + 1) * 2 + 0 = 6.
  double b(int k, int i, int j) const { return B[(k * r + j) * r + i]; }
};

// Fill mode with arrays sized for p, q, r (the catalogue's when the name or
// index selects a catalogue model, found by a query first).
Model fill(const char *name, int index, int p = 0, int q = 0, int r = 0, double rho = 0.0,
           glimmet_rng *rng = nullptr) {
  Model m;
  char buf[32] = {0};
  // The buffer is zeroed and at most 31 characters are copied, so it stays terminated. It must be
  // writable because a selection by index stores the model's name in it.
  std::strncpy(buf, name, sizeof buf - 1);
  m.index = index;
  m.p = p, m.q = q, m.r = r;
  // A name other than "rho" means the catalogue, and so does an empty name with a positive index.
  // What is left, "rho" and an empty name with index 0 or below, are generated models whose
  // dimensions come from the caller.
  const bool catalogue = buf[0] ? std::strcmp(buf, "rho") != 0 : index > 0;
  if (catalogue) {
    char qbuf[32] = {0};
    std::strncpy(qbuf, name, sizeof qbuf - 1);
    // The query writes to its index, so it gets a copy; the fill below then sees the index the
    // test asked for.
    int qi = index;
    if (!tessaro_testcase(qbuf, &qi, 0.0, &m.p, &m.q, &m.r, nullptr, nullptr, nullptr, nullptr)) {
      m.p = m.q = 0;  // sizes for a fill that is expected to fail
      m.r = 1;
    }
  }
  // Every array gets at least one element even for zero or negative orders. That avoids a negative
  // int turning into an enormous size_t, and keeps the pointers non-null, so a refusal is due to
  // the dimensions and not to an absent array.
  const size_t rr = static_cast<size_t>(m.r > 0 ? m.r : 1) * (m.r > 0 ? m.r : 1);
  m.A.assign(rr * (m.p > 0 ? m.p : 1), NAN);
  m.B.assign(rr * (m.q > 0 ? m.q : 1), NAN);
  m.Sig.assign(rr, NAN);
  // Name, index and dimensions are passed by address, so m reflects whatever the library wrote
  // back, also after a failure.
  m.ok = tessaro_testcase(buf, &m.index, rho, &m.p, &m.q, &m.r, m.A.data(), m.B.data(),
                          m.Sig.data(), rng);
  m.error = last_error();
  m.name = buf;
  return m;
}

// Indices are 0-based, so (0, 0) is 1 and (1, 1) is 1/3. This is the common part of the Sig
// expected for the generated models and for largeAR; each adds its own multiple of the identity.
double hilbert(int i, int j) { return 1.0 / (i + j + 1); }

// Cholesky without pivoting: true when S is symmetric positive definite.
bool symmetric_positive_definite(const std::vector<double> &S, int n) {
  std::vector<double> L(S);
  // Symmetry is checked first and exactly, because the factorization below reads only the lower
  // triangle and would not notice a differing upper one.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (S[j * n + i] != S[i * n + j]) return false;
  for (int j = 0; j < n; ++j) {
    double d = L[j * n + j];
    for (int k = 0; k < j; ++k) d -= L[k * n + j] * L[k * n + j];
    // Written as a negation so that a NaN pivot is rejected as well. For [1 2; 2 1] the second
    // pivot is 1 - 2 * 2 = -3, so the matrix is not positive definite.
    if (!(d > 0)) return false;
    d = std::sqrt(d);
    L[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = L[j * n + i];
      for (int k = 0; k < j; ++k) s -= L[k * n + i] * L[k * n + j];
      L[j * n + i] = s / d;
    }
  }
  return true;
}

}  // namespace

TEST(TestcaseQuery, MaxNameAndIndex) {
  char name[32] = "max";
  int index = 0, p = -1, q = -1, r = -1;
  ASSERT_TRUE(tessaro_testcase(name, &index, 0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr));
  // The word "max" returns the number of models as the index, and the largest p, q and r each on
  // its own: no single model has 5, 3 and 7 together. Callers can size arrays for any model from
  // this.
  EXPECT_EQ(index, 16);
  EXPECT_EQ(p, 5);
  EXPECT_EQ(q, 3);
  EXPECT_EQ(r, 7);

  std::strcpy(name, "mediumMA2");
  // A deliberately wrong index: a given name takes precedence and the index is overwritten with
  // the model's own.
  index = 99;
  ASSERT_TRUE(tessaro_testcase(name, &index, 0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(index, 14);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(q, 2);
  EXPECT_EQ(r, 3);
  EXPECT_STREQ(name, "mediumMA2");

  // An empty name reverses the direction: the index selects and the name is written into the
  // buffer.
  name[0] = '\0';
  index = 3;
  ASSERT_TRUE(tessaro_testcase(name, &index, 0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(name, "tinyARMA");
  EXPECT_EQ(index, 3);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(r, 1);

  // Dimension pointers are optional in a query, and so is the name buffer.
  index = 16;
  // A null name selects by index just as an empty one does.
  EXPECT_TRUE(tessaro_testcase(nullptr, &index, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr));
}

TEST(TestcaseQuery, EveryIndexNamesAModelFoundAgainByName) {
  const char *names[] = {"tinyAR",     "tinyMA",     "tinyARMA",    "smallAR1",
                         "smallAR2",   "smallMA1",   "smallMA2",    "smallARMA1",
                         "smallARMA2", "mediumAR",   "mediumMA1",   "mediumARMA1",
                         "mediumARMA2", "mediumMA2", "largeAR",     "largeARMA"};
  const int dims[16][3] = {{1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 2}, {2, 0, 2}, {0, 1, 2},
                           {0, 2, 2}, {1, 1, 2}, {1, 2, 2}, {1, 0, 3}, {0, 1, 3}, {3, 3, 3},
                           {3, 3, 3}, {0, 2, 3}, {5, 0, 7}, {3, 3, 7}};
  for (int i = 1; i <= 16; ++i) {
    char name[32] = "";
    int index = i, p, q, r;
    ASSERT_TRUE(tessaro_testcase(name, &index, 0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(name, names[i - 1]);
    EXPECT_EQ(p, dims[i - 1][0]) << name;
    EXPECT_EQ(q, dims[i - 1][1]) << name;
    EXPECT_EQ(r, dims[i - 1][2]) << name;
    // Starts at 0, so the second lookup can succeed only through the name found by the first,
    // which closes the round trip from index to name and back.
    int back = 0;
    ASSERT_TRUE(tessaro_testcase(name, &back, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
    EXPECT_EQ(back, i);
  }
}

TEST(TestcaseQuery, Failures) {
  struct Case {
    const char *name;
    int index;
    const char *msg;
    // An unknown name resets the index to 0, while a failed selection by index leaves the caller's
    // value alone. Index 0 and -1 are refused differently from -2 and 17: they denote generated
    // models, which have no dimensions to report.
    int index_after;
  } cases[] = {
      {"", 17, "unknown testcase", 17},
      {"", -2, "unknown testcase", -2},
      {"", 0, "invalid argument", 0},
      {"", -1, "invalid argument", -1},
      {"tinyar", 5, "unknown testcase", 0},  // names are case-sensitive
      {"nothing", 5, "unknown testcase", 0},
      {"rho", 5, "invalid argument", 5},  // "rho" has no fixed dimensions
  };
  for (const auto &c : cases) {
    char name[32] = {0};
    std::strcpy(name, c.name);
    int index = c.index, p = 0, q = 0, r = 0;
    EXPECT_FALSE(tessaro_testcase(name, &index, 0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(last_error(), c.msg) << c.name << " " << c.index;
    EXPECT_EQ(index, c.index_after) << c.name << " " << c.index;
  }

  // No index pointer, or only some of the arrays.
  double x[4];
  int index = 1;
  EXPECT_FALSE(tessaro_testcase(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr));
  EXPECT_EQ(last_error(), "invalid argument");
  // All three arrays null means a query and all three present a fill. Here B alone is missing,
  // which is neither.
  EXPECT_FALSE(tessaro_testcase(nullptr, &index, 0, nullptr, nullptr, nullptr, x, nullptr, x,
                                nullptr));
  EXPECT_EQ(last_error(), "invalid argument");
}

TEST(TestcaseFill, LiteralValuesInColumnMajorOrder) {
  // Selected entries, (row, column) 0-based within slice k, including the
  // irregular values of the table.
  struct Case {
    const char *name;
    char array;  // 'A', 'B' or 'S' (Sig)
    int k, i, j;
    double value;
  } cases[] = {
      {"tinyAR", 'A', 0, 0, 0, 0.5},         {"tinyAR", 'S', 0, 0, 0, 0.8},
      {"tinyMA", 'B', 0, 0, 0, 0.5},         {"tinyARMA", 'A', 0, 0, 0, 0.4},
      {"tinyARMA", 'B', 0, 0, 0, 0.4},       {"smallAR1", 'A', 0, 1, 1, 0.100000001},
      {"smallAR1", 'A', 0, 0, 1, 0.1},       {"smallAR1", 'S', 0, 1, 1, 3},
      {"smallAR2", 'A', 0, 0, 1, 0.05},      {"smallAR2", 'A', 0, 1, 0, 0.04},
      {"smallAR2", 'A', 1, 0, 1, 0.02},      {"smallAR2", 'A', 1, 1, 1, 0.3},
      {"smallMA1", 'B', 0, 1, 1, 0.2},       {"smallMA1", 'S', 0, 1, 1, 2},
      {"smallMA2", 'B', 0, 1, 0, 0.3},       {"smallMA2", 'B', 0, 0, 1, 0.1},
      {"smallARMA1", 'A', 0, 1, 0, 0.4},     {"smallARMA1", 'A', 0, 0, 1, 0.1},
      {"smallARMA1", 'B', 0, 0, 1, 0.3},     {"smallARMA2", 'B', 0, 1, 0, 0.2},
      {"smallARMA2", 'B', 1, 1, 0, 0.3},     {"smallARMA2", 'B', 1, 0, 1, 0.1},
      {"mediumAR", 'A', 0, 0, 1, 0.15},      {"mediumAR", 'A', 0, 1, 0, 0.25},
      {"mediumAR", 'A', 0, 2, 2, 0.01},      {"mediumAR", 'S', 0, 1, 2, 0.5},
      {"mediumAR", 'S', 0, 0, 2, 0},         {"mediumMA1", 'B', 0, 0, 1, 0.25},
      {"mediumARMA1", 'A', 2, 0, 2, 0.06},   {"mediumARMA1", 'A', 1, 2, 0, 0.13},
      {"mediumARMA1", 'B', 0, 0, 0, 0.06},   {"mediumARMA1", 'B', 0, 1, 0, 0.08},
      {"mediumARMA1", 'B', 0, 2, 0, 0.09},   {"mediumARMA1", 'B', 2, 0, 2, 0.15},
      {"mediumMA2", 'B', 0, 0, 1, 0.25},     {"mediumMA2", 'B', 1, 0, 2, 0.17},
      {"mediumMA2", 'S', 0, 2, 2, 1},
  };
  for (const auto &c : cases) {
    // Index 0 plays no part, as the name selects.
    const Model m = fill(c.name, 0);
    ASSERT_TRUE(m.ok) << c.name << ": " << m.error;
    const double got = c.array == 'A' ? m.a(c.k, c.i, c.j)
                       : c.array == 'B' ? m.b(c.k, c.i, c.j)
                                        : m.Sig[c.j * m.r + c.i];
    // The message counts slices, rows and columns from 1, unlike the table's 0-based fields.
    EXPECT_EQ(got, c.value) << c.name << " " << c.array << c.k + 1 << "(" << c.i + 1 << ","
                            << c.j + 1 << ")";
  }
  // The entry really is 0.100000001. This fails if someone rounds the table value to 0.1.
  EXPECT_NE(fill("smallAR1", 0).a(0, 1, 1), 0.1);
}

TEST(TestcaseFill, MediumARMA2IsDerivedFromMediumARMA1) {
  const Model m1 = fill("mediumARMA1", 0);
  const Model m2 = fill("mediumARMA2", 0);
  ASSERT_TRUE(m1.ok && m2.ok);
  // volatile keeps the sum a run-time double addition. Its result is 0.18000000000000002, not the
  // double nearest to 0.18, so the model has to be computed by adding and not typed in as a
  // rounded literal.
  volatile double base = 0.17, step = 0.01;
  EXPECT_EQ(m2.a(1, 0, 0), base + step);
  EXPECT_EQ(m2.a(1, 0, 0), 0.18000000000000002);
  // The two parts trade places: A of the second model is B of the first, and B is A. k runs over 3
  // slices of 9 entries, and only slices 2 and 3 of the new A are raised by 0.01, so index 9 is
  // 0.17 + 0.01.
  for (int k = 0; k < 27; ++k) {
    EXPECT_EQ(m2.A[k], k < 9 ? m1.B[k] : m1.B[k] + 0.01) << k;
    EXPECT_EQ(m2.B[k], m1.A[k]) << k;
  }
  EXPECT_EQ(m2.Sig, m1.Sig);
}

TEST(TestcaseFill, ByIndexWritesNameAndDimensions) {
  // Selected by index alone; the name and dimensions checked below were written by the library.
  const Model m = fill("", 8);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.name, "smallARMA1");
  const Model byname = fill("smallARMA1", 0);
  EXPECT_EQ(byname.index, 8);
  EXPECT_EQ(m.A, byname.A);
  EXPECT_EQ(m.B, byname.B);
  EXPECT_EQ(m.Sig, byname.Sig);
  EXPECT_EQ(m.p, 1);
  EXPECT_EQ(m.q, 1);
  EXPECT_EQ(m.r, 2);
}

TEST(TestcaseFill, SelectionFailures) {
  // The sizing query inside fill() succeeds for this word, so the arrays are large enough and the
  // refusal comes from the fill itself.
  const Model maxm = fill("max", 0);  // a query word, not a model
  EXPECT_FALSE(maxm.ok);
  EXPECT_EQ(maxm.error, "unknown testcase");
  EXPECT_EQ(maxm.index, 0);
  const Model high = fill("", 17);
  EXPECT_FALSE(high.ok);
  EXPECT_EQ(high.error, "unknown testcase");
}

TEST(TestcaseRho, ScaledToTheRequestedRadius) {
  const Model m = fill("rho", 7, 1, 1, 2, 0.5);
  ASSERT_TRUE(m.ok) << m.error;
  EXPECT_EQ(m.index, 7);  // ignored and left as it was
  EXPECT_DOUBLE_EQ(m.Sig[0], 1.2);
  EXPECT_DOUBLE_EQ(m.Sig[1], 0.5);
  EXPECT_DOUBLE_EQ(m.Sig[2], 0.5);
  // Sig is the matrix 1 / (i + j + 1) with 0.2 added on the diagonal: 1 + 0.2, 0.5 and 1/3 + 0.2.
  EXPECT_DOUBLE_EQ(m.Sig[3], 1.0 / 3 + 0.2);
  // Each entry of B is 1 / (q r), here 1 / (1 * 2).
  for (double b : m.B) EXPECT_EQ(b, 0.5);
  // A proportional to [1 0.5; 0.5 1]
  EXPECT_GT(m.A[0], 0);
  // [1 0.5; 0.5 1] has eigenvalues 1.5 and 0.5, so a radius of 0.5 puts A[0] near 0.5 / 1.5 = 1/3.
  // Only the ratios are checked tightly; the radius is held to 1e-6.
  EXPECT_DOUBLE_EQ(m.A[1], 0.5 * m.A[0]);
  EXPECT_DOUBLE_EQ(m.A[2], 0.5 * m.A[0]);
  EXPECT_DOUBLE_EQ(m.A[3], m.A[0]);
  EXPECT_NEAR(tessaro_specrad(m.A.data(), 2, 1), 0.5, 1e-6);

  struct Case {
    int p, q, r;
    double rho;
  } cases[] = {{2, 0, 3, 0.9}, {3, 2, 4, 0.99}, {4, 1, 1, 0.01}, {1, 0, 5, 3.5}};
  for (const auto &c : cases) {
    // The targets reach from 0.01 up to 3.5: a radius above 1 is a legitimate request, so
    // stationarity is not imposed on this model.
    const Model g = fill("rho", 0, c.p, c.q, c.r, c.rho);
    ASSERT_TRUE(g.ok) << g.error;
    EXPECT_NEAR(tessaro_specrad(g.A.data(), c.r, c.p), c.rho, 1e-6) << c.p << c.q << c.r;
    EXPECT_EQ(g.p, c.p);
    EXPECT_EQ(g.q, c.q);
    EXPECT_EQ(g.r, c.r);
  }
}

TEST(TestcaseRho, ZeroTargetAndFailures) {
  const Model zero = fill("rho", 0, 2, 1, 3, 0.0);
  ASSERT_TRUE(zero.ok) << zero.error;
  // A zero target needs exact zeros, not coefficients that are merely small.
  for (double a : zero.A) EXPECT_EQ(a, 0.0);
  EXPECT_TRUE(fill("rho", 0, 0, 2, 3, 0.0).ok);  // no AR part, radius 0

  struct Case {
    int p, q, r;
    double rho;
    const char *msg;
  } cases[] = {
      {1, 1, 2, -1.0, "invalid argument"},
      {1, 1, 2, NAN, "invalid argument"},
      {1, 1, 2, INFINITY, "invalid argument"},
      {0, 1, 2, 0.5, "invalid argument"},  // no AR part to scale
      {-1, 1, 2, 0.5, "invalid argument"},
      {1, -1, 2, 0.5, "invalid argument"},
      {1, 1, 0, 0.5, "invalid argument"},
      {1, 0, 2, 1e30, "internal error"},  // beyond 60 doublings of the scale
  };
  // Among these, 1e30 is a valid argument that cannot be met: 60 doublings multiply the scale by
  // only about 1.2e18, so it is reported as an internal error and not as a bad argument.
  for (const auto &c : cases) {
    const Model m = fill("rho", 0, c.p, c.q, c.r, c.rho);
    EXPECT_FALSE(m.ok) << c.p << c.q << c.r << " " << c.rho;
    EXPECT_EQ(m.error, c.msg) << c.p << c.q << c.r << " " << c.rho;
  }

  // Generated models need the dimension pointers.
  char name[32] = "rho";
  int index = 0, p = 1, q = 1;
  double x[4];
  // One small array can serve as all three outputs because the null r must be refused before
  // anything is written.
  EXPECT_FALSE(tessaro_testcase(name, &index, 0.5, &p, &q, nullptr, x, x, x, nullptr));
  EXPECT_EQ(last_error(), "invalid argument");
}

TEST(TestcaseConstant, EntriesAndChecks) {
  const Model m = fill("", -1, 2, 1, 2);
  ASSERT_TRUE(m.ok) << m.error;
  ASSERT_EQ(m.A.size(), 8u);
  // Entries are 0.5 / (p r) = 0.5 / 4 in A and 1 / (q r) = 1 / 2 in B, the same scales that
  // multiply the draws of the random models.
  for (double a : m.A) EXPECT_EQ(a, 0.125);
  for (double b : m.B) EXPECT_EQ(b, 0.5);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_DOUBLE_EQ(m.Sig[j * 2 + i], hilbert(i, j) + (i == j) * 0.2);
  // A generated model has no catalogue name, so the buffer stays empty.
  EXPECT_EQ(m.name, "");

  // Order 0 parts are not written.
  const Model white = fill("", -1, 0, 0, 3);
  ASSERT_TRUE(white.ok) << white.error;
  // fill() allocates one slice even at order 0, so a surviving NaN proves that the library left
  // the array alone.
  EXPECT_TRUE(std::isnan(white.A[0]));
  EXPECT_TRUE(std::isnan(white.B[0]));

  struct Case {
    int index, p, q, r;
    const char *msg;
  } cases[] = {
      {-1, -1, 0, 2, "invalid argument"},
      {-1, 1, 0, 0, "invalid argument"},
      {-2, 1, 1, 2, "unknown testcase"},
      {-2, 1, 1, 0, "invalid argument"},  // dimensions are checked first
  };
  for (const auto &c : cases) {
    const Model f = fill("", c.index, c.p, c.q, c.r);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, c.msg) << c.index << " " << c.p << c.q << c.r;
  }
}

TEST(TestcaseLargeAR, FixedSeedIndependentOfTheCaller) {
  // caller and fresh share a seed: one is handed to the library, the other stays unused as the
  // record of what caller should still produce.
  Rng caller(5), fresh(5), seeded(42);
  ASSERT_NE(caller.g, nullptr);
  const Model m1 = fill("largeAR", 0, 0, 0, 0, 0, caller.g);
  const Model m2 = fill("", 15);
  ASSERT_TRUE(m1.ok) << m1.error;
  ASSERT_TRUE(m2.ok) << m2.error;
  EXPECT_EQ(m1.A, m2.A);
  EXPECT_EQ(m1.Sig, m2.Sig);

  // A is the first 245 draws of seed 42 times 0.05; the caller's generator is
  // not touched.
  const std::vector<double> u = seeded.u01(245);
  // p r^2 = 5 * 7 * 7 = 245.
  ASSERT_EQ(m1.A.size(), 245u);
  for (int i = 0; i < 245; ++i) EXPECT_EQ(m1.A[i], u[i] * 0.05) << i;
  // Equal draws show that caller is still at its starting position; a single number taken from it
  // during the fill would shift the sequence.
  EXPECT_EQ(caller.u01(3), fresh.u01(3));

  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) EXPECT_DOUBLE_EQ(m1.Sig[j * 7 + i], hilbert(i, j) + (i == j));
}

TEST(TestcaseRandom, ReproducibleStationaryAndInDrawOrder) {
  struct Case {
    int p, q, r;
  } cases[] = {{1, 1, 2}, {3, 2, 4}, {0, 2, 3}, {2, 0, 1}, {5, 0, 6}};
  for (const auto &c : cases) {
    // Three generators in the same state: two for the fills that must agree and one to replay the
    // raw draws.
    Rng g1(11), g2(11), g3(11);
    const Model a = fill("", 0, c.p, c.q, c.r, 0, g1.g);
    const Model b = fill("", 0, c.p, c.q, c.r, 0, g2.g);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    // Comparison is limited to the entries the model has. For p = 0 the array still holds a slice
    // of NaN, which would make whole vectors compare unequal.
    const int na = c.p * c.r * c.r, nb = c.q * c.r * c.r;
    for (int i = 0; i < na; ++i) EXPECT_EQ(a.A[i], b.A[i]);
    for (int i = 0; i < nb; ++i) EXPECT_EQ(a.B[i], b.B[i]);
    EXPECT_LT(tessaro_specrad(a.A.data(), c.r, c.p), 1.0);
    // A from the first p r^2 draws, then B from the next q r^2 (A is always
    // stationary at this scale, so it is never halved).
    const std::vector<double> u = g3.u01(na + nb);
    // With draws below 1 each entry is under 0.5 / (p r), so a row summed over all p slices of r
    // columns stays under 0.5, which is why the radius is below 1. When p is 0 the loop does not
    // run and the division is never reached.
    for (int i = 0; i < na; ++i) EXPECT_EQ(a.A[i], u[i] * (0.5 / (c.p * c.r))) << i;
    for (int i = 0; i < nb; ++i) EXPECT_EQ(a.B[i], u[na + i] * (1.0 / (c.q * c.r))) << i;
    EXPECT_DOUBLE_EQ(a.Sig[0], 1.2);
  }
  Rng other(12);
  Rng same(11);
  EXPECT_NE(fill("", 0, 2, 1, 3, 0, other.g).A, fill("", 0, 2, 1, 3, 0, same.g).A);

  // Index 0 asks for a random model, and without a generator that is refused.
  const Model none = fill("", 0, 1, 1, 2);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "invalid argument");
}

TEST(TestcaseCatalogue, EveryModelIsStationaryWithPositiveDefiniteSig) {
  for (int i = 1; i <= 16; ++i) {
    const Model m = fill("", i);
    ASSERT_TRUE(m.ok) << i << ": " << m.error;
    // A pure moving average passes null, since its A holds only the NaN filler; order 0 gives a
    // radius of 0.
    const double rho = tessaro_specrad(m.p ? m.A.data() : nullptr, m.r, m.p);
    EXPECT_LT(rho, 1.0) << m.name;
    EXPECT_TRUE(symmetric_positive_definite(m.Sig, m.r)) << m.name;
    // The test on m.p skips that same filler, which would otherwise fail the finiteness check.
    for (size_t k = 0; m.p && k < m.A.size(); ++k) EXPECT_TRUE(std::isfinite(m.A[k])) << m.name;
    for (size_t k = 0; m.q && k < m.B.size(); ++k) EXPECT_TRUE(std::isfinite(m.B[k])) << m.name;
  }
  const Model big = fill("largeARMA", 0);
  EXPECT_NEAR(tessaro_specrad(big.A.data(), 7, 3), 0.98, 1e-6);
  // 1 / (q r) with q = 3 and r = 7, the rule of the generated models.
  for (double b : big.B) EXPECT_DOUBLE_EQ(b, 1.0 / 21);
}

TEST(Testcasex, Patterns) {
  // Cz needs r * nz * sz = 2 * 2 * 2 entries and Z needs nz * n = 2 * 1.
  double Cz[8], Z[2];
  ASSERT_TRUE(tessaro_testcasex(2, 2, 2, 1, Cz, Z)) << last_error();
  const double cz[] = {0.3, -0.5, -0.1, 0.2, -0.3, 0, 0.4, -0.4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Cz[i], cz[i]) << i;
  EXPECT_EQ(Z[0], 0.6);
  EXPECT_EQ(Z[1], -0.2);

  // Z repeats with period 17 along time and is shifted by one per series.
  std::vector<double> C(3 * 2 * 1), Zl(2 * 40);
  ASSERT_TRUE(tessaro_testcasex(1, 2, 3, 40, C.data(), Zl.data()));
  // Z has one column of two series per time, so series 0 at time i is Zl[2 * i]. With 40 times the
  // comparison covers i = 0 to 22.
  for (int i = 0; i + 17 < 40; ++i) EXPECT_EQ(Zl[2 * i], Zl[2 * (i + 17)]);
  for (int i = 1; i < 40; ++i) EXPECT_EQ(Zl[2 * i - 1], Zl[2 * i]);  // Z(1, i-1) = Z(0, i)

  // No exogenous series: nothing is written and no array is needed; with
  // n = 0 no inputs are needed.
  EXPECT_TRUE(tessaro_testcasex(0, 0, 2, 5, nullptr, nullptr));
  // Cz is still required here; only Z may be null when there are no times.
  EXPECT_TRUE(tessaro_testcasex(1, 1, 2, 0, Cz, nullptr));
}

TEST(Testcasex, Failures) {
  // Shared by all rows as both outputs, which is enough because every row has to be refused before
  // writing.
  double x[8];
  struct Case {
    int sz, nz, r, n;
    double *Cz, *Z;
    const char *msg;
  } cases[] = {
      {1, 0, 2, 1, x, x, "invalid dimension(s)"},
      {0, 1, 2, 1, x, x, "invalid dimension(s)"},
      {-1, 1, 2, 1, x, x, "invalid dimension(s)"},
      {1, -1, 2, 1, x, x, "invalid dimension(s)"},
      {1, 1, 0, 1, x, x, "invalid dimension(s)"},
      {1, 1, 2, -1, x, x, "invalid dimension(s)"},
      {1, 65536, 32768, 1, x, x, "invalid dimension(s)"},   // nz r
      {65536, 2, 16384, 1, x, x, "invalid dimension(s)"},   // sz nz r
      {1, 65536, 1, 32768, x, x, "invalid dimension(s)"},   // n nz
      {1, 1, 2, 1, nullptr, x, "invalid argument"},
      {1, 1, 2, 1, x, nullptr, "invalid argument"},
  };
  // sz and nz must be both zero or both positive, so one without the other is refused. Each of the
  // three large rows reaches exactly 2^31, one more than an int holds, in a different product; in
  // the last, sz nz r is only 65536 and n nz alone overflows.
  for (const auto &c : cases) {
    EXPECT_FALSE(tessaro_testcasex(c.sz, c.nz, c.r, c.n, c.Cz, c.Z));
    EXPECT_EQ(last_error(), c.msg) << c.sz << " " << c.nz << " " << c.r << " " << c.n;
  }
}
