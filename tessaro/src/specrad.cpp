// Spectral radius of the block companion matrix of VARMA coefficients.
#include <cmath>
#include <limits>

#include "buffer.h"
#include "errors.h"
#include "fortran.h"

using tessaro::Work;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double fail_nan(const char *msg) {
  fail_error(msg);
  return kNaN;
}
}  // namespace

extern "C" {

double CompanionSpecrad(const double *C, int r, int k, double s) {
  if (k < 0 || r <= 0 || (k > 0 && C == nullptr)) return fail_nan("invalid argument");
  if (k == 0) return 0.0;
  // The companion matrix has (rk)^2 elements, indexed by LAPACK in 32 bits; a
  // larger one is refused before the coefficients (at most (rk)^2) are read.
  if (!tessaro::fits_product(r, k) || !tessaro::fits_product(r * k, r * k))
    return fail_nan("invalid dimension(s)");
  if (!tessaro::all_finite(C, static_cast<long long>(r) * r * k))
    return fail_nan("invalid argument");

  const int n = r * k;
  Work<double> M, re, im;
  if (!M.alloc(static_cast<size_t>(n) * n) || !re.alloc(n) || !im.alloc(n))
    return fail_nan("allocation failed");

  // First block row: s * [C1 ... Ck]; below it the shift block.
  dlacpy_("All", &r, &n, C, &r, M, &n, 1);
  if (!(s == 1.0)) {
    const int one = 1;
    for (int j = 0; j < n; ++j) dscal_(&r, &s, M + static_cast<size_t>(j) * n, &one);
    // A NaN or infinite scale, or one that overflows a coefficient, would give
    // dgeev a non-finite matrix, on which it does not return sound results
    // (its balancing step can index out of range).
    for (int j = 0; j < n; ++j)
      if (!tessaro::all_finite(M + static_cast<size_t>(j) * n, r)) return fail_nan("invalid argument");
  }
  for (int i = 0; i < n - r; ++i) M[static_cast<size_t>(i) * n + r + i] = 1.0;

  // Eigenvalues only; the workspace comes from LAPACK's own query.
  double dummy = 0.0, wquery = 0.0;
  const int ldv = 1, query = -1;
  int info = 0;
  dgeev_("N", "N", &n, M, &n, re, im, &dummy, &ldv, &dummy, &ldv, &wquery, &query, &info, 1, 1);
  if (info != 0) return fail_nan("internal error");
  if (!std::isfinite(wquery) || wquery < 1.0 || wquery > 2147483647.0)
    return fail_nan("internal error");
  const int lwork = static_cast<int>(std::ceil(wquery));
  Work<double> work;
  if (!work.alloc(lwork)) return fail_nan("allocation failed");
  dgeev_("N", "N", &n, M, &n, re, im, &dummy, &ldv, &dummy, &ldv, work, &lwork, &info, 1, 1);
  if (info != 0) return fail_nan("internal error");

  double rho = 0.0;
  for (int j = 0; j < n; ++j) rho = std::fmax(std::hypot(re[j], im[j]), rho);
  return rho;
}

double tessaro_specrad(const double *A, int r, int p) {
  clear_error();
  return CompanionSpecrad(A, r, p, 1.0);
}

double tessaro_ma_specrad(const double *B, int r, int q) {
  clear_error();
  return CompanionSpecrad(B, r, q, -1.0);
}

}  // extern "C"
