// Running out of memory inside psdFactor's semidefinite path: the assertion
// it raises must not leave any work array behind, neither psdFactor's own nor
// those of the public function that called it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_cap.h"
#include "rsession.h"
#include "tessaro.h"

namespace {

const std::string kPrefix = "Assertion failed: ALLOC(c, n), at line ";
const std::string kSuffix = " of file VarmaUtilities";

bool is_alloc_assertion(const std::string &msg) {
  return msg.compare(0, kPrefix.size(), kPrefix) == 0 && msg.size() > kSuffix.size() &&
         msg.compare(msg.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

TEST(AllocFailure, ResidualArrayOfPsdFactorRaisesAfterReleasingEverything) {
  // A rank-one covariance (all ones) takes the semidefinite path. The cap
  // leaves room for every n x n array allocated before the residual one, and
  // half an array more.
  struct Case {
    const char *what;
    int n;
    int arrays_before;  // n x n arrays alive when the residual is allocated
    std::function<void(const double *, int, double *)> call;
  } cases[] = {
      {"psdFactor", 1500, 2,
       [](const double *S, int n, double *out) { psdFactor(S, n, out, nullptr); }},
      {"tessaro_irf", 1500, 3,
       [](const double *S, int n, double *out) {
         tessaro_irf(nullptr, nullptr, S, 0, 0, n, 0, out);
       }},
      // target, solution, factor and three lag arrays of its own; the
      // inverse system limits its size
      {"tessaro_cov2sig", 300, 8,
       [](const double *S, int n, double *out) {
         tessaro_cov2sig(nullptr, nullptr, S, 0, 0, n, out);
       }},
  };
  for (const auto &c : cases) {
    const size_t count = static_cast<size_t>(c.n) * c.n;
    const size_t block = count * sizeof(double);
    std::vector<double> S(count, 1.0), out(count);
    std::string msg;
    bool released = false;
    {
      if (!MemoryCap::supported()) GTEST_SKIP() << "allocations cannot fail under a cap here";
      MemoryCap cap(c.arrays_before * block + block / 2);
      ASSERT_TRUE(cap.ok());
      msg = r_error_of([&] { c.call(S.data(), c.n, out.data()); });
      // Everything the call allocated is back: the same room can be taken again.
      void *again = std::calloc(c.arrays_before * block, 1);
      released = again != nullptr;
      std::free(again);
    }
    EXPECT_TRUE(is_alloc_assertion(msg)) << c.what << ": " << msg;
    EXPECT_TRUE(released) << c.what << " left work arrays behind";
  }
}
