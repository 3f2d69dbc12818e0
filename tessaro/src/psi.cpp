// Psi weights of the moving-average representation of a VARMA model and the
// orthogonalised impulse responses.
#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "fortran.h"

using tessaro::Work;

namespace {

// (n + 1) r x r blocks must fit a signed 32-bit count (the output length and
// every block offset are formed in 32 bits).
bool lag_blocks_fit(int r, int n) {
  if (n == tessaro::kIntMax || !tessaro::fits_product(r, r)) return false;
  return tessaro::fits_product(r * r, n + 1);
}

}  // namespace

namespace {

// Out slices Psi_i become Psi_i L with L L' = Sig.
bool orthogonalise(const double *Sig, int r, int n, double *Out) {
  const int rr = r * r;
  Work<double> L, W;
  if (!L.alloc(rr)) return fail_error("allocation failed");
  unsigned char triangular = 0;
  if (!psdFactor(Sig, r, L, &triangular)) return false;
  if (!triangular && !W.alloc(rr)) return fail_error("allocation failed");

  // Every slice Psi_i becomes Psi_i L: in place with the triangular kernel
  // when L is the Cholesky factor, through a copy otherwise.
  const double zero = 0.0, one = 1.0;
  for (int i = 0; i <= n; ++i) {
    double *slice = Out + i * rr;
    if (triangular) {
      dtrmm_("Right", "Low", "NoT", "NonUnit", &r, &r, &one, L, &r, slice, &r, 1, 1, 1, 1);
    } else {
      dlacpy_("All", &r, &r, slice, &r, W, &r, 1);
      dgemm_("NoT", "NoT", &r, &r, &r, &one, W, &r, L, &r, &zero, slice, &r, 1, 1);
    }
  }
  return true;
}

}  // namespace

extern "C" {

bool tessaro_psi(const double *A, const double *B, int p, int q, int r, int n, double *Psi) {
  clear_error();
  if (p < 0 || q < 0 || n < 0 || r <= 0 || Psi == nullptr || (p > 0 && A == nullptr) ||
      (q > 0 && B == nullptr))
    return fail_error("invalid argument");
  if (!lag_blocks_fit(r, n)) return fail_error("problem size too large");

  const int rr = r * r;
  for (int i = 0; i < (n + 1) * rr; ++i) Psi[i] = 0.0;
  const double zero = 0.0, one = 1.0;
  dlaset_("All", &r, &r, &zero, &one, Psi, &r, 1);

  // Psi_i = B_i [i <= q] + sum_{j=1}^{min(i,p)} A_j Psi_{i-j}
  for (int i = 1; i <= n; ++i) {
    double *Pi = Psi + i * rr;
    if (i <= q) dlacpy_("All", &r, &r, B + (i - 1) * rr, &r, Pi, &r, 1);
    const int jmax = i < p ? i : p;
    for (int j = 1; j <= jmax; ++j)
      dgemm_("NoT", "NoT", &r, &r, &r, &one, A + (j - 1) * rr, &r, Psi + (i - j) * rr, &r, &one, Pi,
             &r, 1, 1);
  }
  return true;
}

bool tessaro_irf(const double *A, const double *B, const double *Sig, int p, int q, int r, int n,
                 double *Out) {
  clear_error();
  if (Sig == nullptr || Out == nullptr) return fail_error("invalid argument");
  if (!tessaro_psi(A, B, p, q, r, n, Out)) return false;
  return tessaro::with_psd_assertion_held([&] { return orthogonalise(Sig, r, n, Out); });
}

}  // extern "C"
