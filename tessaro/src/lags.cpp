// Validation of the real lags of a lag-covariance request, shared by the OU
// and Slepian families.
#include <cmath>
#include <cstdint>

#include "errors.h"
#include "tessaro.h"

extern "C" bool acvfLags(const double *lags, int nlags, int blocksize, double *out) {
  if (nlags < 0) return fail_error("invalid lag covariance arguments");
  if (nlags == 0) return true;
  if (!lags || !out) return fail_error("invalid lag covariance arguments");
  // blocksize * nlags as unsigned 64-bit: no overflow, and below 2^61.
  const uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(blocksize));
  const uint64_t b = static_cast<uint64_t>(nlags);
  if (a != 0 && b > UINT64_MAX / a) return fail_error("problem size too large");
  if (a * b >= (uint64_t{1} << 61)) return fail_error("problem size too large");
  for (int k = 0; k < nlags; ++k)
    if (!std::isfinite(lags[k])) return fail_error("lags must be finite");
  return true;
}
