#' VARMA models from fitted objects
#'
#' Turns a fitted time-series model into a [varma()] model, so that the
#' package's analytics and simulations run on what was fitted.
#'
#' **The model.** With \eqn{\mu_t = m + d\,t}{mu_t = m + d t} (`mean` \eqn{m},
#' `drift` \eqn{d}, t = 1, 2, ... the times of the series the model was
#' fitted to) the deviations \eqn{w_t = x_t - \mu_t} follow
#' \deqn{w_t = \sum_{i=1}^p A_i w_{t-i} + \sum_{k=0}^{s-1} C_k z_{t-k} + e_t + \sum_{j=1}^q B_j e_{t-j},}
#' where the distributed-lag term in the inputs \eqn{z_t} is present only for
#' fits with regressors (see below). A missing `mean` or `drift` is zero.
#'
#' **`stats::ar` fits** (every method: `"yw"`, `"burg"`, `"ols"`, `"mle"`;
#' univariate and multivariate): the lag-first coefficient array is turned
#' round to \eqn{A_1, \dots, A_p}, `var.pred` becomes `Sig` and `x.mean` the
#' mean. An `"ols"` fit also has an intercept \eqn{c} in
#' \eqn{x_t - \bar x = \sum_i A_i (x_{t-i} - \bar x) + c + e_t}, so its mean is
#' \eqn{\bar x + (I - \sum_i A_i)^{-1} c}. Series are named as in the fit
#' (one series by the name of the data in the fitting call). A fit of order 0
#' gives p = 0.
#'
#' **`stats::arima` and forecast's `Arima()`/`auto.arima()` fits**: the
#' model \eqn{\phi(B)\Phi(B^s)(1-B)^d(1-B^s)^D w_t = \theta(B)\Theta(B^s) e_t}
#' is multiplied out into one AR polynomial \eqn{1 - \sum_i A_i B^i}
#' (differencing included, so an integrated model has unit roots; see
#' [spectral_radii()]) and one MA polynomial \eqn{1 + \sum_j B_j B^j}, with
#' the signs of these fits (\eqn{\phi(B) = 1 - \sum \phi_i B^i}, \eqn{\theta(B)
#' = 1 + \sum \theta_j B^j}). `sigma2` becomes `Sig`, the `"intercept"`
#' coefficient (present only without differencing) the mean, and forecast's
#' `"drift"` coefficient the drift (forecast's drift regressor is the time
#' index 1, ..., n of the fitted data). Any other coefficients are those of
#' regressors `xreg`: the fit is the regression with ARIMA errors
#' \eqn{w_t - \beta^T z_t \sim}{w_t - beta' z_t ~} ARIMA, which becomes the
#' distributed lag above with \eqn{C_0 = \beta^T}{C_0 = beta'} and
#' \eqn{C_k = -A_k \beta^T}{C_k = -A_k beta'} for k = 1, ..., p: `xcoef` holds
#' \eqn{C_0, \dots, C_p} as a \code{1 x nz x (p + 1)} array (lag last, the
#' layout of `xcoef` in [simulate.varma()]) and `xreg_names` the regressors'
#' names, in the order of the columns of \eqn{z_t}.
#'
#' Fits that a VARMA model cannot represent are refused with a message that
#' says why: a Box-Cox transformation (forecast's `lambda`), transfer-function
#' inputs, coefficients that are not finite, and objects of unknown classes.
#'
#' **The list form**, for fits from elsewhere: a list with elements `A`, `B`
#' and `Sig` as [varma()] takes them (`A` and `B` may be left out), and
#' optionally `mean` and `drift` (vectors of length r). Other elements are
#' refused, so that a misspelt one is not silently ignored.
#'
#' @param x a fitted object: a [stats::ar()] result, a [stats::arima()]
#'   result (class `"Arima"`), a result of forecast's `Arima()` or
#'   `auto.arima()`, a list (see Details) or a [varma()] model (returned as it
#'   is).
#' @param ... ignored.
#' @return A [varma()] model. Besides the usual elements it has `mean` and
#'   `drift` (or `NULL`), `xcoef` and `xreg_names` for fits with regressors
#'   (else `NULL`), and `origin`, a list describing the fit (`class`, the
#'   orders, the period and the series name; `NULL` for the list form), which
#'   `print()` shows.
#' @seealso [varma()], [spectral_radii()], [simulate.varma()]
#' @examples
#' # a univariate AR chosen by AIC (Yule-Walker)
#' as_varma(ar(lh))
#' # a VAR(2) fitted by least squares to log returns: the intercept gives the mean
#' returns <- diff(log(EuStockMarkets))
#' m <- as_varma(ar(returns, method = "ols", order.max = 2, aic = FALSE))
#' m$mean
#' # the columns of a data frame
#' as_varma(ar(freeny, order.max = 1, aic = FALSE))$series
#' # the airline model: seasonal factors and differencing multiplied out
#' fit <- arima(log(AirPassengers), c(0, 1, 1), seasonal = c(0, 1, 1))
#' m <- as_varma(fit)
#' m$origin
#' c(p = m$p, q = m$q)       # 13 and 13
#' spectral_radii(m)          # AR radius 1: unit roots from the differencing
#' # regression on time with AR(2) errors: the regressor becomes an input
#' m <- as_varma(arima(LakeHuron, c(2, 0, 0), xreg = time(LakeHuron)))
#' m$xreg_names
#' m$xcoef
#' # a model written down elsewhere
#' as_varma(list(A = 0.5, B = 0.3, Sig = 2, mean = 10))
#' if (requireNamespace("forecast", quietly = TRUE)) {
#'   print(as_varma(forecast::Arima(AirPassengers, c(1, 1, 0), include.drift = TRUE)))
#'   m <- as_varma(forecast::auto.arima(USAccDeaths))
#'   summary(m)
#' }
#' @export
as_varma <- function(x, ...) UseMethod("as_varma")

#' @rdname as_varma
#' @export
as_varma.default <- function(x, ...) {
  stop(sprintf("as_varma() does not know objects of class '%s'; give a list(A =, B =, Sig =, mean =)",
               class(x)[1]), call. = FALSE)
}

#' @rdname as_varma
#' @export
as_varma.varma <- function(x, ...) x

#' @rdname as_varma
#' @export
as_varma.list <- function(x, ...) {
  known <- c("A", "B", "Sig", "mean", "drift")
  nm <- names(x)
  if (length(x) > 0L && (is.null(nm) || any(is.na(nm) | nm == "")))
    stop("as_varma(): every element of the list must be named: A, B, Sig, mean or drift",
         call. = FALSE)
  extra <- setdiff(nm, known)
  if (length(extra) > 0L)
    stop(sprintf("as_varma(): the list has element%s %s; the list form has only A, B, Sig, mean and drift",
                 if (length(extra) > 1L) "s" else "", paste0("'", extra, "'", collapse = ", ")),
         call. = FALSE)
  if (anyDuplicated(nm))
    stop(sprintf("as_varma(): the list has element '%s' more than once", nm[anyDuplicated(nm)]),
         call. = FALSE)
  if (is.null(x[["Sig"]]))
    stop("as_varma(): the list has no element 'Sig' (the innovation covariance)", call. = FALSE)
  varma(A = x[["A"]], B = x[["B"]], Sig = x[["Sig"]], mean = x[["mean"]], drift = x[["drift"]])
}

#' @rdname as_varma
#' @export
as_varma.ar <- function(x, ...) {
  if (!all(c("order", "ar", "var.pred", "x.mean") %in% names(x)))
    stop("as_varma(): this 'ar' object lacks its 'order', 'ar', 'var.pred' or 'x.mean'",
         call. = FALSE)
  p <- as.integer(x[["order"]])
  xm <- as.vector(x[["x.mean"]])
  r <- length(xm)
  Sig <- x[["var.pred"]]
  if (r < 1L || length(Sig) != r * r)
    stop("as_varma(): the 'ar' object's 'var.pred' and 'x.mean' do not match", call. = FALSE)
  Sig <- matrix(as.double(Sig), r, r)
  Sig <- (Sig + t(Sig)) / 2
  coefs <- x[["ar"]]
  if (length(coefs) != p * r * r)
    stop("as_varma(): the 'ar' object's coefficients do not match its order", call. = FALSE)
  # The fit stores A_i as ar[i, , ] (a plain vector for one series).
  A <- if (p == 0L) NULL else if (r == 1L) array(as.double(coefs), c(1L, 1L, p))
       else aperm(array(as.double(coefs), c(p, r, r)), c(2L, 3L, 1L))
  series <- if (r > 1L) {
    Filter(function(nm) length(nm) == r, list(colnames(x[["var.pred"]]), dimnames(coefs)[[2]],
                                              names(x[["x.mean"]])))[1][[1]]
  } else if (is.character(x[["series"]])) {
    paste(x[["series"]], collapse = "")
  }
  if (!is.null(series)) dimnames(Sig) <- list(series, series)
  # x - xbar = sum A_i (x_{t-i} - xbar) + c + e: the mean solves (I - sum A_i)(mu - xbar) = c.
  mu <- xm
  xint <- x[["x.intercept"]]
  if (!is.null(xint) && any(xint != 0)) {
    I_A <- diag(r) - if (p == 0L) 0 else apply(A, c(1L, 2L), sum)
    if (rcond(I_A) < 1e3 * .Machine$double.eps)
      stop(paste("as_varma(): I minus the sum of the AR coefficients of this fit is singular,",
                 "so its intercept gives no mean"), call. = FALSE)
    mu <- xm + solve(I_A, as.vector(xint))
  }
  m <- varma(A = A, Sig = Sig, mean = mu)
  data_name <- if (is.character(x[["series"]])) paste(x[["series"]], collapse = "")
  m$origin <- list(class = "ar", method = x[["method"]], order = p, series = data_name)
  m
}

#' @rdname as_varma
#' @export
as_varma.Arima <- function(x, ...) {
  what <- class(x)[1]
  if (inherits(x, "Arimax") || !is.null(x[["call"]][["xtransf"]]))
    stop(sprintf(paste("as_varma(): this fit (class '%s') has transfer-function inputs, which a",
                       "varma model cannot represent"), what), call. = FALSE)
  if (!is.null(x[["lambda"]]))
    stop(sprintf(paste("as_varma(): this fit models a Box-Cox transform of its series (lambda = %g),",
                       "which a varma model cannot represent; to convert the model of the",
                       "transformed series, set fit$lambda <- NULL first"), x[["lambda"]]),
         call. = FALSE)
  arma <- x[["arma"]]
  coefs <- x[["coef"]]
  sigma2 <- x[["sigma2"]]
  if (!is.numeric(arma) || length(arma) != 7L || anyNA(arma) || any(arma < 0) ||
      !is.numeric(coefs) || length(coefs) < sum(arma[1:4]) ||
      !is.numeric(sigma2) || length(sigma2) != 1L)
    stop(sprintf("as_varma(): this '%s' object lacks a valid 'arma', 'coef' or 'sigma2'", what),
         call. = FALSE)
  bad <- names(coefs)[!is.finite(coefs)]
  if (!is.finite(sigma2) || sigma2 < 0) bad <- c(bad, "sigma2")
  if (length(bad) > 0L)
    stop(sprintf("as_varma(): the fit's %s %s not finite; a model needs every coefficient",
                 paste0("'", bad, "'", collapse = ", "), if (length(bad) > 1L) "are" else "is"),
         call. = FALSE)
  ord <- as.integer(arma)
  p <- ord[1]; q <- ord[2]; P <- ord[3]; Q <- ord[4]; s <- ord[5]; d <- ord[6]; D <- ord[7]
  # coef holds ar, ma, sar, sma, then intercept and regressors.
  ends <- cumsum(c(p, q, P, Q))
  part <- function(i) unname(coefs[seq_len(c(p, q, P, Q)[i]) + c(0L, ends)[i]])
  ar_poly <- poly_mul(c(1, -part(1)), seasonal_poly(-part(3), s))
  for (k in seq_len(d)) ar_poly <- poly_mul(ar_poly, c(1, -1))
  for (k in seq_len(D)) ar_poly <- poly_mul(ar_poly, c(1, numeric(max(s - 1L, 0L)), -1))
  ma_poly <- poly_mul(c(1, part(2)), seasonal_poly(part(4), s))
  A <- -ar_poly[-1]
  B <- ma_poly[-1]

  rest <- coefs[-seq_len(ends[4])]
  rnames <- names(rest)
  if (length(rest) > 0L && (is.null(rnames) || any(is.na(rnames) | rnames == "")))
    stop(sprintf("as_varma(): the regression coefficients of this '%s' object have no names", what),
         call. = FALSE)
  level <- c("intercept", if (inherits(x, "forecast_ARIMA")) "drift")
  pick <- function(nm) if (nm %in% rnames) unname(rest[[nm]])
  series <- if (is.character(x[["series"]])) paste(x[["series"]], collapse = "")
  Sig <- matrix(sigma2, 1L, 1L, dimnames = if (!is.null(series)) list(series, series))
  m <- varma(A = if (length(A)) A, B = if (length(B)) B, Sig = Sig,
             mean = pick("intercept"), drift = pick("drift"))
  beta <- rest[!rnames %in% level]
  if (length(beta) > 0L) {
    # w_t - beta' z_t follows the ARIMA model: C_0 = beta', C_k = -A_k beta'.
    nz <- length(beta)
    xcoef <- array(0, c(1L, nz, length(A) + 1L))
    xcoef[1L, , ] <- outer(unname(beta), c(1, -A))
    m$xcoef <- xcoef
    m$xreg_names <- names(beta)
  }
  m$origin <- list(class = what, order = c(p, d, q), seasonal = c(P, D, Q), period = s,
                   series = series)
  m
}

# Product of two polynomials given by their coefficients from degree 0 up.
poly_mul <- function(a, b) {
  out <- numeric(length(a) + length(b) - 1L)
  for (i in seq_along(a)) {
    idx <- i - 1L + seq_along(b)
    out[idx] <- out[idx] + a[i] * b
  }
  out
}

# 1 + sum_i c_i B^{s i}, as coefficients from degree 0 up.
seasonal_poly <- function(cf, s) {
  if (length(cf) == 0L) return(1)
  out <- numeric(s * length(cf) + 1L)
  out[1] <- 1
  out[s * seq_along(cf) + 1L] <- cf
  out
}

# One line naming the fit a model came from.
describe_origin <- function(o) {
  of <- if (length(o$series)) paste0(" of ", paste(o$series, collapse = ", ")) else ""
  if (!is.null(o$order) && length(o$order) == 3L) {
    seas <- if (!is.null(o$seasonal) && any(o$seasonal > 0))
      sprintf("(%s)[%d]", paste(o$seasonal, collapse = ","), as.integer(o$period)) else ""
    sprintf("ARIMA(%s)%s fit (class '%s')%s", paste(o$order, collapse = ","), seas, o$class, of)
  } else if (identical(o$class, "ar")) {
    sprintf("AR(%d) fit (class 'ar'%s)%s", as.integer(o$order),
            if (length(o$method)) paste0(", ", o$method) else "", of)
  } else {
    sprintf("a fit of class '%s'%s", paste(o$class, collapse = ""), of)
  }
}
