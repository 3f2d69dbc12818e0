#' Theoretical autocovariances of a VARMA model
#'
#' The autocovariance matrices \eqn{\Gamma_k = E[x_t x_{t-k}^T]} of a
#' stationary [varma()] model for lags \eqn{k = 0, \dots,} `lag.max`. They are
#' computed exactly (no truncated sums): \eqn{\Gamma_0, \dots, \Gamma_p} from a
#' linear system (the vector Yule-Walker equations, or a discrete Lyapunov
#' equation of the state-space form for larger models), and higher lags from
#' the Yule-Walker recursion.
#'
#' `acvf()` is generic: the continuous-time models have methods of their own
#' that take real lags.
#'
#' @param model a stationary [varma()] model.
#' @param lag.max the largest lag, a non-negative whole number.
#' @param ... arguments of the methods.
#' @return An `r x r x (lag.max + 1)` array; slice `k + 1` is \eqn{\Gamma_k},
#'   whose entry `(i, j)` is the covariance of series `i` at time `t + k` with
#'   series `j` at time `t`.
#' @seealso [sample_acvf()] for the sample counterpart, [cov2corr()] for
#'   autocorrelations, [innovation_cov()] for the inverse problem.
#' @examples
#' m <- varma(A = 0.5, Sig = 1)
#' drop(acvf(m, 3))  # 4/3, 2/3, 1/3, 1/6
#' m2 <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), B = diag(0.2, 2), Sig = diag(2))
#' acvf(m2, lag.max = 2)
#' @export
acvf <- function(model, ...) UseMethod("acvf")

#' @rdname acvf
#' @export
acvf.varma <- function(model, lag.max = 10, ...) {
  check_model(model)
  lag.max <- as_count(lag.max, "lag.max")
  .Call(tessaro_acvf_R, model$A, model$B, model$Sig, lag.max)
}

#' Psi weights of a VARMA model
#'
#' The coefficient matrices \eqn{\Psi_0 = I, \Psi_1, \dots, \Psi_n} of the
#' moving-average representation \eqn{x_t = \sum_i \Psi_i e_{t-i}}, from the
#' recursion \eqn{\Psi_i = B_i + \sum_{j=1}^{\min(i,p)} A_j \Psi_{i-j}}
#' (\eqn{B_i = 0} for \eqn{i > q}). The model need not be stationary; its
#' innovation covariance is not used.
#'
#' @param model a [varma()] model.
#' @param n the largest index, a non-negative whole number.
#' @return An `r x r x (n + 1)` array; slice `i + 1` is \eqn{\Psi_i}.
#' @seealso [irf()]
#' @examples
#' drop(psi_weights(varma(A = 0.5, B = 0.4, Sig = 1), 3))  # 1, 0.9, 0.45, 0.225
#' @export
psi_weights <- function(model, n = 10) {
  check_model(model)
  n <- as_count(n, "n")
  .Call(tessaro_psi_R, model$A, model$B, model$Sig, n)
}

#' Orthogonalised impulse responses of a VARMA model
#'
#' The responses \eqn{\Psi_i L} of the series to orthogonal unit shocks, where
#' \eqn{L L^T} is the innovation covariance: \eqn{L} is its lower Cholesky
#' factor, or a pivoted (not triangular) factor when the covariance is singular.
#' Column `j` of slice `i + 1` is the response at horizon `i` to a unit shock
#' in the `j`-th orthogonal innovation.
#'
#' @inheritParams psi_weights
#' @return An `r x r x (n + 1)` array; slice `i + 1` is \eqn{\Psi_i L}.
#' @seealso [psi_weights()]
#' @examples
#' m <- varma(A = matrix(c(0.5, 0.2, 0, 0.4), 2), Sig = matrix(c(4, 2, 2, 3), 2))
#' irf(m, 2)
#' @export
irf <- function(model, n = 10) {
  check_model(model)
  n <- as_count(n, "n")
  .Call(tessaro_irf_R, model$A, model$B, model$Sig, n)
}

#' Innovation covariance for a prescribed marginal covariance
#'
#' Finds the innovation covariance \eqn{\Sigma} with which a VARMA model with
#' the AR and MA coefficients of `model` has the marginal (lag-0) covariance
#' `Gamma0`. The innovation covariance stored in `model` is ignored. The
#' problem is linear in \eqn{\Sigma}; it is solved after scaling every series
#' by a power of two, so that variances of very different magnitudes are
#' handled exactly, and the answer is checked by computing its marginal
#' covariance again.
#'
#' An error is raised when no positive semidefinite \eqn{\Sigma} gives
#' `Gamma0` (for instance "matrix is not positive semidefinite"), or when the
#' model is not stationary.
#'
#' @param model a stationary [varma()] model; only its coefficients are used.
#' @param Gamma0 the target marginal covariance, a symmetric positive
#'   semidefinite `r x r` matrix (a number when `r = 1`).
#' @return The `r x r` innovation covariance \eqn{\Sigma}.
#' @seealso [acvf()]
#' @examples
#' m <- varma(A = 0.5, Sig = 1)
#' innovation_cov(m, 400 / 3)  # 100
#' m2 <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), Sig = matrix(c(2, 1, 1, 3), 2))
#' innovation_cov(m2, acvf(m2, 0)[, , 1])  # recovers Sig
#' @export
innovation_cov <- function(model, Gamma0) {
  check_model(model)
  Gamma0 <- as_square(Gamma0, "Gamma0")
  if (nrow(Gamma0) != model$r)
    stop(sprintf("'Gamma0' must be %d x %d to match the model", model$r, model$r), call. = FALSE)
  if (!isSymmetric(unname(Gamma0), tol = 100 * .Machine$double.eps))
    stop("'Gamma0' must be symmetric", call. = FALSE)
  Sig <- .Call(tessaro_cov2sig_R, model$A, model$B, Gamma0)
  dimnames(Sig) <- dimnames(Gamma0)
  Sig
}

#' Sample autocovariances and autocorrelations
#'
#' The sample autocovariance matrices of a multivariate series for lags
#' \eqn{0, \dots,} `lag.max`: slice `k + 1` holds
#' \deqn{S_k(i, j) = \frac{1}{d_k} \sum_{t=1}^{n-k} (x_{t+k,i} - \bar x_i)(x_{t,j} - \bar x_j),}
#' with divisor \eqn{d_k = n} (the default, as in [stats::acf()]) or
#' \eqn{n - k}. Each series is centred on its sample mean. The orientation is
#' that of [stats::acf()] and [acvf()]: entry `(i, j)` pairs series `i` at the
#' later time with series `j` at the earlier.
#'
#' @param x the data: an `n x r` numeric matrix with one row per time (as for
#'   [stats::acf()]), or a numeric vector for one series. Values must be
#'   finite.
#' @param lag.max the largest lag, a whole number from 0 to `n - 1`.
#' @param type `"covariance"` or `"correlation"` (covariances divided by the
#'   lag-0 standard deviations, see [cov2corr()]).
#' @param divisor `"n"` for the divisor \eqn{n} at every lag, `"n-k"` for
#'   \eqn{n - k} at lag \eqn{k}.
#' @return An `r x r x (lag.max + 1)` array, with the column names of `x` (if
#'   any) as names of its first two extents.
#' @seealso [acvf()] for the theoretical autocovariances.
#' @examples
#' set.seed(1)
#' x <- cbind(a = rnorm(200), b = rnorm(200))
#' s <- sample_acvf(x, lag.max = 3)
#' s[, , 2]  # lag 1
#' sample_acvf(1:4, lag.max = 2, divisor = "n-k")
#' sample_acvf(x, 2, type = "correlation")[, , 1]
#' @export
sample_acvf <- function(x, lag.max = 10, type = c("covariance", "correlation"),
                        divisor = c("n", "n-k")) {
  type <- match.arg(type)
  divisor <- match.arg(divisor)
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.numeric(x) || !(is.null(dim(x)) || is.matrix(x)))
    stop("'x' must be a numeric matrix or vector", call. = FALSE)
  if (!is.matrix(x)) x <- matrix(x, ncol = 1L)
  if (ncol(x) < 1L || nrow(x) < 1L) stop("'x' must have at least one row and one column", call. = FALSE)
  lag.max <- as_count(lag.max, "lag.max")
  if (lag.max >= nrow(x))
    stop("'lag.max' must be less than the number of observations", call. = FALSE)
  series <- colnames(x)
  # The library reads the series in rows (one column per time).
  tx <- t(x)
  if (!is.double(tx)) storage.mode(tx) <- "double"
  S <- .Call(tessaro_autocov_R, tx, lag.max, if (divisor == "n") "M" else "C")
  # A missing or infinite value makes its series' mean, and so every lag
  # product of that series, non-finite: checking the small result suffices.
  if (!all(is.finite(S))) stop("'x' must be finite", call. = FALSE)
  if (type == "correlation") S <- .Call(tessaro_cov2corr_R, S)
  if (!is.null(series)) dimnames(S) <- list(series, series, NULL)
  S
}

#' Correlations from covariance matrices
#'
#' Divides every entry \eqn{(i, j)} of a covariance matrix, or of each slice of
#' an array of lag covariance matrices, by \eqn{\sqrt{S_0(i,i) S_0(j,j)}}, the
#' standard deviations from the first slice. The diagonal of the first slice
#' becomes exactly 1.
#'
#' @param S a covariance matrix (`r x r`) or an `r x r x k` array of lag
#'   covariances whose first slice is the lag-0 covariance; finite, with
#'   positive variances.
#' @return An object of the same shape and names as `S`.
#' @examples
#' cov2corr(matrix(c(4, 2, 2, 9), 2))
#' cov2corr(acvf(varma(A = 0.5, Sig = 1), 3))  # 1, 0.5, 0.25, 0.125
#' @export
cov2corr <- function(S) {
  if (!is.numeric(S) || !length(dim(S)) %in% 2:3 || dim(S)[1] != dim(S)[2] || dim(S)[1] < 1L)
    stop("'S' must be an r x r matrix or an r x r x k array", call. = FALSE)
  if (length(dim(S)) == 3L && dim(S)[3] < 1L) stop("'S' must have at least one slice", call. = FALSE)
  if (!is.double(S)) storage.mode(S) <- "double"
  .Call(tessaro_cov2corr_R, S)
}

# A single non-negative whole number, as an integer.
as_count <- function(x, what) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || x != round(x) ||
      x > .Machine$integer.max)
    stop(sprintf("'%s' must be a non-negative whole number", what), call. = FALSE)
  as.integer(x)
}

#' @export
acvf.default <- function(model, ...) not_a_model(model)
