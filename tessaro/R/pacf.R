#' Partial autocorrelations of a VARMA model and of data
#'
#' `partial_acf()` gives the partial autocorrelation matrices of a stationary
#' [varma()] model from its exact autocovariances ([acvf()]); `sample_pacf()`
#' gives those of data from their sample autocovariances ([sample_acvf()],
#' divisor \eqn{n}). Both are those of [stats::pacf()] (and
#' `stats::acf(type = "partial")`), for one series and for several.
#'
#' **Definition.** From the autocovariances \eqn{\Gamma_0, \dots, \Gamma_K}
#' (\eqn{\Gamma_k = E[x_t x_{t-k}^T]}), the multivariate Durbin-Levinson
#' recursion of Whittle fits the Yule-Walker autoregressions of orders
#' \eqn{k = 1, \dots, K},
#' \deqn{x_t = \Phi_{k1} x_{t-1} + \dots + \Phi_{kk} x_{t-k} + u_t,}
#' one order at a time, together with the backward ones
#' \eqn{x_t = \Phi^*_{k1} x_{t+1} + \dots + \Phi^*_{kk} x_{t+k} + v_t}. With
#' \eqn{V_k = Var(u_t)} and \eqn{W_k = Var(v_t)} (\eqn{V_0 = W_0 = \Gamma_0}):
#' \deqn{\Delta_{k} = \Gamma_{k} - \sum_{i=1}^{k-1} \Phi_{k-1,i} \Gamma_{k-i},\quad
#'   \Phi_{kk} = \Delta_k W_{k-1}^{-1},\quad \Phi^*_{kk} = \Delta_k^T V_{k-1}^{-1},}
#' \deqn{\Phi_{ki} = \Phi_{k-1,i} - \Phi_{kk} \Phi^*_{k-1,k-i},\quad
#'   \Phi^*_{ki} = \Phi^*_{k-1,i} - \Phi^*_{kk} \Phi_{k-1,k-i}\quad (i < k),}
#' \deqn{V_k = V_{k-1} - \Phi_{kk} \Delta_k^T,\quad W_k = W_{k-1} - \Phi^*_{kk} \Delta_k.}
#' The partial autocorrelation matrix of lag \eqn{k} is \eqn{\Phi_{kk}}, the
#' coefficient of the last lag in the order-\eqn{k} autoregression: entry
#' \eqn{(i, j)} is the weight of series \eqn{j} at time \eqn{t - k} in the
#' best linear prediction of series \eqn{i} at time \eqn{t} from the \eqn{k}
#' previous values of all series. This is R's convention
#' (`stats::ar.yw()$partialacf`, which [stats::pacf()] returns for several
#' series). For one series it is the usual partial autocorrelation, the
#' correlation of \eqn{x_t} and \eqn{x_{t-k}} given the values between. For
#' several series it is not a matrix of correlations: other software (for
#' instance the normalised partial autocorrelation matrices
#' \eqn{V_{k-1}^{-1/2} \Delta_k W_{k-1}^{-T/2}} of some texts) scales it
#' differently. For a VAR(p) model, \eqn{\Phi_{pp} = A_p} and
#' \eqn{\Phi_{kk} = 0} for \eqn{k > p}.
#'
#' An error is raised when a prediction error covariance \eqn{V_k} or
#' \eqn{W_k} (\eqn{k < K}) is singular: then the series are predicted without
#' error from \eqn{k} lags (a model with a singular innovation covariance, or
#' data with a constant or exactly collinear series), and the partial
#' autocorrelations beyond lag \eqn{k} are not defined.
#'
#' The numbers are as accurate as the autocovariances allow: for nearly
#' nonstationary data (levels of a random walk, such as `EuStockMarkets`) the
#' prediction errors are small differences of large autocovariances, and a
#' relative change of \eqn{10^{-15}} in the autocovariances (their rounding)
#' can move the partial autocorrelations by \eqn{10^{-11}}.
#'
#' @param model a stationary [varma()] model.
#' @param lag.max the largest lag, a whole number of at least 1 (for
#'   `sample_pacf()`, less than the number of observations).
#' @return A [lag array][lag_array] of \code{r x r x lag.max}, slices named
#'   `"1"` to `lag.max`: slice `"k"` is \eqn{\Phi_{kk}}. It prints, converts to
#'   a data frame and to [stats::acf()]'s class with [as_acf()] (type
#'   `"partial"`), and plots as [stats::pacf()] does; `plot(sample_pacf(x),
#'   theory = partial_acf(model))` draws the model's values over the sample's.
#' @seealso [acvf()] and [sample_acvf()] for the autocovariances.
#' @examples
#' # ARMA(1, 1): as stats::ARMAacf(pacf = TRUE)
#' m <- varma(A = 0.7, B = 0.4, Sig = 1)
#' partial_acf(m, 5)[1, 1, ]
#' ARMAacf(ar = 0.7, ma = 0.4, lag.max = 5, pacf = TRUE)
#'
#' # a VAR(2): Phi_22 = A_2, and zero beyond lag 2
#' A <- array(c(0.5, 0.2, -0.1, 0.3, 0.2, 0, 0.1, -0.2), c(2, 2, 2))
#' S <- matrix(c(1, 0.3, 0.3, 2), 2, dimnames = list(c("y", "z"), c("y", "z")))
#' m2 <- varma(A = A, Sig = S)
#' P <- partial_acf(m2, 4)
#' P[, , "2"]
#' plot(P)
#'
#' # data: as stats::pacf, and against the model
#' x <- simulate(m2, n = 400, seed = 1)
#' s <- sample_pacf(x, 10)
#' s[, , "1"]
#' plot(s, theory = partial_acf(m2, 10))
#' plot(sample_pacf(lh, 15))
#' @export
partial_acf <- function(model, lag.max = 10) {
  if (missing(model)) required("model", "a varma() model")
  check_model(model)
  lag.max <- as_pacf_lag(lag.max)
  G <- acvf(model, lag.max)
  P <- with_pacf_errors(.Call(tessaro_pacf_R, G),
                        "the model's innovation covariance or its coefficients are degenerate")
  lag_array(P, model$series, "partial autocorrelation")
}

#' @rdname partial_acf
#' @param x the data, as for [sample_acvf()]: an `n x r` numeric matrix, data
#'   frame or `ts` with one row per time, or a numeric vector; finite values.
#' @export
sample_pacf <- function(x, lag.max = 10) {
  if (missing(x)) required("x", "the data: a ts, matrix or data frame, time down the rows")
  lag.max <- as_pacf_lag(lag.max)
  S <- sample_acvf(x, lag.max)
  P <- with_pacf_errors(.Call(tessaro_pacf_R, S),
                        "for instance a constant series, or series that are exact linear combinations of others")
  lag_array(P, dimnames(S)[[1]], "sample partial autocorrelation", n.used = attr(S, "n.used"))
}

as_pacf_lag <- function(lag.max) {
  lag.max <- as_count(lag.max, "lag.max", max = Inf)
  if (lag.max < 1) stop("'lag.max' must be at least 1", call. = FALSE)
  lag.max
}

# The library's terse message of a singular prediction error covariance, said
# with what it means.
with_pacf_errors <- function(expr, cause) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    k <- regmatches(msg, regexec("prediction error covariance of order ([0-9]+) is singular", msg))[[1]]
    if (length(k) == 2L && k[2] == "0")
      msg <- sprintf("the partial autocorrelations are not defined: the covariance matrix of the series is singular (%s)",
                     cause)
    else if (length(k) == 2L)
      msg <- sprintf(paste0("the partial autocorrelations beyond lag %s are not defined: the series ",
                            "are predicted without error from %s lag%s (%s)"),
                     k[2], k[2], if (k[2] == "1") "" else "s", cause)
    stop(msg, call. = FALSE)
  })
}
