#' Forecasts of a VARMA model given data
#'
#' The conditional mean of the next `n.ahead` values of a [varma()] model given
#' the data `newdata`, the covariances of the forecast errors, standard errors
#' and prediction intervals.
#'
#' For a stationary model the forecasts condition exactly on every given value
#' (the Gaussian conditional law, not the approximation that treats the data as
#' an infinite past): they equal those of the Kalman filter started from the
#' stationary state (`stats::KalmanRun()` and `stats::KalmanForecast()`). A
#' model that is not stationary (for instance an ARIMA model, whose
#' differencing is part of its AR polynomial, see [as_varma()]) conditions on
#' the moving-average residuals \eqn{x_t - \sum_i A_i x_{t-i}} of the data from
#' time \eqn{p + 1} on: the first p values are taken as given. The cost grows
#' linearly with the length of the data.
#'
#' The shocks behind the data follow from it by the MA recursion, which
#' magnifies rounding errors when the MA part is not invertible (MA radius
#' above 1, see [summary.varma()]): past the length where the errors could
#' reach 1e-8 (radius^n > 1e4) the forecast is refused. The model with the
#' MA roots inverted has the same autocovariances and forecasts.
#'
#' The model's mean (`object$mean`, and `object$drift`: the mean of the t-th
#' value is `mean + drift * t`, t counted from the first value of `newdata`;
#' and for a regression on inputs \eqn{\beta z_t}) is removed from the data and
#' added to the forecasts; `mean` overrides it.
#'
#' @param object a [varma()] model.
#' @param newdata the data the forecasts continue: a `ts`, matrix (time down
#'   the rows, one column per series), data frame of numeric columns (a
#'   `Date` or `POSIXct` column, if there is one, is taken as the times),
#'   `zoo`/`xts` object, or a vector for one series. At least
#'   \eqn{\max(p, 1)}{max(p, 1)} values, all finite.
#' @param n.ahead number of values to forecast.
#' @param level confidence levels of the prediction intervals, in percent.
#' @param mean `NULL` (the model's mean, if any) or the mean of the series: a
#'   vector of length r, or a matrix with r columns and a row per time of the
#'   data and the forecasts (`nrow(newdata) + n.ahead` rows).
#' @param xreg for a model with regression coefficients on inputs (from
#'   [as_varma()] of a fit with regressors): the inputs at the data's times
#'   and at the forecasts' times, `nrow(newdata) + n.ahead` rows, one column
#'   per input.
#' @param joint whether to return the joint covariance of all forecast errors
#'   (an \code{(r n.ahead) x (r n.ahead)} matrix, time-major).
#' @param ... not used: arguments the method does not have are refused.
#' @return An object of class `"varma_forecast"`: a list with `mean` (the
#'   forecasts, \code{n.ahead x r}, a `ts` continuing the data's times when the
#'   data is a `ts`), `se` (standard errors, same shape), `lower` and `upper`
#'   (\code{n.ahead x r x length(level)}), `level`, `cov` (\code{r x r x
#'   n.ahead}, the covariance of the errors at each horizon), `joint` (or
#'   `NULL`), `times` (the forecasts' times), `data` and `data_times`, and
#'   `series`. It has `print()`, `as.data.frame()` and `plot()` methods (a fan
#'   chart after the data).
#' @seealso [simulate.varma()] for paths that continue the data.
#' @examples
#' m <- varma(A = 0.7, B = 0.4, Sig = 1)
#' y <- simulate(m, n = 100, seed = 1)
#' f <- predict(m, newdata = y, n.ahead = 12)
#' f
#' head(as.data.frame(f))
#' plot(f)
#' @export
predict.varma <- function(object, newdata, n.ahead = 1, level = c(80, 95), mean = NULL,
                          xreg = NULL, joint = FALSE, ...) {
  refuse_dots("varma", ..., fun = "predict()")
  check_model(object)
  if (missing(newdata))
    stop("'newdata' is required: the data that the forecasts continue", call. = FALSE)
  n.ahead <- whole_number(n.ahead, "n.ahead", 1)
  if (!is.numeric(level) || length(level) < 1L || any(!is.finite(level)) || any(level <= 0) ||
      any(level >= 100))
    stop("'level' must be confidence levels in percent, between 0 and 100", call. = FALSE)
  if (!isTRUE(joint) && !isFALSE(joint)) stop("'joint' must be TRUE or FALSE", call. = FALSE)
  r <- object$r
  # One plain series is passed as it is (shaping it as a matrix would copy it).
  plain <- r == 1L && is.double(newdata) && is.null(attributes(newdata)) &&
    length(newdata) >= 1L && is.finite(sum(newdata))
  d <- if (plain) list(values = newdata, times = NULL, tsp = NULL) else
    as_data(newdata, r, "newdata")
  n <- NROW(d$values)
  if (n < max(object$p, 1L))
    stop(sprintf("'newdata' must have at least %d values (the model's AR order, and 1)",
                 max(object$p, 1L)), call. = FALSE)
  mu <- model_mean_path(object, mean, n + n.ahead, r, xreg)
  Y <- d$values  # n x r: the entry point reads series time down the rows
  if (!is.null(mu)) Y <- Y - if (plain) mu[1L, seq_len(n)] else t(mu[, seq_len(n), drop = FALSE])
  out <- with_model_errors(object, .Call(tessaro_forecast_R, object$A, object$B, object$Sig,
                                         Y, n.ahead, joint))
  fmean <- t(out$mean)
  if (!is.null(mu)) fmean <- fmean + t(mu[, n + seq_len(n.ahead), drop = FALSE])
  se <- sqrt(t(matrix(out$cov[cbind(seq_len(r), seq_len(r), rep(seq_len(n.ahead), each = r))],
                      r, n.ahead)))
  series <- if (!is.null(object$series)) object$series else
    if (!is.null(colnames(d$values))) colnames(d$values) else paste0("Series ", seq_len(r))
  z <- stats::qnorm(0.5 + level / 200)
  lower <- upper <- array(0, c(n.ahead, r, length(level)),
                          list(NULL, series, paste0(format(level, trim = TRUE), "%")))
  for (k in seq_along(level)) {
    lower[, , k] <- fmean - z[k] * se
    upper[, , k] <- fmean + z[k] * se
  }
  times <- future_times(d, n.ahead)
  dimnames(fmean) <- dimnames(se) <- list(NULL, series)
  if (!is.null(d$tsp)) {
    fmean <- stats::ts(fmean, start = times[1], frequency = d$tsp[3])
    se <- stats::ts(se, start = times[1], frequency = d$tsp[3])
    if (r == 1L) {
      fmean <- stats::ts(as.vector(fmean), start = times[1], frequency = d$tsp[3])
      se <- stats::ts(as.vector(se), start = times[1], frequency = d$tsp[3])
    }
  }
  dimnames(out$cov) <- list(series, series, NULL)
  structure(list(mean = fmean, se = se, lower = lower, upper = upper, level = level,
                 cov = out$cov, joint = out$joint, times = times, data = d$values,
                 data_times = d$times, series = series, n.ahead = n.ahead,
                 frequency = if (is.null(d$tsp)) NULL else d$tsp[3]),
            class = "varma_forecast")
}

#' @export
print.varma_forecast <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Forecasts of %d value%s after %d given, with %s intervals\n", x$n.ahead,
              if (x$n.ahead == 1L) "" else "s", NROW(x$data),
              paste0(format(x$level, trim = TRUE), "%", collapse = " and ")))
  df <- as.data.frame(x)
  df$time <- time_labels(df$time, x$frequency)
  for (s in x$series) {
    if (length(x$series) > 1L) cat("\n", s, ":\n", sep = "")
    part <- df[df$series == s, setdiff(names(df), "series"), drop = FALSE]
    rownames(part) <- NULL
    print(part, digits = digits, row.names = FALSE)
  }
  invisible(x)
}

#' @export
as.data.frame.varma_forecast <- function(x, row.names = NULL, optional = FALSE, ...) {
  r <- length(x$series)
  H <- x$n.ahead
  m <- matrix(as.numeric(x$mean), H, r)
  se <- matrix(as.numeric(x$se), H, r)
  out <- data.frame(time = rep(x$times, r), series = rep(x$series, each = H),
                    mean = as.vector(m), se = as.vector(se), stringsAsFactors = FALSE)
  for (k in seq_along(x$level)) {
    lab <- format(x$level[k], trim = TRUE)
    out[[paste0("lower", lab)]] <- as.vector(x$lower[, , k])
    out[[paste0("upper", lab)]] <- as.vector(x$upper[, , k])
  }
  out
}

#' @rdname predict.varma
#' @param x a `"varma_forecast"` object.
#' @param last how many of the last data values to show before the forecasts
#'   (all when `NULL`).
#' @param col colour of the forecasts; the intervals are shaded lighter.
#' @export
plot.varma_forecast <- function(x, last = NULL, col = "steelblue", ...) {
  r <- length(x$series)
  x$data <- as.matrix(x$data)
  n <- nrow(x$data)
  keep <- if (is.null(last)) seq_len(n) else seq.int(max(1L, n - last + 1L), n)
  dt <- if (is.null(x$data_times)) seq_len(n) else x$data_times
  ft <- x$times
  op <- graphics::par(mfrow = c(r, 1L), mar = c(3, 4, 2, 1), mgp = c(2, 0.6, 0))
  on.exit(graphics::par(op))
  lev <- order(x$level, decreasing = TRUE)
  shades <- grDevices::adjustcolor(col, alpha.f = 0.2)
  for (i in seq_len(r)) {
    y <- x$data[keep, i]
    fm <- matrix(as.numeric(x$mean), ncol = r)[, i]
    lo <- x$lower[, i, , drop = FALSE]
    hi <- x$upper[, i, , drop = FALSE]
    graphics::plot(range(c(dt[keep], ft)), range(c(y, lo, hi)), type = "n", xlab = "time",
                   ylab = x$series[i], main = sprintf("%s: forecasts with %s intervals",
                                                    x$series[i],
                                                    paste0(format(x$level, trim = TRUE), "%",
                                                           collapse = ", ")), ...)
    # the fan opens at the last value of the data
    for (k in lev)
      graphics::polygon(c(dt[n], ft, rev(ft)), c(x$data[n, i], lo[, 1, k], rev(hi[, 1, k])),
                        col = shades, border = NA)
    graphics::lines(dt[keep], y)
    graphics::lines(c(dt[n], ft), c(x$data[n, i], fm), col = col, lwd = 2)
  }
  invisible(x)
}

# ---- data and times ----

# Which columns of a data frame hold its times (Date or POSIXct).
time_columns <- function(x) vapply(x, function(col) inherits(col, c("Date", "POSIXct")), TRUE)

# Data as an n x r matrix of values with its times: list(values, times
# (numeric, Date or POSIXct; NULL for plain positions), tsp (a ts's), index
# (a zoo/xts index), kind).
as_data <- function(x, r, what, allow_na = FALSE) {
  original_class <- class(x)
  times <- NULL
  tsp <- NULL
  kind <- "plain"
  if (inherits(x, "zoo")) {
    if (!requireNamespace("zoo", quietly = TRUE))
      stop(sprintf("'%s' is a zoo/xts series: install the zoo package to use it", what),
           call. = FALSE)
    times <- zoo::index(x)
    kind <- "zoo"
    x <- zoo::coredata(x)
    if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  } else if (stats::is.ts(x)) {
    tsp <- stats::tsp(x)
    times <- as.numeric(stats::time(x))
    kind <- "ts"
    x <- if (is.null(dim(x))) matrix(as.numeric(x), ncol = 1L) else
      matrix(as.numeric(x), nrow(x), dimnames = list(NULL, colnames(x)))
  } else if (is.data.frame(x)) {
    tcol <- time_columns(x)
    if (sum(tcol) == 1L) {
      times <- x[[which(tcol)]]
      kind <- "frame"
      x <- x[!tcol]
    }
    x <- frame_values(x, what)
  }
  if (!is.numeric(x))
    stop(sprintf("'%s' must be numbers: a ts, matrix, data frame or zoo/xts series", what),
         call. = FALSE)
  if (is.null(dim(x))) {
    if (r != 1L)
      stop(sprintf("'%s' must have %d columns (one per series)", what, r), call. = FALSE)
    x <- matrix(x, ncol = 1L)
  }
  if (length(dim(x)) != 2L || ncol(x) != r)
    stop(sprintf("'%s' must have %d columns (one per series), time down the rows", what, r),
         call. = FALSE)
  if (nrow(x) < 1L) stop(sprintf("'%s' has no values", what), call. = FALSE)
  # a sum that is finite tells all values are, without a logical copy
  if (!is.finite(sum(x)) && !all(is.finite(x) | (allow_na & is.na(x))))
    stop(sprintf("'%s' must be finite numbers: it has %d missing or infinite values", what,
                 sum(!is.finite(x))), call. = FALSE)
  if (!is.double(x)) storage.mode(x) <- "double"
  if (!is.null(attr(x, "tsp"))) attr(x, "tsp") <- NULL
  list(values = x, times = times, tsp = tsp, kind = kind, original_class = original_class)
}

# Times of the h values after the data: a ts continues its time; Date and
# POSIXct times continue with their last step when the times are regular;
# otherwise positions n + 1, ..., n + h.
future_times <- function(d, h) {
  n <- NROW(d$values)
  if (!is.null(d$tsp)) return(d$tsp[2] + seq_len(h) / d$tsp[3])
  tt <- d$times
  if (is.null(tt) || length(tt) < 2L) return(n + seq_len(h))
  steps <- diff(as.numeric(tt))
  if (inherits(tt, "Date")) {
    # monthly, quarterly and yearly dates continue by calendar months
    mon <- as.POSIXlt(tt)$mon + 12 * as.POSIXlt(tt)$year
    dm <- diff(mon)
    if (length(unique(dm)) == 1L && dm[1] > 0 && length(unique(as.POSIXlt(tt)$mday)) == 1L)
      return(seq(tt[n], by = paste(dm[1], "months"), length.out = h + 1L)[-1L])
  }
  if (all(abs(steps - steps[1]) <= 1e-8 * abs(steps[1])) && steps[1] > 0)
    return(tt[n] + steps[1] * seq_len(h))
  n + seq_len(h)
}

# The model's mean path (r x N), for times 1..N of the data and what follows,
# from 'mean' (overriding) or the model's mean and drift; NULL for none.
# A model with regression coefficients on inputs (from as_varma() of a fit
# with regressors) adds beta z_t, with 'xreg' holding z_t for the N times.
model_mean_path <- function(object, mean, N, r, xreg = NULL) {
  if (!is.null(mean)) {
    mu <- as_mean(mean, N, r)
    if (ncol(mu) < N) mu <- mu[, c(seq_len(ncol(mu)), rep(ncol(mu), N - ncol(mu))), drop = FALSE]
    return(mu)
  }
  m0 <- object[["mean"]]
  dr <- object[["drift"]]
  beta <- object[["xcoef"]]
  if (is.null(m0) && is.null(dr) && is.null(beta)) return(NULL)
  mu <- matrix(if (is.null(m0)) 0 else m0, r, N)
  if (!is.null(dr)) mu <- mu + outer(dr, seq_len(N))
  if (!is.null(beta)) {
    nz <- dim(beta)[2]
    if (is.null(xreg))
      stop(sprintf(paste0("the model regresses on %d input series (%s): give their values for ",
                          "the data's times and the new ones as 'xreg' (%d rows)"), nz,
                   paste(object$xreg_names, collapse = ", "), N), call. = FALSE)
    if (is.data.frame(xreg)) xreg <- as.matrix(xreg)
    if (is.null(dim(xreg))) xreg <- matrix(xreg, ncol = 1L)
    if (!is.numeric(xreg) || nrow(xreg) != N || ncol(xreg) != nz || !all(is.finite(xreg)))
      stop(sprintf(paste0("'xreg' must be finite numbers with %d rows (the data's times and the ",
                          "new ones) and %d columns (%s)"), N, nz,
                   paste(object$xreg_names, collapse = ", ")), call. = FALSE)
    mu <- mu + matrix(beta[, , 1L], r, nz) %*% t(unname(xreg))
  }
  mu
}

# Times as printed: months and quarters of a monthly or quarterly ts by name,
# other ts times with the digits that tell them apart.
time_labels <- function(times, frequency) {
  if (is.null(frequency) || !is.numeric(times)) return(format(times))
  year <- floor(times + 1e-8)
  cycle <- round((times - year) * frequency) + 1
  if (frequency == 12) return(paste(month.abb[cycle], year))
  if (frequency == 4) return(paste0(year, " Q", cycle))
  if (frequency == 1) return(format(year))
  format(times, digits = max(6L, ceiling(log10(max(abs(times), 1))) + ceiling(log10(frequency)) + 1))
}
