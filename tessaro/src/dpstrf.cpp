// Pivoted Cholesky factorization of a symmetric positive semidefinite matrix,
// with the argument list and results of LAPACK's DPSTRF: P^T A P = L L^T (or
// U^T U), the rank, and the 1-based pivots. Blocked with the block size that
// ILAENV gives for DPOTRF; the operations follow the reference algorithm in
// the same order, so results agree with LAPACK's own to the last bit when both
// use the same BLAS. Nothing inside the library calls it; it is offered to C
// callers and to other packages.
#include <cmath>
#include <cstddef>

#include "fortran.h"
#include "tessaro.h"

extern "C" {
void dswap_(const int *n, double *x, const int *incx, double *y, const int *incy);
int ilaenv_(const int *ispec, const char *name, const char *opts, const int *n1, const int *n2,
            const int *n3, const int *n4, size_t, size_t);
}

namespace {

const int kOne = 1;
const double kPlus = 1.0;
const double kMinus = -1.0;

// Column-major element (i, j), both 1-based as in the reference algorithm.
struct Mat {
  double *a;
  int ld;
  double &operator()(int i, int j) const {
    return a[(i - 1) + static_cast<ptrdiff_t>(j - 1) * ld];
  }
  double *at(int i, int j) const { return &(*this)(i, j); }
};

// First location of the largest of x[0..n-1] ignoring NaNs (1-based); 1 when
// every value is NaN, as Fortran's MAXLOC does.
int maxloc(const double *x, int n) {
  int loc = 0;
  for (int i = 0; i < n; ++i)
    if (!std::isnan(x[i]) && (loc == 0 || x[i] > x[loc - 1])) loc = i + 1;
  return loc == 0 ? 1 : loc;
}

void swap_values(double &a, double &b) {
  const double t = a;
  a = b;
  b = t;
}

void swap_values(int &a, int &b) {
  const int t = a;
  a = b;
  b = t;
}

// One pivot step for column j (1-based) of the block starting at column k:
// updates the dot products, chooses the pivot, swaps. Returns false when the
// remaining diagonal is at or below dstop (or NaN): the rank is then j - 1.
bool pivot_step(bool upper, const Mat &A, int n, int j, int k, int *piv, double *work,
                double dstop, int &pvt, double &ajj) {
  for (int i = j; i <= n; ++i) {
    if (j > k) {
      const double v = upper ? A(j - 1, i) : A(i, j - 1);
      work[i - 1] += v * v;
    }
    work[n + i - 1] = A(i, i) - work[i - 1];
  }
  if (j > 1) {
    pvt = maxloc(work + n + j - 1, n - j + 1) + j - 1;
    ajj = work[n + pvt - 1];
    if (ajj <= dstop || std::isnan(ajj)) {
      A(j, j) = ajj;
      return false;
    }
  }
  if (j != pvt) {
    A(pvt, pvt) = A(j, j);
    int len = j - 1;
    if (upper) {
      dswap_(&len, A.at(1, j), &kOne, A.at(1, pvt), &kOne);
      if (pvt < n) {
        len = n - pvt;
        dswap_(&len, A.at(j, pvt + 1), &A.ld, A.at(pvt, pvt + 1), &A.ld);
      }
      len = pvt - j - 1;
      dswap_(&len, A.at(j, j + 1), &A.ld, A.at(j + 1, pvt), &kOne);
    } else {
      dswap_(&len, A.at(j, 1), &A.ld, A.at(pvt, 1), &A.ld);
      if (pvt < n) {
        len = n - pvt;
        dswap_(&len, A.at(pvt + 1, j), &kOne, A.at(pvt + 1, pvt), &kOne);
      }
      len = pvt - j - 1;
      dswap_(&len, A.at(j + 1, j), &kOne, A.at(pvt, j + 1), &A.ld);
    }
    swap_values(work[j - 1], work[pvt - 1]);
    swap_values(piv[j - 1], piv[pvt - 1]);
  }
  return true;
}

// Scales column (or row) j after its pivot, using the columns k..j-1 already
// computed in this block.
void finish_column(bool upper, const Mat &A, int n, int j, int k, double ajj) {
  ajj = std::sqrt(ajj);
  A(j, j) = ajj;
  if (j >= n) return;
  const int rows = n - j, cols = j - k;
  const double inv = kPlus / ajj;
  if (upper) {
    dgemv_("Trans", &cols, &rows, &kMinus, A.at(k, j + 1), &A.ld, A.at(k, j), &kOne, &kPlus,
           A.at(j, j + 1), &A.ld, 1);
    dscal_(&rows, &inv, A.at(j, j + 1), &A.ld);
  } else {
    dgemv_("No Trans", &rows, &cols, &kMinus, A.at(j + 1, k), &A.ld, A.at(j, k), &A.ld, &kPlus,
           A.at(j + 1, j), &kOne, 1);
    dscal_(&rows, &inv, A.at(j + 1, j), &kOne);
  }
}

}  // namespace

extern "C" void tessaro_dpstrf(const char *uplo, const int *n_, double *a, const int *lda,
                               int *piv, int *rank, const double *tol, double *work, int *info,
                               size_t uplo_len) {
  (void)uplo_len;  // only the first character is read
  *info = 0;
  const char u = uplo ? uplo[0] : ' ';
  const bool upper = u == 'U' || u == 'u';
  const int n = *n_;
  if (!upper && u != 'L' && u != 'l')
    *info = -1;
  else if (n < 0)
    *info = -2;
  else if (*lda < (n > 1 ? n : 1))
    *info = -4;
  if (*info != 0 || n == 0) return;

  const Mat A{a, *lda};
  for (int i = 1; i <= n; ++i) piv[i - 1] = i;

  // Largest diagonal element: the first pivot and the scale of the tolerance.
  int pvt = 1;
  double ajj = A(1, 1);
  for (int i = 2; i <= n; ++i)
    if (A(i, i) > ajj) {
      pvt = i;
      ajj = A(pvt, pvt);
    }
  if (ajj <= 0.0 || std::isnan(ajj)) {
    *rank = 0;
    *info = 1;
    return;
  }
  const double dstop = *tol < 0.0 ? n * dlamch_("Epsilon", 1) * ajj : *tol;

  const int ispec = 1, none = -1;
  const char opts[2] = {upper ? 'U' : 'L', '\0'};
  const int nb = ilaenv_(&ispec, "DPOTRF", opts, &n, &none, &none, &none, 6, 1);
  // Unblocked when one block covers the matrix: a single block from column 1.
  const int block = (nb <= 1 || nb >= n) ? n : nb;

  for (int k = 1; k <= n; k += block) {
    const int jb = block < n - k + 1 ? block : n - k + 1;
    for (int i = k; i <= n; ++i) work[i - 1] = 0.0;
    int j = k;
    for (; j <= k + jb - 1; ++j) {
      if (!pivot_step(upper, A, n, j, k, piv, work, dstop, pvt, ajj)) {
        *rank = j - 1;
        *info = 1;
        return;
      }
      finish_column(upper, A, n, j, k, ajj);
    }
    // Update the trailing matrix with the block just factored.
    if (k + jb <= n) {
      const int order = n - j + 1;
      if (upper)
        dsyrk_("Upper", "Trans", &order, &jb, &kMinus, A.at(k, j), &A.ld, &kPlus, A.at(j, j),
               &A.ld, 1, 1);
      else
        dsyrk_("Lower", "No Trans", &order, &jb, &kMinus, A.at(j, k), &A.ld, &kPlus, A.at(j, j),
               &A.ld, 1, 1);
    }
  }
  *rank = n;
}
