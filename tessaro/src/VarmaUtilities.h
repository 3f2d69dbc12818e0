// Utilities shared by the VARMA building blocks: the positive-semidefinite
// factorization and the allocation check of its residual array.
#ifndef TESSARO_VARMAUTILITIES_H
#define TESSARO_VARMAUTILITIES_H

#include "errors.h"

extern "C" {
// L with L * L' = S for a symmetric n x n S (leading dimensions n). flag (may be
// null) becomes 1 when L is the lower Cholesky factor (S positive definite) and
// 0 otherwise. Records its failures; never clears the last-error buffer.
bool psdFactor(const double *S, int n, double *L, unsigned char *flag);
}

namespace tessaro {

// True when FindS solves (p, q, r) through the Lyapunov equation rather than
// the Yule-Walker system.
bool FindSUsesLyapunov(int p, int q, int r);

// Order n_s = r (p + q + 2) of the Lyapunov route's state, or -1 when n_s or
// n_s^2 does not fit a signed 32-bit count.
int LyapunovStateOrder(int p, int q, int r);

// The residual array of psdFactor's semidefinite path could not be allocated.
// The caller has released all its work arrays. Never returns.
[[noreturn]] inline void psd_residual_alloc_failed() {
  assertion_failed("ALLOC(c, n)", "VarmaUtilities", __LINE__);
}

}  // namespace tessaro

#endif
