// The VARMA simulation driver behind tessaro_sim, with a choice of layout for
// the R entry point.
#ifndef TESSARO_SIM_H
#define TESSARO_SIM_H

#include "tessaro.h"

namespace tessaro {

// tessaro_sim with X and E (when given) in the r x n x M layout (rows =
// false, as tessaro_sim) or n x r x M, time down the rows (rows = true, the
// layout of R's result). The same draws in the same order either way; the
// values agree up to the rounding of split products.
bool sim_layout(const double *A, const double *B, const double *Sig, const double *mu, int nmu,
                int p, int q, int r, int n, int M, const double *X0, int k0, int m0, double *X,
                double *E, glimmet_rng *rng, bool rows);

}  // namespace tessaro

#endif
