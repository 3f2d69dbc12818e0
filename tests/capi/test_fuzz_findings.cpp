// Inputs the fuzz harness found faults with, kept as plain tests of the
// exported functions (the failing inputs are also in the seed corpus).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "test_rng.h"

namespace {

// Negative lag counts of the exogenous inputs are refused before any sum or
// difference with them is formed (INT_MIN - 1 overflowed).
TEST(FuzzFindings, SimxRefusesNegativeInputLagCounts) {
  Rng rng(3);
  const double A[1] = {0.5}, Sig[1] = {1.0}, X0[2] = {0.0, 0.0}, Z[4] = {1, 2, 3, 4},
               Cz[1] = {0.1};
  struct Case {
    int sz, nz;
  } cases[] = {{INT_MIN, 1}, {INT_MIN, 0}, {-1, 1}, {-1, 0}};
  for (const Case &c : cases) {
    std::vector<double> X(4, -7.0);
    clear_error();
    EXPECT_FALSE(tessaro_simx(A, nullptr, Cz, Sig, Z, 1, 1, 0, c.sz, c.nz, 1, 4, 1, X0, 2, 1,
                              X.data(), nullptr, rng.g))
        << "sz " << c.sz << ", nz " << c.nz;
    EXPECT_EQ(last_error(), "invalid argument") << "sz " << c.sz << ", nz " << c.nz;
  }
}

}  // namespace
