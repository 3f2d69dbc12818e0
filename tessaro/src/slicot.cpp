// SLICOT gateways and the library's own LAPACK/SLICOT error hook.
#include <cmath>
#include <cstddef>

#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "tessaro.h"

using tessaro::Work;

extern "C" {

// Argument errors inside SLICOT reach the library only through INFO: this
// XERBLA, bound inside the library, does nothing.
void xerbla_(const char *, const int *, size_t) {}

}  // extern "C"

namespace {

// SB03MD's INFO for an LDWORK it does not accept. SLICOT 5.0 answers the
// workspace query LDWORK = -1 this way instead of with a size.
const int kSb03mdLdworkInfo = -19;

int select_none(const double *, const double *) { return 0; }

// A workspace length reported by a LAPACK-style query, or -1 when the value
// cannot serve as one.
int queried_length(double w) {
  if (!std::isfinite(w) || w < 1.0 || w > 2147483647.0) return -1;
  return static_cast<int>(w);
}

// Workspace of SB03MD with DICO = 'D', JOB = 'X', FACT = 'N' without its
// query: its documented minimum max(n^2, 3n), or more when the real Schur
// factorization it performs (DGEES, Schur vectors, no ordering) prefers more.
// -1 on failure. W, WR, WI, U are scratch of the sizes SB03MD gets.
int sb03md_documented_workspace(int n, double *W, double *WR, double *WI, double *U) {
  const int need = n * n > 3 * n ? n * n : 3 * n;
  int sdim = 0, bwork = 0, info = 0;
  const int query = -1;
  double w = 0.0;
  dgees_("V", "N", select_none, &n, W, &n, &sdim, WR, WI, U, &n, &w, &query, &bwork, &info, 1, 1);
  const int preferred = info == 0 ? queried_length(w) : -1;
  if (preferred < 0) return -1;
  return preferred > need ? preferred : need;
}

}  // namespace

extern "C" {

bool sb03mdGateway(const double *T, const double *Q, int n, double *X) {
  if (n < 0 || T == nullptr || Q == nullptr || X == nullptr) return false;
  if (n == 0) return true;
  if (!tessaro::fits_product(n, n)) return false;
  // SB03MD's pivoting indexes out of range on NaN input (its 2 x 2 solver
  // swaps rows chosen by comparisons): non-finite equations are refused.
  if (!tessaro::all_finite(T, static_cast<long long>(n) * n) ||
      !tessaro::all_finite(Q, static_cast<long long>(n) * n))
    return false;
  const int nn = n * n, inc = 1;
  const size_t count = static_cast<size_t>(nn);
  double scale = 1.0, sep = 0.0, ferr = 0.0;
  const double minus_one = -1.0;

  Work<double> W, U, WR, WI;
  Work<int> iwork;
  if (!W.alloc(count) || !U.alloc(count) || !WR.alloc(n) || !WI.alloc(n) || !iwork.alloc(count))
    return false;

  // SB03MD solves A X A' - X = scale C (TRANA = 'T') for X in place of C;
  // with C = -Q that is X = T X T' + scale Q.
  auto load = [&] {
    dlacpy_("All", &n, &n, T, &n, W, &n, 1);
    dlacpy_("All", &n, &n, Q, &n, X, &n, 1);
    dscal_(&nn, &minus_one, X, &inc);
  };
  load();

  double wquery = 0.0;
  const int query = -1;
  int info = 0;
  sb03md_("D", "X", "N", "T", &n, W, &n, U, &n, X, &n, &scale, &sep, &ferr, WR, WI, iwork,
          &wquery, &query, &info, 1, 1, 1, 1);
  int ldwork = info == 0 ? queried_length(wquery) : -1;
  if (ldwork < 0) {
    // No usable answer to the query (SLICOT 5.0 rejects it as an invalid
    // LDWORK): size the workspace from the routine's documented needs.
    if (info != 0 && info != kSb03mdLdworkInfo) return false;
    ldwork = sb03md_documented_workspace(n, W, WR, WI, U);
    if (ldwork < 0) return false;
  }
  Work<double> dwork;
  if (!dwork.alloc(static_cast<size_t>(ldwork))) return false;

  load();
  scale = 1.0;
  sb03md_("D", "X", "N", "T", &n, W, &n, U, &n, X, &n, &scale, &sep, &ferr, WR, WI, iwork, dwork,
          &ldwork, &info, 1, 1, 1, 1);
  if (info != 0) return false;
  if (scale == 0.0 || !std::isfinite(scale)) return false;
  if (scale != 1.0) {
    const double inv = 1.0 / scale;
    dscal_(&nn, &inv, X, &inc);
  }
  return true;
}

}  // extern "C"
