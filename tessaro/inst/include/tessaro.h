/* Tessaro: multivariate Gaussian time-series models.
 *
 * Public C interface of the tessaro library (the shared library of the R package
 * "tessaro"). All arrays are doubles in column-major order and belong to the
 * caller. A VARMA model of dimension r has A (r x r x p, A_1..A_p), B (r x r x q,
 * B_1..B_q) and the innovation covariance Sig (r x r):
 *   x(t) = A_1 x(t-1) + ... + A_p x(t-p) + e(t) + B_1 e(t-1) + ... + B_q e(t-q).
 * A may be null when p = 0 and B when q = 0.
 *
 * Results: functions return true on success, a scalar result (NaN on failure),
 * or a model record (null on failure). After a failure, tessaro_last_error()
 * gives the reason; the buffer is per thread.
 */
#ifndef TESSARO_H
#define TESSARO_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Random-number generator handle of the glimmet package. */
/* Declared once when both public headers are included (C99 forbids repeating a typedef). */
#ifndef GLIMMET_RNG_DECLARED
#define GLIMMET_RNG_DECLARED
typedef struct glimmet_rng glimmet_rng;
#endif

/* ---- error state ---- */
void clear_error(void);
void set_error(const char *msg);
bool fail_error(const char *msg);
const char *tessaro_last_error(void);

/* ---- spectral radius ---- */
double CompanionSpecrad(const double *C, int r, int k, double s);
double tessaro_specrad(const double *A, int r, int p);
double tessaro_ma_specrad(const double *B, int r, int q);

/* ---- factorization ---- */
bool psdFactor(const double *S, int n, double *L, unsigned char *flag);

/* Pivoted Cholesky factorization with the arguments and results of LAPACK's
 * DPSTRF, called as dpstrf_ is from C: every argument by pointer, 1-based
 * pivots, the hidden length of UPLO last. WORK holds 2*N doubles; a negative
 * TOL means N * eps * (largest diagonal element). INFO: 0 full rank, 1 rank
 * deficient (RANK < N), -i when argument i is invalid. */
void tessaro_dpstrf(const char *uplo, const int *n, double *a, const int *lda, int *piv,
                    int *rank, const double *tol, double *work, int *info, size_t uplo_len);

/* ---- psi weights and impulse responses ---- */
bool tessaro_psi(const double *A, const double *B, int p, int q, int r, int n, double *Psi);
bool tessaro_irf(const double *A, const double *B, const double *Sig, int p, int q, int r, int n,
                 double *Out);

/* ---- second moments ---- */
bool VYWFactorizeSolve(const double *A, const double *B, const double *Sig, int p, int q, int r,
                       double *S, double *C, double *G);
void FindC(const double *A, const double *B, const double *Sig, int p, int q, int r, double *C);
void FindG(const double *B, const double *C, int q, int r, double *G);
bool FindS(const double *A, const double *B, const double *Sig, int p, int q, int r, double *S,
           double *C, double *G);
bool LyapunovFactorizeSolve(const double *A, const double *B, const double *Sig, int p, int q,
                            int r, double *S, double *C, double *G);
bool sb03mdGateway(const double *T, const double *Q, int n, double *X);
bool tessaro_acvf(const double *A, const double *B, const double *Sig, int p, int q, int r,
                  double *S, int n);
bool tessaro_cov2sig(const double *A, const double *B, const double *Gamma0, int p, int q, int r,
                     double *Sig);
bool VYWInverse(const double *Ahat, const double *Bhat, const double *Ghat, int p, int q, int r,
                double *Sighat);

/* ---- sample statistics ---- */
bool tessaro_autocov(const char *layout, const char *type, int r, int n, const double *X, int K,
                     double *S);
bool tessaro_cov2corr(const double *S, int r, int K, double *R);

/* ---- VARMA simulation ---- */
/* Stacked layout: h consecutive times form a vector of r*h values, time i in
 * rows i*r .. i*r + r - 1; an rh x rh matrix is h x h blocks of r x r.
 * Building blocks of the stationary start-up law (S, C, G as FindS returns
 * them): SBuild writes the covariance of the stacked values (uplo "All": the
 * full matrix; otherwise the lower triangle only) and returns false, without a
 * message, when its work array cannot be allocated; CCBuild the covariance of
 * the stacked values with the stacked shocks; FindPsi the lower block-Toeplitz
 * psi-weight matrix for h = max(p, q); FindPsiHat Psi (I_h kron L), L L' = Sig. */
bool SBuild(const char *uplo, const double *S, const double *A, const double *G, int p, int q,
            int r, int h, double *SX);
void CCBuild(const double *A, const double *C, int p, int q, int r, int h, double *CC);
void FindPsi(const double *A, const double *B, double *Psi, int p, int q, int r);
bool FindPsiHat(const double *Psi, double *PsiHat, const double *Sig, int r, int h);

/* M replicates of n values of a VARMA(p, q) series of dimension r, in X
 * (r x n x M; time t of replicate m at (m n + t) r). mu: null or r x nmu, the
 * mean of time t is column min(t, nmu - 1). X0: null (stationary start) or
 * r x k0 x m0 initial values (m0 = 1 or M); then the start-up shocks are drawn
 * given them. E: null, or r x n x M for the shocks. */
bool tessaro_sim(const double *A, const double *B, const double *Sig, const double *mu, int nmu,
                 int p, int q, int r, int n, int M, const double *X0, int k0, int m0, double *X,
                 double *E, glimmet_rng *rng);

/* Shocks of times s0..h-1 of M replicates given the moving-average residuals
 * R (M blocks of (h - p) r values, times p..h-1) of a model with MA order q;
 * f = p - q, s0 = min(f, 0). Replicate m's shocks go to W + m ldW, time t at
 * column t - s0. */
bool drawConditionalStartupShocks(const double *B, const double *Sig, const double *R, int q,
                                  int r, int h, int p, int s0, int f, int M, double *W, int ldW,
                                  glimmet_rng *rng);
/* W_k = sum_{j=0..q-k} B_{k+j} Sig B_j' (B_0 = I) for k = 0..q, r x r x (q + 1). */
bool FindW(const double *B, const double *Sig, int q, int r, double *Wk);
/* The (r nb) x (r nb) block-Toeplitz covariance of nb stacked residuals. */
void WBuild(const double *Wk, int q, int r, int nb, double *CW);
/* Each of nb column blocks (m x r) of matrix becomes block * Sig. */
void postmultiplySigmaPrime(double *matrix, int ld, int m, int nb, const double *Sig, int r,
                            double *work);
/* True when Sig is positive definite. */
bool requirePositiveDefinite(const double *Sig, int r);

/* Simulation with distributed lags of nz input series: Cz (r x nz x sz) and
 * Z (nz x n x mz, mz = 1 or M). Always continues the k0 >= max(p, q, sz - 1)
 * given values X0 (r x k0 x m0). */
bool tessaro_simx(const double *A, const double *B, const double *Cz, const double *Sig,
                  const double *Z, int mz, int p, int q, int sz, int nz, int r, int n, int M,
                  const double *X0, int k0, int m0, double *X, double *E, glimmet_rng *rng);


/* ---- continuous time: matrix exponential and Ornstein-Uhlenbeck ---- */
/* (declarations of the OU family) */

/* Validates a list of real lags for a lag-covariance output of nlags blocks of
 * blocksize doubles. Records a message on failure; does not clear the buffer. */
bool acvfLags(const double *lags, int nlags, int blocksize, double *out);


/* ---- continuous time: Slepian process and gamma observation times ---- */
/* (declarations of the Slepian and gamma family) */


/* ---- test-model catalogue ---- */
bool tessaro_testcase(char *name, int *index, double rho, int *p, int *q, int *r, double *A,
                      double *B, double *Sig, glimmet_rng *rng);
bool tessaro_testcasex(int sz, int nz, int r, int n, double *Cz, double *Z);

#ifdef __cplusplus
}
#endif

#endif
