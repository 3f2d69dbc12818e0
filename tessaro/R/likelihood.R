#' Exact log-likelihood of a VARMA model for data
#'
#' The Gaussian log-likelihood of the data under a stationary [varma()] model,
#' exactly: the first values have the model's stationary law (no conditional
#' or approximate start), with time linear in the length of the data: from the
#' banded factor of the covariance of the first values and the AR residuals
#' (whose rows settle to a repeating block in long data), or with missing
#' values or innovations asked for, by the Kalman filter of the model's
#' state-space form started from the stationary state. Missing values (`NA`)
#' are handled exactly: the result is the log-likelihood of the observed
#' values. For a univariate ARMA model it
#' equals the `loglik` of `stats::arima(x, order, fixed = ..., transform.pars
#' = FALSE)` at `Sig = sigma2` (arima concentrates the innovation variance
#' out, so its likelihood at its estimate is this one).
#'
#' With `innovations = TRUE` the standardised one-step innovations
#' \eqn{L_t^{-1}(y_t - E[y_t \mid y_1, \dots, y_{t-1}])}{L_t^-1 (y_t - E[y_t | past])},
#' \eqn{L_t L_t' = Var(y_t \mid y_1, \dots, y_{t-1})}{L_t L_t' = Var(y_t | past)}, are
#' attached: under the model they are independent standard normal vectors
#' (the diagnostics of a fit). They are not the model's shocks: for those, and
#' for the residuals that give the data back through [simulate.varma()], see
#' [residuals.varma()].
#'
#' @param model a stationary [varma()] model.
#' @param data the data: a `ts`, matrix (time down the rows, one column per
#'   series), data frame of numeric columns, `zoo`/`xts` series, or a vector
#'   for one series; `NA` marks a missing value.
#' @param mean,xreg the mean and inputs as in [predict.varma()] (the model's
#'   own mean when `mean` is `NULL`).
#' @param innovations whether to attach the standardised innovations as
#'   attribute `"innovations"` (time down the rows, `NA` where a value is
#'   missing).
#' @return The log-likelihood, a number with attribute `"nobs"` (the number
#'   of observed values).
#' @seealso [predict.varma()], [residuals.varma()]
#' @examples
#' fit <- arima(lh, order = c(1, 0, 1), method = "ML")
#' m <- varma(A = fit$coef[1], B = fit$coef[2], Sig = fit$sigma2, mean = fit$coef[3])
#' c(tessaro = loglik(m, lh), arima = fit$loglik)
#' # with missing values
#' y <- lh; y[c(5, 20)] <- NA
#' loglik(m, y)
#' @export
loglik <- function(model, data, mean = NULL, xreg = NULL, innovations = FALSE) {
  if (missing(model)) required("model", "a varma() model")
  check_model(model)
  if (missing(data)) required("data", "the series whose likelihood is wanted")
  if (!isTRUE(innovations) && !isFALSE(innovations))
    stop("'innovations' must be TRUE or FALSE", call. = FALSE)
  r <- model$r
  # A plain matrix of doubles (or vector, for one series) goes to the library
  # as it is; the library refuses infinite values, and then as_data() says
  # what is wrong.
  plain <- is.double(data) && !is.object(data) &&
    (if (is.null(dim(data))) r == 1L else length(dim(data)) == 2L && ncol(data) == r)
  d <- if (plain) list(values = data) else as_data(data, r, "data", allow_na = TRUE)
  n <- NROW(d$values)
  if (n < 1L) d <- as_data(data, r, "data", allow_na = TRUE)
  mu <- if (is.null(mean) && is.null(model[["drift"]]) && is.null(model[["xcoef"]]))
    model[["mean"]] else model_mean_path(model, mean, n, r, xreg)
  if (!is.null(mu) && !is.double(mu)) storage.mode(mu) <- "double"
  out <- .Call(tessaro_loglik_R, model$A, model$B, model$Sig, d$values, mu, innovations)
  if (is.character(out)) {
    msg <- out
    if (identical(msg, "invalid argument") && plain) as_data(data, r, "data", allow_na = TRUE)
    if (identical(msg, "nonstationary model"))
      msg <- paste0(nonstationary_message(model),
                    "; the exact likelihood needs a stationary model")
    if (identical(msg, "the one-step covariance is singular"))
      msg <- paste0("the one-step covariance of the data is singular ",
                    "(is 'Sig' singular?): the likelihood is not defined")
    stop(msg, call. = FALSE)
  }
  if (innovations) {
    I <- attr(out, "innovations")
    colnames(I) <- if (!is.null(model$series)) model$series else colnames(d$values)
    if (!is.null(d$tsp)) I <- stats::ts(I, start = d$tsp[1], frequency = d$tsp[3])
    attr(out, "innovations") <- I
  }
  out
}
