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
#' @param ... arguments of the methods (the VARMA method has none and refuses any).
#' @return A [lag array][lag_array] of \code{r x r x (lag.max + 1)}: slice `"k"`
#'   (`G[, , "k"]`, the `k + 1`-th) is \eqn{\Gamma_k}, whose entry `(i, j)` is
#'   the covariance of series `i` at time `t + k` with series `j` at time `t`.
#'   It prints, plots (as [stats::acf()] does) and converts to a data frame.
#' @seealso [sample_acvf()] for the sample counterpart, [cov2corr()] for
#'   autocorrelations, [innovation_cov()] for the inverse problem.
#' @examples
#' m <- varma(A = 0.5, Sig = 1)
#' acvf(m, 3)[1, 1, ]  # 4/3, 2/3, 1/3, 1/6
#' m2 <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), B = diag(0.2, 2), Sig = diag(2))
#' G <- acvf(m2, lag.max = 2)
#' G[, , "1"]
#' plot(cov2corr(G))
#' @export
acvf <- function(model, ...) {
  if (missing(model)) required("model", "a varma(), ou() or slepian() model")
  UseMethod("acvf")
}

#' @rdname acvf
#' @export
acvf.varma <- function(model, lag.max = 10, ...) {
  refuse_dots("varma", ..., fun = "acvf()")
  check_model(model)
  lag.max <- as_lag_max(lag.max, nrow(model$Sig))
  G <- with_model_errors(model, .Call(tessaro_acvf_R, model$A, model$B, model$Sig, lag.max))
  lag_array(G, model$series, "autocovariance")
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
#' @param lag.max the largest index, a non-negative whole number.
#' @return A [lag array][lag_array] of \code{r x r x (lag.max + 1)}; slice `"i"` is
#'   \eqn{\Psi_i}, whose entry `(j, k)` is the response of series `j` to
#'   innovation `k`.
#' @seealso [irf()]
#' @examples
#' psi_weights(varma(A = 0.5, B = 0.4, Sig = 1), 3)[1, 1, ]  # 1, 0.9, 0.45, 0.225
#' @export
psi_weights <- function(model, lag.max = 10) {
  if (missing(model)) required("model", "a varma() model")
  check_model(model)
  lag.max <- as_lag_max(lag.max, nrow(model$Sig))
  P <- .Call(tessaro_psi_R, model$A, model$B, model$Sig, lag.max)
  lag_array(P, model$series, "psi weights", c("response", "shock"))
}

#' Orthogonalised impulse responses of a VARMA model
#'
#' The responses \eqn{\Psi_i L} of the series to orthogonal unit shocks, where
#' \eqn{L L^T} is the innovation covariance: \eqn{L} is its lower Cholesky
#' factor, or a pivoted (not triangular) factor when the covariance is singular.
#' Column `j` of slice `"i"` is the response at horizon `i` to a unit shock
#' in the `j`-th orthogonal innovation.
#'
#' With `order`, \eqn{L} is the Cholesky factor of the innovation covariance
#' with the series taken in that order (which must then be positive
#' definite), with rows and columns put back in the model's order of the
#' series: the shock of the first series in `order` moves every series at
#' once, that of the second every series but the first, and so on (a
#' recursive identification in that causal order). Shock `j` (column `j`)
#' stays the shock of series `j`, whatever the order. This is the factor of
#' [fevd()], and of statsmodels' `VARResults.irf()` after
#' `VARResults.reorder(order)` (whose columns are in the new order).
#'
#' @inheritParams psi_weights
#' @param order `NULL` (the factor above, in the model's order of the series),
#'   or the series in the order of the Cholesky factorisation: all their
#'   names, or all their numbers \code{1..r}, each once.
#' @param cumulative `TRUE` for the cumulative responses
#'   \eqn{\sum_{s \le i} \Psi_s L} (for instance the response of the level
#'   of a series modelled in differences).
#' @return A [lag array][lag_array] of \code{r x r x (lag.max + 1)} whose
#'   dimensions are named `response`, `shock` and `lag`; slice `"i"` is
#'   \eqn{\Psi_i L}, or the sum of slices 0 to `i` when `cumulative`. With an
#'   `order`, the attribute `"order"` holds it (as series names or numbers).
#'   [plot()][plot.lag_array] draws a panel per response and shock.
#' @seealso [psi_weights()], [fevd()]
#' @examples
#' S <- matrix(c(4, 2, 2, 3), 2, dimnames = list(c("y", "z"), c("y", "z")))
#' m <- varma(A = matrix(c(0.5, 0.2, 0, 0.4), 2), Sig = S)
#' ir <- irf(m, 8)
#' ir[, , "2"]
#' plot(ir)
#' # z first: its shock moves y at once, the shock of y does not move z at once
#' irf(m, 2, order = c("z", "y"))[, , "0"]
#' plot(irf(m, 20, cumulative = TRUE))
#' @export
irf <- function(model, lag.max = 10, order = NULL, cumulative = FALSE) {
  if (missing(model)) required("model", "a varma() model")
  check_model(model)
  lag.max <- as_lag_max(lag.max, nrow(model$Sig))
  if (!isTRUE(cumulative) && !isFALSE(cumulative))
    stop("'cumulative' must be TRUE or FALSE", call. = FALSE)
  if (is.null(order) && !cumulative) {
    R <- .Call(tessaro_irf_R, model$A, model$B, model$Sig, lag.max)
  } else {
    o <- if (is.null(order)) NULL else as_order(order, model)
    R <- with_order_errors(model, o, .Call(tessaro_fevd_R, model$A, model$B, model$Sig, lag.max,
                                           if (is.null(o)) NULL else o - 1L, cumulative, FALSE))[[1]]
  }
  R <- lag_array(R, model$series, if (cumulative) "cumulative impulse responses" else "impulse responses",
                 c("response", "shock"))
  if (!is.null(order)) attr(R, "order") <- order_labels(o, model)
  R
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
#'   semidefinite \code{r x r} matrix (a number when \code{r = 1}).
#' @return The \code{r x r} innovation covariance \eqn{\Sigma}.
#' @seealso [acvf()]
#' @examples
#' m <- varma(A = 0.5, Sig = 1)
#' innovation_cov(m, 400 / 3)  # 100
#' m2 <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), Sig = matrix(c(2, 1, 1, 3), 2))
#' innovation_cov(m2, acvf(m2, 0)[, , "0"])  # recovers Sig
#' @export
innovation_cov <- function(model, Gamma0) {
  if (missing(model)) required("model", "a varma() model")
  if (missing(Gamma0))
    required("Gamma0", "the marginal covariance of the series, e.g. acvf(model, 0)[, , 1]")
  check_model(model)
  Gamma0 <- as_square(Gamma0, "Gamma0")
  if (nrow(Gamma0) != model$r)
    stop(sprintf("'Gamma0' must be %d x %d to match the model", model$r, model$r), call. = FALSE)
  if (!isSymmetric(unname(Gamma0), tol = 100 * .Machine$double.eps))
    stop("'Gamma0' must be symmetric", call. = FALSE)
  Sig <- with_model_errors(model, .Call(tessaro_cov2sig_R, model$A, model$B, unname(Gamma0)))
  dimnames(Sig) <- if (!is.null(dimnames(Gamma0))) dimnames(Gamma0) else dimnames(model$Sig)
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
#' @param x the data: an `n x r` numeric matrix, data frame or `ts` with one
#'   row per time (as for [stats::acf()]), or a numeric vector for one series.
#'   A data frame may have one `Date` or `POSIXct` column, the times, which is
#'   left out (the times are taken to be equally spaced).
#'   Values must be finite: remove missing values first (for instance with
#'   [stats::na.omit()]).
#' @param lag.max the largest lag, a whole number from 0 to `n - 1`.
#' @param type `"covariance"` or `"correlation"` (covariances divided by the
#'   lag-0 standard deviations, see [cov2corr()]).
#' @param divisor `"n"` for the divisor \eqn{n} at every lag, `"n-k"` for
#'   \eqn{n - k} at lag \eqn{k}.
#' @return A [lag array][lag_array] of \code{r x r x (lag.max + 1)}, slices named
#'   by lag, with the column names of `x` (if any) as names of its first two
#'   extents. [plot()][plot.lag_array] draws it as [stats::acf()] does (with
#'   the usual bands for correlations).
#' @seealso [acvf()] for the theoretical autocovariances.
#' @examples
#' set.seed(1)
#' x <- cbind(a = rnorm(200), b = rnorm(200))
#' s <- sample_acvf(x, lag.max = 3)
#' s[, , "1"]  # lag 1
#' sample_acvf(1:4, lag.max = 2, divisor = "n-k")
#' r <- sample_acvf(EuStockMarkets[1:500, ], 20, type = "correlation")
#' plot(r)
#' head(as.data.frame(r))
#' @export
sample_acvf <- function(x, lag.max = 10, type = c("covariance", "correlation"),
                        divisor = c("n", "n-k")) {
  if (missing(x)) required("x", "the data: a ts, matrix or data frame, time down the rows")
  type <- match.arg(type)
  divisor <- match.arg(divisor)
  if (is.data.frame(x)) {
    # a column of dates or times (as fit_varma() and predict() take them) is
    # the series' index, not a series
    tcol <- time_columns(x)
    if (sum(tcol) == 1L) x <- x[!tcol]
    x <- frame_values(x, "x")
  }
  if (!is.numeric(x) || !(is.null(dim(x)) || is.matrix(x)))
    stop("'x' must be a numeric matrix or vector", call. = FALSE)
  if (!is.matrix(x)) x <- matrix(x, ncol = 1L)
  if (ncol(x) < 1L || nrow(x) < 1L) stop("'x' must have at least one row and one column", call. = FALSE)
  lag.max <- as_count(lag.max, "lag.max")
  if (lag.max >= nrow(x))
    stop(sprintf("'lag.max' must be less than the number of observations (at most %d here)",
                 nrow(x) - 1L), call. = FALSE)
  if (as.double(ncol(x))^2 * (lag.max + 1) > .Machine$integer.max)
    stop(sprintf("'lag.max' must be at most %d for %d series", lag_limit(ncol(x)), ncol(x)),
         call. = FALSE)
  series <- colnames(x)
  bad <- which(colSums(!is.finite(x)) > 0)
  if (length(bad) > 0L) {
    label <- if (!is.null(series)) sprintf("column %d ('%s')", bad[1], series[bad[1]])
             else sprintf("column %d", bad[1])
    stop(sprintf("%s of 'x' has missing or non-finite values; remove them first (for instance with na.omit(x))",
                 label), call. = FALSE)
  }
  # The library reads the series in rows (one column per time).
  tx <- t(x)
  if (!is.double(tx)) storage.mode(tx) <- "double"
  S <- .Call(tessaro_autocov_R, tx, lag.max, if (divisor == "n") "M" else "C")
  if (!all(is.finite(S)))
    stop("the sample autocovariances of 'x' overflow; rescale 'x' (for instance divide it by a power of 10)",
         call. = FALSE)
  if (type == "correlation") S <- .Call(tessaro_cov2corr_R, S)
  lag_array(S, series, paste("sample", if (type == "correlation") "autocorrelation" else "autocovariance"),
            n.used = nrow(x))
}

#' Correlations from covariance matrices
#'
#' Divides every entry \eqn{(i, j)} of a covariance matrix, or of each slice of
#' an array of lag covariance matrices, by \eqn{\sqrt{S_0(i,i) S_0(j,j)}}, the
#' standard deviations from the lag-0 slice \eqn{S_0}: the first slice, or for
#' a [lag array][lag_array] at real lags (from [acvf()] of the continuous-time
#' models) the slice at lag 0, wherever it is among the lags; such an array
#' without lag 0 is refused. The diagonal of that slice becomes exactly 1.
#'
#' @param S a covariance matrix (\code{r x r}) or an \code{r x r x k} array of lag
#'   covariances whose first slice is the lag-0 covariance (or a lag array at
#'   real lags that include 0); finite, with positive variances.
#' @return An object of the same shape and names as `S`.
#' @examples
#' cov2corr(matrix(c(4, 2, 2, 9), 2))
#' cov2corr(acvf(varma(A = 0.5, Sig = 1), 3))  # 1, 0.5, 0.25, 0.125
#' cov2corr(acvf(ou(tau = 2, cov = 4), c(-1, 0, 1)))[1, 1, ]  # exp(-1/2), 1, exp(-1/2)
#' @export
cov2corr <- function(S) {
  if (missing(S)) required("S", "a lag array of covariances, e.g. acvf(model, 10)")
  if (!is.numeric(S) || !length(dim(S)) %in% 2:3 || dim(S)[1] != dim(S)[2] || dim(S)[1] < 1L)
    stop("'S' must be an r x r matrix or an r x r x k array", call. = FALSE)
  if (length(dim(S)) == 3L && dim(S)[3] < 1L) stop("'S' must have at least one slice", call. = FALSE)
  if (inherits(S, "lag_array") && is_partial(attr(S, "what")))
    stop("'S' holds partial autocorrelations, not covariances", call. = FALSE)
  if (!all(is.finite(S))) stop("'S' must be finite", call. = FALSE)
  r <- dim(S)[1]
  K <- if (length(dim(S)) == 3L) dim(S)[3] else 1L
  # The slice of the variances: the first, or the one at lag 0 of a lag array
  # at real lags.
  k0 <- 1L
  real <- inherits(S, "lag_array") && !is.null(attr(S, "lags"))
  if (real) {
    k0 <- which(lag_values(S) == 0)[1]
    if (is.na(k0))
      stop(sprintf(paste0("'S' has no slice at lag 0 (its lags run from %s to %s): ",
                          "correlations divide by the lag-0 variances; compute the ",
                          "autocovariances with 0 among the lags, for instance ",
                          "acvf(model, c(0, lags))"),
                   format(min(lag_values(S))), format(max(lag_values(S)))), call. = FALSE)
  }
  d0 <- as.vector(S)[(k0 - 1L) * r * r + (seq_len(r) - 1L) * (r + 1L) + 1L]
  if (any(d0 <= 0))
    stop(sprintf("the variances (diagonal of the %s slice of 'S') must be positive",
                 if (real) "lag-0" else "first"), call. = FALSE)
  attrs <- attributes(S)
  S <- array(as.double(S), c(r, r, K))
  # The library divides by the first slice: put the lag-0 slice first.
  ord <- c(k0, seq_len(K)[-k0])
  R <- .Call(tessaro_cov2corr_R, if (k0 == 1L) S else S[, , ord, drop = FALSE])
  if (k0 != 1L) R <- R[, , order(ord), drop = FALSE]
  attributes(R) <- attrs
  what <- attr(R, "what")
  if (!is.null(what)) attr(R, "what") <- sub("autocovariance", "autocorrelation", what)
  R
}

# A single non-negative whole number, as an integer.
as_count <- function(x, what, max = .Machine$integer.max) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || (is.finite(x) && x != round(x)))
    stop(sprintf("'%s' must be a non-negative whole number", what), call. = FALSE)
  if (x > max) stop(sprintf("'%s' must be at most %.0f", what, max), call. = FALSE)
  if (x > .Machine$integer.max) return(x)
  as.integer(x)
}

# The largest lag whose r x r x (lag + 1) result the library can hold.
lag_limit <- function(r) as.integer(floor(.Machine$integer.max / (as.double(r)^2)) - 1)

as_lag_max <- function(lag.max, r) {
  as_count(lag.max, "lag.max", max = Inf)  # type and wholeness
  if (lag.max > lag_limit(r))
    stop(sprintf("'lag.max' must be at most %d for a model of dimension %d", lag_limit(r), r),
         call. = FALSE)
  as.integer(lag.max)
}

# Runs a library call for a model and turns its terse messages into ones that
# say what to do.
with_model_errors <- function(model, expr) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    if (identical(msg, "nonstationary model")) msg <- nonstationary_message(model)
    stop(msg, call. = FALSE)
  })
}

nonstationary_message <- function(model) {
  sprintf("the model is not stationary: its AR spectral radius is %.6g (it must be below 1); see spectral_radii()",
          .Call(tessaro_specrad_R, model$A, model$Sig))
}

#' @export
acvf.default <- function(model, ...) not_a_model(model)
