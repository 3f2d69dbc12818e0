// Access to the glimmet generators from the numerical code. The routine
// addresses come from R's registry of C-callable routines on first use.
#ifndef TESSARO_RNG_H
#define TESSARO_RNG_H

#include <cstdint>

#include "tessaro.h"

namespace tessaro {

glimmet_rng *rng_create();  // seeded from R's RNG; null on failure
void rng_free(glimmet_rng *rng);
bool rng_seed(uint64_t seed, uint64_t stream, uint64_t substream, glimmet_rng *rng);
bool rng_u01(double *out, int64_t count, glimmet_rng *rng);
bool rng_norm(double *out, int64_t count, glimmet_rng *rng);
bool rng_mvn(const double *mean, const double *cov, int d, int64_t n, double *out, int64_t ld,
             double *factor, glimmet_rng *rng);
// Records the generator's last error text ("internal error" when it has none)
// and returns false.
bool fail_rng(glimmet_rng *rng);

}  // namespace tessaro

#endif
