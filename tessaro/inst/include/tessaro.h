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
/* Gamma_0..Gamma_n of the stationary model into S (r x r x (n + 1)). */
bool tessaro_acvf(const double *A, const double *B, const double *Sig, int p, int q, int r,
                  double *S, int n);
bool tessaro_cov2sig(const double *A, const double *B, const double *Gamma0, int p, int q, int r,
                     double *Sig);
bool VYWInverse(const double *Ahat, const double *Bhat, const double *Ghat, int p, int q, int r,
                double *Sighat);

/* ---- partial autocorrelations ---- */
/* Partial autocorrelation matrices of lags 1..K from the autocovariances
 * Gamma_0..Gamma_K in S (r x r x (K + 1), Gamma_k = E[x_t x_{t-k}']), by the
 * multivariate Durbin-Levinson recursion of Whittle: P (r x r x K) gets
 * Phi_11, ..., Phi_KK, where Phi_kk is the last coefficient matrix of the
 * order-k forward Yule-Walker autoregression
 *   x_t = Phi_k1 x_{t-1} + ... + Phi_kk x_{t-k} + u_t
 * (the partial autocorrelations of stats::pacf in R; the usual partial
 * autocorrelations for r = 1). V: null, or r x r x (K + 1) for the
 * covariances of the forward prediction errors u_t of orders 0..K. Fails
 * with "nonfinite covariance", or with "prediction error covariance of order
 * k is singular" when a forward or backward error covariance of an order
 * below K is singular to working precision. */
bool tessaro_pacf(const double *S, int r, int K, double *P, double *V);

/* ---- forecast-error variance decomposition ---- */
/* Orthogonalised impulse responses Theta_s = Psi_s F (s = 0..n) of a VARMA
 * model, with F F' = Sig, and the forecast-error variance decomposition they
 * give. order: null, or a permutation of 0..r-1; then F is the Cholesky
 * factor of Sig with its series taken in that order (series order[0] first,
 * Sig positive definite), put back in the series' own order, so that the
 * shock of series j (column j of F) moves only series j and those after it
 * in the ordering at once. With a null order F is psdFactor's factor, as in
 * tessaro_irf. Theta: null or r x r x (n + 1), the responses (entry (i, j)
 * of block s: series i, s steps after a unit shock j), summed over
 * 0..s when cumulative is true. Share: null or r x r x (n + 1); entry
 * (i, j) of block s is the share of shock j in the forecast-error variance of
 * series i at horizon s + 1:
 *   sum_{u <= s} Theta_u(i, j)^2 / sum_{u <= s} sum_l Theta_u(i, l)^2.
 * At least one of Theta and Share must be given. */
bool tessaro_fevd(const double *A, const double *B, const double *Sig, int p, int q, int r, int n,
                  const int *order, bool cumulative, double *Theta, double *Share);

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
 * given them (for a stationary model with k0 > max(p, q), only the shocks of
 * times p - max(p, q)..p - 1 are drawn, one vector per replicate, and the
 * later ones follow from the values; cost linear in k0; fails with "cannot
 * condition on X0: the MA part is not invertible" when that recursion, with
 * an MA part that is not invertible, could lose more than eight digits, MA
 * radius^(k0 - p) > 1e4). E: null, or r x n x M
 * for the shocks. Sig must be finite and symmetric ("Sig must be finite", "Sig
 * is not symmetric"), mu and X0 finite ("mu must be finite", "X0 must be
 * finite"); a nonstationary model whose values overflow fails with "values
 * overflow from time t on (explosive model)", t counted from 1. */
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
 * given values X0 (r x k0 x m0). Sig and X0 are checked as by tessaro_sim,
 * and so is the overflow of an explosive model. */
bool tessaro_simx(const double *A, const double *B, const double *Cz, const double *Sig,
                  const double *Z, int mz, int p, int q, int sz, int nz, int r, int n, int M,
                  const double *X0, int k0, int m0, double *X, double *E, glimmet_rng *rng);


/* ---- continuous time: matrix exponential and Ornstein-Uhlenbeck ---- */

/* Accuracy report of SLICOT's MB05OD: mdig and idig are the accurate decimal
 * digits in the 1-norm of the exponential (idig at the 95% level); iwarn is 1
 * when mdig is 0, 2 when idig is 0, 3 when a requested balancing was dropped,
 * 0 otherwise. */
typedef struct mb05odInfo {
  int mdig;
  int idig;
  int iwarn;
} mb05odInfo;

/* expA = exp(delta * A) for an n x n A (n >= 0); expA may be A itself and is
 * written only on success. balance selects MB05OD's scaling balance. info may
 * be null; it is all zeros after a failure found before MB05OD runs. A warning
 * in info->iwarn is not a failure. */
bool mb05odExponential(const double *A, double delta, int n, double *expA, bool balance,
                       mb05odInfo *info);
/* mb05odExponential with balancing. */
bool mb05odGateway(const double *A, double delta, int n, double *expA, mb05odInfo *info);

/* Stationary Ornstein-Uhlenbeck process dX = -A (X - mu) dt + dW of dimension
 * n with stationary covariance cov: either A = diag(1 / tau) (persistence
 * times) or a full drift matrix A whose eigenvalues have positive real parts.
 * Only the lower triangle of cov is read; mu may be null (mean zero). A record
 * copies what it needs and is released with tessaro_ou_free (null ignored).
 * An exactly diagonal drift gives the same record as its persistence times. */
typedef struct tessaro_ou tessaro_ou;
tessaro_ou *tessaro_ou_create(const double *tau, const double *cov, const double *mu, int n);
tessaro_ou *tessaro_ou_create_drift(const double *drift, const double *cov, const double *mu,
                                    int n);
void tessaro_ou_free(tessaro_ou *model);

/* out (n x n x nlags): block k = Cov(X(t + lags[k]), X(t)); a negative lag
 * gives the transpose of the block of its absolute value. */
bool tessaro_ou_acvf(const tessaro_ou *model, const double *lags, int nlags, double *out);
/* Largest eigenvalue modulus of the transition exp(-A gap), gap > 0; NaN on
 * failure. */
double tessaro_ou_specrad(const tessaro_ou *model, double gap);
/* m paths at the nt strictly increasing times t into out (n x nt x m): the
 * first observation from the stationary law, each later one from the exact
 * transition over its gap. */
bool tessaro_ou_sim(const tessaro_ou *model, const double *t, int nt, int m, double *out,
                    glimmet_rng *rng);

/* Validates a list of real lags for a lag-covariance output of nlags blocks of
 * blocksize doubles. Records a message on failure; does not clear the buffer. */
bool acvfLags(const double *lags, int nlags, int blocksize, double *out);


/* ---- continuous time: Slepian process and gamma observation times ---- */

/* Slepian process of dimension n:
 *   X(t) = mu + (W(t) - W(t-1)) + B (W(t-1) - W(t-2)),
 * W a Brownian motion whose increments have covariance Sig per unit time. At
 * integer times it is the MA(1) series x_k = e_k + B e_{k-1}; its lag
 * covariance interpolates linearly between integer lags and vanishes from
 * lag 2 on. The model is given by B, the marginal covariance
 * S = Sig + B Sig B' and the mean. */
typedef struct tessaro_slepian tessaro_slepian;

/* B and cov (S, lower triangle read) are n x n; mu has n values or is null
 * (mean zero). Null on failure. Release with tessaro_slepian_free. */
tessaro_slepian *tessaro_slepian_create(const double *B, const double *cov, const double *mu,
                                        int n);
void tessaro_slepian_free(tessaro_slepian *model);

/* Block k of out (n x n x nlags) = Cov(X(t + lags[k]), X(t)). */
bool tessaro_slepian_acvf(const tessaro_slepian *model, const double *lags, int nlags,
                          double *out);

/* m paths at the nt strictly increasing times t: out is n x nt x m. */
bool tessaro_slepian_sim(const tessaro_slepian *model, const double *t, int nt, int m,
                         double *out, glimmet_rng *rng);

/* count observation times: 0 and cumulative gamma gaps of the given shape and
 * mean (scale mean_gap / shape). An infinite shape gives the regular grid
 * 0, mean_gap, 2 mean_gap, ... and needs no generator; so does count = 1. */
bool tessaro_gamma_times(int count, double shape, double mean_gap, double *out,
                         glimmet_rng *rng);

/* Function types of the Slepian and gamma family, for R_GetCCallable. */
typedef tessaro_slepian *(*tessaro_slepian_create_fn)(const double *, const double *,
                                                      const double *, int);
typedef void (*tessaro_slepian_free_fn)(tessaro_slepian *);
typedef bool (*tessaro_slepian_acvf_fn)(const tessaro_slepian *, const double *, int, double *);
typedef bool (*tessaro_slepian_sim_fn)(const tessaro_slepian *, const double *, int, int,
                                       double *, glimmet_rng *);
typedef bool (*tessaro_gamma_times_fn)(int, double, double, double *, glimmet_rng *);


/* ---- forecasts ---- */
/* The next H values of a VARMA model after the n >= max(p, 1) centred values
 * Y (r x n): their conditional mean (r x H), the covariances of the forecast
 * errors (cov: null or r x r x H, block k for horizon k + 1) and their joint
 * covariance (joint: null or rH x rH, time-major). A stationary model is
 * conditioned exactly on all n values; any other on the moving-average
 * residuals of the values from time p on (the first p values are taken as
 * given and the shocks before them as unknown). Time and memory are linear
 * in n. The shocks implied by the values follow the MA recursion, which
 * magnifies rounding errors when the MA part is not invertible: fails with
 * "forecast is not representable: the MA part is not invertible" when that
 * could cost more than eight digits (MA radius^(n - p) > 1e4). */
bool tessaro_forecast(const double *A, const double *B, const double *Sig, int p, int q, int r,
                      const double *Y, int n, int H, double *mean, double *cov, double *joint);

/* M continuations of H values after the n >= max(p, q, 1) centred values Y
 * (r x n), drawn from their law given Y (conditioned as tessaro_forecast
 * does): X is H x r x M, time down the rows; E (null, or r x H x M) gets the
 * new shocks. The random numbers are drawn in the order of tessaro_sim
 * continuing the same values from their first time, so for n > max(p, q)
 * the result equals the last H values of that simulation up to rounding.
 * Fails with "cannot condition on X0: the MA part is not invertible" where
 * tessaro_forecast fails so. */
bool tessaro_continue(const double *A, const double *B, const double *Sig, int p, int q, int r,
                      const double *Y, int n, int H, int M, double *X, double *E,
                      glimmet_rng *rng);

/* The exact Gaussian log-likelihood of the centred data Y (r x n; NaN marks
 * a missing value: the likelihood is that of the observed values) under a
 * stationary VARMA model, into *loglik; the standardised one-step
 * innovations L_t^-1 (y_t - E[y_t | past]) (F_t = L_t L_t' the one-step
 * covariance of the observed components) into innov (r x n, NaN where
 * missing) unless it is null. Time linear in n: for complete data without
 * innovations, the banded factor of the covariance of the AR residuals
 * (whose rows settle to a repeating block in the middle of long data);
 * otherwise the Kalman filter from the stationary state. Fails with
 * "nonstationary model", or "the one-step covariance is singular" (a
 * singular Sig). */
bool tessaro_loglik(const double *A, const double *B, const double *Sig, int p, int q, int r,
                    const double *Y, int n, double *loglik, double *innov);

/* ---- series from given shocks, and the shocks of given data ---- */
/* M replicates of x_t = sum_i A_i x_{t-i} + e_t + sum_j B_j e_{t-j} into X
 * (r x n x M): the first k0 >= p values from X0 (r x k0 x m0, m0 = 1 or M),
 * the shocks of every time from E (r x n x me, me = 1 or M; shocks before
 * time 0 are zero). Fails with "values overflow from time t on (explosive
 * model)" when a value is no longer finite. */
bool tessaro_filter(const double *A, const double *B, int p, int q, int r, int n, int M,
                    const double *X0, int k0, int m0, const double *E, int me, double *X);
/* The conditional means of the shocks e_0..e_{n-1} given the n >= max(p, 1)
 * centred values Y (r x n), into E (r x n), conditioned as tessaro_forecast
 * does. From time max(p, q) on they satisfy the model's recursion with Y to
 * rounding. Fails with "residuals are not representable: the MA part is not
 * invertible" where tessaro_forecast fails so. */
bool tessaro_residuals(const double *A, const double *B, const double *Sig, int p, int q, int r,
                       const double *Y, int n, double *E);

/* ---- spectral density and irregularly observed data ---- */
/* Spectral density matrices of a stationary VARMA model at the nfreq angular
 * frequencies freq (radians per time step, any finite values):
 *   f(w) = (1 / 2 pi) A(z)^-1 B(z) Sig B(z)^* A(z)^-*,  z = e^{-i w},
 * A(z) = I - A_1 z - ... - A_p z^p, B(z) = I + B_1 z + ... + B_q z^q, so that
 * f(w) = (1 / 2 pi) sum_k Gamma_k e^{-i k w} and the integral of f over
 * (-pi, pi] is Gamma_0. Only the lower triangle of Sig is read. F holds
 * 2 r^2 nfreq doubles: block k (r x r, column-major) is f(freq[k]), each
 * entry as its real and imaginary part in turn (the layout of R's complex
 * arrays and of C99 double complex). Fails with "nonstationary model",
 * "frequencies must be finite", "nonfinite coefficient" (B), "Sig must be
 * finite", or "spectral density is not representable". */
bool tessaro_spectrum(const double *A, const double *B, const double *Sig, int p, int q, int r,
                      const double *freq, int nfreq, double *F);

/* Sample autocovariances of r series observed at the n non-decreasing times t
 * (X: r x n, column a observed at t[a]), in K + 1 bins of the time
 * differences of pairs of observations. Each series is centred on its mean.
 * Bin k holds the ordered pairs (a, b) with floor((t_a - t_b) / width + 1/2)
 * = k: bin 0 the pairs within width / 2 of each other (both orders, and each
 * observation with itself), bin k >= 1 those with t_a - t_b in
 * [(k - 1/2) width, (k + 1/2) width). S (r x r x (K + 1)): block k, entry
 * (i, j) is the average over the pairs of bin k of (x_{a,i} - mean_i)
 * (x_{b,j} - mean_j), NaN for a bin without pairs; count (K + 1 doubles): the
 * number of pairs in each bin. Fails with "bin width must be positive and
 * finite" or "times must be finite and non-decreasing". */
bool tessaro_binned_autocov(const double *t, const double *X, int r, int n, double width, int K,
                            double *S, double *count);

/* ---- test-model catalogue ---- */
bool tessaro_testcase(char *name, int *index, double rho, int *p, int *q, int *r, double *A,
                      double *B, double *Sig, glimmet_rng *rng);
bool tessaro_testcasex(int sz, int nz, int r, int n, double *Cz, double *Z);

/* ---- the same functions for other R packages ----
 * A package that declares "LinkingTo: tessaro" (and "Imports: tessaro") includes
 * this header and obtains each function from R's registry of C-callable
 * routines, under its own name, once (for instance when its library is loaded):
 *
 *   #include <R_ext/Rdynload.h>
 *   #include <tessaro.h>
 *   static tessaro_acvf_fn acvf;
 *   void R_init_mypkg(DllInfo *dll) {
 *     acvf = (tessaro_acvf_fn) R_GetCCallable("tessaro", "tessaro_acvf");
 *   }
 *
 * Every function declared above is registered; the types below give their
 * signatures. */
typedef void (*clear_error_fn)(void);
typedef void (*set_error_fn)(const char *);
typedef bool (*fail_error_fn)(const char *);
typedef const char *(*tessaro_last_error_fn)(void);
typedef double (*CompanionSpecrad_fn)(const double *, int, int, double);
typedef double (*tessaro_specrad_fn)(const double *, int, int);
typedef double (*tessaro_ma_specrad_fn)(const double *, int, int);
typedef bool (*psdFactor_fn)(const double *, int, double *, unsigned char *);
typedef void (*tessaro_dpstrf_fn)(const char *, const int *, double *, const int *, int *, int *,
                                  const double *, double *, int *, size_t);
typedef bool (*tessaro_psi_fn)(const double *, const double *, int, int, int, int, double *);
typedef bool (*tessaro_irf_fn)(const double *, const double *, const double *, int, int, int,
                               int, double *);
typedef bool (*VYWFactorizeSolve_fn)(const double *, const double *, const double *, int, int,
                                     int, double *, double *, double *);
typedef void (*FindC_fn)(const double *, const double *, const double *, int, int, int,
                         double *);
typedef void (*FindG_fn)(const double *, const double *, int, int, double *);
typedef bool (*FindS_fn)(const double *, const double *, const double *, int, int, int, double *,
                         double *, double *);
typedef bool (*LyapunovFactorizeSolve_fn)(const double *, const double *, const double *, int,
                                          int, int, double *, double *, double *);
typedef bool (*sb03mdGateway_fn)(const double *, const double *, int, double *);
typedef bool (*tessaro_acvf_fn)(const double *, const double *, const double *, int, int, int,
                                double *, int);
typedef bool (*tessaro_cov2sig_fn)(const double *, const double *, const double *, int, int, int,
                                   double *);
typedef bool (*VYWInverse_fn)(const double *, const double *, const double *, int, int, int,
                              double *);
typedef bool (*tessaro_autocov_fn)(const char *, const char *, int, int, const double *, int,
                                   double *);
typedef bool (*tessaro_cov2corr_fn)(const double *, int, int, double *);
typedef bool (*tessaro_pacf_fn)(const double *, int, int, double *, double *);
typedef bool (*tessaro_fevd_fn)(const double *, const double *, const double *, int, int, int,
                                int, const int *, bool, double *, double *);
typedef bool (*acvfLags_fn)(const double *, int, int, double *);
typedef bool (*tessaro_testcase_fn)(char *, int *, double, int *, int *, int *, double *,
                                    double *, double *, glimmet_rng *);
typedef bool (*tessaro_testcasex_fn)(int, int, int, int, double *, double *);
typedef bool (*tessaro_loglik_fn)(const double *, const double *, const double *, int, int, int,
                                  const double *, int, double *, double *);
typedef bool (*tessaro_continue_fn)(const double *, const double *, const double *, int, int, int,
                                    const double *, int, int, int, double *, double *,
                                    glimmet_rng *);
typedef bool (*tessaro_filter_fn)(const double *, const double *, int, int, int, int, int,
                                  const double *, int, int, const double *, int, double *);
typedef bool (*tessaro_residuals_fn)(const double *, const double *, const double *, int, int,
                                     int, const double *, int, double *);
typedef bool (*tessaro_forecast_fn)(const double *, const double *, const double *, int, int, int,
                                    const double *, int, int, double *, double *, double *);
typedef bool (*mb05odExponential_fn)(const double *, double, int, double *, bool, mb05odInfo *);
typedef bool (*mb05odGateway_fn)(const double *, double, int, double *, mb05odInfo *);
typedef tessaro_ou *(*tessaro_ou_create_fn)(const double *, const double *, const double *, int);
typedef tessaro_ou *(*tessaro_ou_create_drift_fn)(const double *, const double *, const double *,
                                                  int);
typedef void (*tessaro_ou_free_fn)(tessaro_ou *);
typedef bool (*tessaro_ou_acvf_fn)(const tessaro_ou *, const double *, int, double *);
typedef double (*tessaro_ou_specrad_fn)(const tessaro_ou *, double);
typedef bool (*tessaro_ou_sim_fn)(const tessaro_ou *, const double *, int, int, double *,
                                  glimmet_rng *);
typedef bool (*SBuild_fn)(const char *, const double *, const double *, const double *, int, int,
                          int, int, double *);
typedef void (*CCBuild_fn)(const double *, const double *, int, int, int, int, double *);
typedef void (*FindPsi_fn)(const double *, const double *, double *, int, int, int);
typedef bool (*FindPsiHat_fn)(const double *, double *, const double *, int, int);
typedef bool (*tessaro_sim_fn)(const double *, const double *, const double *, const double *,
                               int, int, int, int, int, int, const double *, int, int, double *,
                               double *, glimmet_rng *);
typedef bool (*drawConditionalStartupShocks_fn)(const double *, const double *, const double *,
                                                int, int, int, int, int, int, int, double *, int,
                                                glimmet_rng *);
typedef bool (*FindW_fn)(const double *, const double *, int, int, double *);
typedef void (*WBuild_fn)(const double *, int, int, int, double *);
typedef void (*postmultiplySigmaPrime_fn)(double *, int, int, int, const double *, int,
                                          double *);
typedef bool (*requirePositiveDefinite_fn)(const double *, int);
typedef bool (*tessaro_simx_fn)(const double *, const double *, const double *, const double *,
                                const double *, int, int, int, int, int, int, int, int,
                                const double *, int, int, double *, double *, glimmet_rng *);
typedef bool (*tessaro_spectrum_fn)(const double *, const double *, const double *, int, int, int,
                                    const double *, int, double *);
typedef bool (*tessaro_binned_autocov_fn)(const double *, const double *, int, int, double, int,
                                          double *, double *);

#ifdef __cplusplus
}
#endif

#endif
