// Matrix exponential exp(delta * A) through SLICOT's MB05OD (diagonal Pade
// approximation with scaling and squaring). MB05OD works in place, so it gets a
// copy of A; argument errors inside it reach us only through INFO, since the
// library's own XERBLA (slicot.cpp) does nothing.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "tessaro.h"

using tessaro::Work;

extern "C" {

bool mb05odExponential(const double *A, double delta, int n, double *expA, bool balance,
                       mb05odInfo *info) {
  const int ndiag = 9;  // degree of the diagonal Pade approximant
  const int lda = n > 1 ? n : 1;
  const char *balanc = balance ? "S" : "N";
  int mb_info = 0, mdig = 0, idig = 0, iwarn = 0;

  clear_error();
  if (info) *info = mb05odInfo{0, 0, 0};

  if (!std::isfinite(delta) || n < 0 || (n > 0 && !tessaro::fits_product(n, n)) ||
      (n > 0 && (A == nullptr || expA == nullptr)))
    return fail_error("invalid matrix exponential dimensions or input");

  int64_t ldwork64 = 1;
  if (n > 1) {
    ldwork64 = static_cast<int64_t>(n) * (2 * static_cast<int64_t>(n) + ndiag + 1) + ndiag;
    if (ldwork64 > tessaro::kIntMax) return fail_error("matrix exponential workspace too large");
  }
  const int ldwork = static_cast<int>(ldwork64);
  const int nn = n * n;

  for (int i = 0; i < nn; ++i)
    if (!std::isfinite(A[i]) || !std::isfinite(A[i] * delta))
      return fail_error("matrix exponential input and delta*A must be finite");

  Work<double> a, dwork;
  Work<int> iwork;
  if (!a.alloc(static_cast<size_t>(nn)) || !iwork.alloc(static_cast<size_t>(lda)) ||
      !dwork.alloc(static_cast<size_t>(ldwork)))
    return fail_error("allocation failed");

  const int inc = 1;
  if (n > 0) dcopy_(&nn, A, &inc, a, &inc);

  mb05od_(balanc, &n, &ndiag, &delta, a, &lda, &mdig, &idig, iwork, dwork, &ldwork, &iwarn,
          &mb_info, 1);

  if (info) *info = mb05odInfo{mdig, idig, iwarn};
  if (mb_info != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "SLICOT MB05OD failed (INFO=%d)", mb_info);
    return fail_error(text);
  }
  for (int i = 0; i < nn; ++i)
    if (!std::isfinite(a[i])) return fail_error("matrix exponential output is not finite");

  if (n > 0) dcopy_(&nn, a, &inc, expA, &inc);
  return true;
}

bool mb05odGateway(const double *A, double delta, int n, double *expA, mb05odInfo *info) {
  return mb05odExponential(A, delta, n, expA, true, info);
}

}  // extern "C"
