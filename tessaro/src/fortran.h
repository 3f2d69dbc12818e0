// Fortran interfaces of the BLAS, LAPACK and SLICOT routines the library calls.
// Every CHARACTER argument carries a hidden length argument (size_t, always 1 here:
// the routines read only the first character of an option word).
#ifndef TESSARO_FORTRAN_H
#define TESSARO_FORTRAN_H

#include <cstddef>

extern "C" {

// BLAS
void dgemm_(const char *transa, const char *transb, const int *m, const int *n, const int *k,
            const double *alpha, const double *a, const int *lda, const double *b, const int *ldb,
            const double *beta, double *c, const int *ldc, size_t, size_t);
// y is both input and output: forecast.cpp passes beta = 1 to add onto it, so y must hold valid
// numbers first. m and n describe a as stored, so "T" swaps the lengths needed for x and y.
void dgemv_(const char *trans, const int *m, const int *n, const double *alpha, const double *a,
            const int *lda, const double *x, const int *incx, const double *beta, double *y,
            const int *incy, size_t);
void dger_(const int *m, const int *n, const double *alpha, const double *x, const int *incx,
           const double *y, const int *incy, double *a, const int *lda);
// Only the uplo triangle of c is written; a caller that needs the full symmetric matrix must
// mirror it.
void dsyrk_(const char *uplo, const char *trans, const int *n, const int *k, const double *alpha,
            const double *a, const int *lda, const double *beta, double *c, const int *ldc, size_t,
            size_t);
// Reads only the uplo triangle of a, whose order is m for side "L" and n for side "R".
void dsymm_(const char *side, const char *uplo, const int *m, const int *n, const double *alpha,
            const double *a, const int *lda, const double *b, const int *ldb, const double *beta,
            double *c, const int *ldc, size_t, size_t);
void dtrmm_(const char *side, const char *uplo, const char *transa, const char *diag, const int *m,
            const int *n, const double *alpha, const double *a, const int *lda, double *b,
            const int *ldb, size_t, size_t, size_t, size_t);
// The solution replaces b. A zero on the diagonal of a is not detected and shows up as nonfinite
// values.
void dtrsm_(const char *side, const char *uplo, const char *transa, const char *diag, const int *m,
            const int *n, const double *alpha, const double *a, const int *lda, double *b,
            const int *ldb, size_t, size_t, size_t, size_t);
void dtrsv_(const char *uplo, const char *trans, const char *diag, const int *n, const double *a,
            const int *lda, double *x, const int *incx, size_t, size_t, size_t);
// Band storage puts the diagonal of a lower triangle in row 0, so 0-based entry (i, j) sits at a[i
// - j + j * lda]: with k = 2 and lda = 3, entry (4, 3) is a[10].
void dtbsv_(const char *uplo, const char *trans, const char *diag, const int *n, const int *k,
            const double *a, const int *lda, double *x, const int *incx, size_t, size_t, size_t);
void dcopy_(const int *n, const double *x, const int *incx, double *y, const int *incy);
void dscal_(const int *n, const double *alpha, double *x, const int *incx);
void daxpy_(const int *n, const double *alpha, const double *x, const int *incx, double *y,
            const int *incy);
// The result counts from 1, and is 0 when n < 1: for {1, -5, 3} it is 2, which is x[1] in C.
int idamax_(const int *n, const double *x, const int *incx);

// LAPACK
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, size_t);
void dpbtrf_(const char *uplo, const int *n, const int *kd, double *ab, const int *ldab, int *info,
             size_t);
// Unlike dtbsv_, tests for a zero diagonal first and reports it as info > 0, leaving b unsolved.
void dtbtrs_(const char *uplo, const char *trans, const char *diag, const int *n, const int *kd,
             const int *nrhs, const double *ab, const int *ldab, double *b, const int *ldb,
             int *info, size_t, size_t, size_t);
// piv counts from 1, and work needs 2 * n values. A semidefinite matrix ends with info > 0, so
// that alone is no failure: rank tells how many columns of the factor are valid.
void dpstrf_(const char *uplo, const int *n, double *a, const int *lda, int *piv, int *rank,
             const double *tol, double *work, int *info, size_t);
// ipiv records successive row swaps, counted from 1, not a permutation. dgetrs_ needs both a and
// ipiv as left here.
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgetrs_(const char *trans, const int *n, const int *nrhs, const double *a, const int *lda,
             const int *ipiv, double *b, const int *ldb, int *info, size_t);
// a is the factor from dgetrf_, but anorm is the norm of the matrix before factoring, so it must
// be taken before dgetrf_ overwrites it.
void dgecon_(const char *norm, const int *n, const double *a, const int *lda, const double *anorm,
             double *rcond, double *work, int *iwork, int *info, size_t);
// Destroys a. A complex pair takes two consecutive places in wr and wi, positive imaginary part
// first.
void dgeev_(const char *jobvl, const char *jobvr, const int *n, double *a, const int *lda,
            double *wr, double *wi, double *vl, const int *ldvl, double *vr, const int *ldvr,
            double *work, const int *lwork, int *info, size_t, size_t);
void dgees_(const char *jobvs, const char *sort, int (*select)(const double *, const double *),
            const int *n, double *a, const int *lda, int *sdim, double *wr, double *wi,
            double *vs, const int *ldvs, double *work, const int *lwork, int *bwork, int *info,
            size_t, size_t);
void dlacpy_(const char *uplo, const int *m, const int *n, const double *a, const int *lda,
             double *b, const int *ldb, size_t);
// alpha fills the off-diagonal entries and beta the diagonal: 0 and 1 give the identity.
void dlaset_(const char *uplo, const int *m, const int *n, const double *alpha, const double *beta,
             double *a, const int *lda, size_t);
double dlamch_(const char *cmach, size_t);

// SLICOT
void sb03md_(const char *dico, const char *job, const char *fact, const char *trana, const int *n,
             double *a, const int *lda, double *u, const int *ldu, double *c, const int *ldc,
             double *scale, double *sep, double *ferr, double *wr, double *wi, int *iwork,
             double *dwork, const int *ldwork, int *info, size_t, size_t, size_t, size_t);
// The exponential of a * delta replaces a. iwarn reports doubtful accuracy separately from info,
// so both need checking.
void mb05od_(const char *balanc, const int *n, const int *ndiag, const double *delta, double *a,
             const int *lda, int *mdig, int *idig, int *iwork, double *dwork, const int *ldwork,
             int *iwarn, int *info, size_t);
}

#endif
