#' Ornstein-Uhlenbeck model
#'
#' Builds a validated stationary multivariate Ornstein-Uhlenbeck (OU) process
#' \deqn{dX_t = -A (X_t - \mu)\, dt + dW_t}
#' of dimension \eqn{n}, given by its stationary covariance `cov`
#' (\eqn{\Sigma}), its mean `mu` and either
#'
#' * persistence times `tau`: the drift is diagonal,
#'   \eqn{A = \mathrm{diag}(1/\tau_1, \dots, 1/\tau_n)}, so component \eqn{i}
#'   forgets its past at rate \eqn{1/\tau_i}; or
#' * a full drift matrix `drift` (\eqn{A}) whose eigenvalues all have positive
#'   real parts.
#'
#' The Brownian motion \eqn{W} has the driving covariance
#' \eqn{Q = A \Sigma + \Sigma A^T} per unit time, which must be positive
#' semidefinite for `cov` to be the stationary covariance of such a process:
#' with persistence times, strongly correlated components whose times differ
#' a lot are not possible. The model is checked when it is made, with a
#' message that says what to change.
#'
#' Over a gap \eqn{g}, \eqn{X_{t+g} - \mu = \Phi (X_t - \mu) + e} with
#' \eqn{\Phi = e^{-A g}} and \eqn{e} normal with covariance
#' \eqn{\Sigma - \Phi \Sigma \Phi^T}, independent of the past: [simulate.ou()]
#' draws from these exact transitions at any observation times, and
#' [acvf.ou()] gives the lag covariances \eqn{\Phi \Sigma}.
#'
#' @param tau persistence times, positive numbers (one per component); or
#'   `NULL` when `drift` is given.
#' @param cov the stationary covariance, a symmetric positive semidefinite
#'   \code{n x n} matrix (a non-negative number when \code{n = 1}).
#' @param mu the mean, a numeric vector of length \eqn{n}; `NULL` for zero.
#' @param drift the drift matrix \eqn{A}, an \code{n x n} matrix whose
#'   eigenvalues have positive real parts; or `NULL` when `tau` is given. An
#'   exactly diagonal drift is the same model as the persistence times
#'   `1 / diag(drift)`.
#' @param x an `"ou"` model.
#' @param digits passed to [print()].
#' @param ... passed to [print()].
#' @return An object of class `"ou"`: a list with `tau` (or `NULL`), `drift`
#'   (or `NULL`), `cov`, `mu`, the dimension `n` and the series names `series`
#'   (from the dimnames of `cov`, else the names of `tau`, `drift` or `mu`;
#'   `NULL` when there are none).
#' @seealso [acvf.ou()], [spectral_radii.ou()], [simulate.ou()]
#' @examples
#' # two components that forget their past within 1 and 5 time units
#' m <- ou(tau = c(1, 5), cov = matrix(c(1, 0.5, 0.5, 2), 2))
#' m
#' # a full drift: component 2 is pushed by component 1
#' A <- matrix(c(1, -0.5, 0, 0.5), 2)
#' ou(drift = A, cov = diag(2), mu = c(10, 0))
#' @export
ou <- function(tau = NULL, cov, mu = NULL, drift = NULL) {
  if (missing(cov)) stop("'cov' is required: the stationary covariance matrix", call. = FALSE)
  if (is.null(tau) == is.null(drift))
    stop("give exactly one of 'tau' (persistence times) and 'drift' (a drift matrix)", call. = FALSE)
  series <- NULL
  pick <- function(nm) if (is.null(series) && length(nm) == n && !anyNA(nm)) as.character(nm) else series
  cov <- as_square(cov, "cov")
  n <- nrow(cov)
  if (!isSymmetric(unname(cov), tol = 100 * .Machine$double.eps))
    stop("'cov' must be symmetric", call. = FALSE)
  if (all(is.finite(cov))) {
    ev <- eigen(unname(cov), symmetric = TRUE, only.values = TRUE)$values
    if (min(ev) < -100 * n * .Machine$double.eps * max(abs(ev)))
      stop(sprintf(paste0("'cov' must be positive semidefinite (a covariance matrix), but its ",
                          "smallest eigenvalue is %.4g"), min(ev)), call. = FALSE)
  }
  series <- pick(rownames(cov))
  series <- pick(colnames(cov))
  if (!is.null(tau)) {
    if (!is.numeric(tau) || !is.null(dim(tau)) || length(tau) != n)
      stop(sprintf("'tau' must be a numeric vector of %d persistence times, one per row of 'cov'", n),
           call. = FALSE)
    if (!all(is.finite(tau)) || any(tau <= 0))
      stop("'tau' must hold positive finite persistence times", call. = FALSE)
    series <- pick(names(tau))
    tau <- as.double(tau)
  } else {
    drift <- as_square(drift, "drift")
    if (nrow(drift) != n)
      stop(sprintf("'drift' must be %d x %d to match 'cov'", n, n), call. = FALSE)
    series <- pick(rownames(drift))
  }
  if (is.null(mu)) {
    mu <- rep(0, n)
  } else {
    if (!is.numeric(mu) || length(mu) != n || !all(is.finite(mu)))
      stop(sprintf("'mu' must be a finite numeric vector of length %d", n), call. = FALSE)
    series <- pick(names(mu))
    mu <- as.double(mu)
  }
  dimnames(cov) <- if (is.null(series)) NULL else list(series, series)
  if (!is.null(drift)) dimnames(drift) <- dimnames(cov)
  model <- structure(list(tau = tau, drift = drift, cov = cov, mu = mu, n = n, series = series),
                     class = "ou")
  ou_call(model, .Call(tessaro_ou_validate_R, ou_first(model), unname(cov), mu))
  model
}

#' @rdname ou
#' @export
print.ou <- function(x, digits = getOption("digits"), ...) {
  cat(sprintf("Ornstein-Uhlenbeck model of dimension %d (%s)\n", x$n,
              if (is.null(x$drift)) "persistence times" else "full drift"))
  if (!is.null(x$series)) cat("Series:", paste(x$series, collapse = ", "), "\n")
  if (is.null(x$drift)) {
    cat("tau:\n")
    print(stats::setNames(x$tau, x$series), digits = digits, ...)
  } else {
    cat("drift:\n")
    print(x$drift, digits = digits, ...)
  }
  cat("cov:\n")
  print(x$cov, digits = digits, ...)
  cat("mu:\n")
  print(stats::setNames(x$mu, x$series), digits = digits, ...)
  invisible(x)
}

#' Lag covariances of an Ornstein-Uhlenbeck model
#'
#' \eqn{\mathrm{Cov}(X_{t+h}, X_t) = e^{-A h} \Sigma} for each real lag
#' \eqn{h} (negative lags give the transposes), computed exactly: in closed
#' form for persistence times, through a matrix exponential for a full drift.
#'
#' @param model an [ou()] model.
#' @param lags the lags, finite real numbers in any order, in the model's
#'   time unit; or time differences (`difftime`, for instance
#'   `as.difftime(c(0, 12, 24), units = "hours")` or `dates - dates[1]`).
#' @param ... not used: arguments the method does not have are refused.
#' @param units for lags given as time differences: the model's time unit
#'   (the unit of `tau` or of the drift's rates), one of `"secs"`, `"mins"`,
#'   `"hours"`, `"days"`, `"weeks"`; `NULL` for the unit of the time
#'   differences.
#' @return A [lag array][lag_array] of \code{n x n x length(lags)}: slice `k`
#'   is the covariance at lag `lags[k]`, whose entry `(i, j)` is the covariance
#'   of component `i` at time `t + lag` with component `j` at time `t`. The
#'   slices are named by the lags' numbers (`format(lags, trim = TRUE)`) and
#'   the lags are kept as given in the attribute `"lags"`. It plots as curves
#'   against the lags.
#' @examples
#' m <- ou(tau = 2, cov = 3)
#' acvf(m, c(0, 0.5, 1))[1, 1, ]  # 3 * exp(-lag / 2)
#' m2 <- ou(drift = matrix(c(1, -0.5, 0, 0.5), 2), cov = diag(2))
#' G <- acvf(m2, c(0.25, 1, 4))
#' G[, , 2]  # lag 1: slices are named format(lags, trim = TRUE)
#' plot(cov2corr(acvf(m2, seq(-3, 3, by = 0.05))))
#' # persistence times in days, lags as time differences
#' daily <- ou(tau = 7, cov = 1)
#' acvf(daily, as.difftime(c(0, 12, 24), units = "hours"), units = "days")
#' @export
acvf.ou <- function(model, lags, ..., units = NULL) {
  refuse_dots("ou", ..., fun = "acvf()")
  check_ou(model)
  if (missing(lags)) stop("'lags' is required: the real lags of the covariances", call. = FALSE)
  given <- as_model_lags(lags, units)
  lags <- given$value
  if (!is.numeric(lags) || !all(is.finite(lags)))
    stop("'lags' must be a vector of finite numbers", call. = FALSE)
  lags <- as.double(as.vector(lags))
  if (as.double(model$n)^2 * length(lags) > 2^52)
    stop("too many 'lags' for a result R can hold", call. = FALSE)
  G <- ou_call(model, .Call(tessaro_ou_acvf_R, ou_first(model), unname(model$cov), model$mu, lags))
  lag_array(G, model$series, "autocovariance", lags = if (is.null(given$given)) lags else given$given)
}

#' Spectral radius of an Ornstein-Uhlenbeck transition
#'
#' The largest modulus of an eigenvalue of the transition matrix
#' \eqn{e^{-A g}} over a gap \eqn{g}: \eqn{e^{-g \lambda}} with \eqn{\lambda}
#' the smallest real part of an eigenvalue of the drift (\eqn{1 / \tau} for the
#' largest persistence time). It is how much of a deviation from the mean is
#' left after the gap, in the slowest direction: observations \eqn{g} apart
#' form a stationary VAR(1) series with this radius.
#'
#' @param model an [ou()] model.
#' @param gap positive gaps between observations.
#' @param ... not used: arguments the method does not have are refused.
#' @return A numeric vector of the radii, named by the gaps.
#' @seealso [spectral_radii()] for VARMA models.
#' @examples
#' spectral_radii(ou(tau = c(1, 4), cov = diag(2)), gap = c(1, 2))  # exp(-1/4), exp(-1/2)
#' @export
spectral_radii.ou <- function(model, gap, ...) {
  refuse_dots("ou", ..., fun = "spectral_radii()")
  check_ou(model)
  if (missing(gap)) stop("'gap' is required: the positive gaps between observations", call. = FALSE)
  if (!is.numeric(gap) || length(gap) < 1L || !all(is.finite(gap)) || any(gap <= 0))
    stop("'gap' must hold positive finite numbers", call. = FALSE)
  gap <- as.double(as.vector(gap))
  first <- ou_first(model)
  cov <- unname(model$cov)
  r <- vapply(gap, function(g)
    ou_call(model, .Call(tessaro_ou_specrad_R, first, cov, model$mu, g)), 0)
  stats::setNames(r, format(gap, trim = TRUE))
}

#' Simulate an Ornstein-Uhlenbeck model at any observation times
#'
#' Draws `nsim` independent paths observed at the given strictly increasing
#' times, which need not be evenly spaced: numbers, dates, date-times or time
#' differences. The first observation comes from
#' the stationary law \eqn{N(\mu, \Sigma)}, each later one from the exact
#' Gaussian transition over the gap to the previous time (see [ou()]), so
#' nothing is discretised and no burn-in is needed. Runs of equal gaps reuse
#' one transition.
#'
#' @param object an [ou()] model.
#' @param nsim the number of paths, a positive whole number.
#' @param seed `NULL`, or a number for [set.seed()]: as in [stats::simulate()],
#'   R's random state is set from it for this call and restored afterwards.
#' @param times the observation times, finite and strictly increasing: numbers
#'   in the model's time unit (for instance `cumsum(rexp(100))`), dates
#'   (`Date`), date-times (`POSIXct`), time differences (`difftime`), or a
#'   `zoo` or `xts` series, whose index (of one of these classes) is taken.
#' @param ... not used: arguments the method does not have are refused.
#' @param rng `NULL` (a new 'glimmet' generator seeded from R's random numbers,
#'   so that [set.seed()] makes the result reproducible), or a generator from
#'   [glimmet::glimmet_rng()], which is used and advanced.
#' @param units for times given as dates, date-times or time differences: the
#'   model's time unit (the unit of `tau` or of the drift's rates), one of
#'   `"secs"`, `"mins"`, `"hours"`, `"days"`, `"weeks"`. `NULL` (the default)
#'   takes days for dates, seconds for date-times and the unit of time
#'   differences. Dates and date-times are counted from the first of them
#'   (the process is stationary, so only the gaps matter).
#' @return A [simulated path][tessaro_path]: with `nsim = 1` a
#'   \code{length(times) x n} matrix, one row per time and one column per
#'   component; otherwise a \code{length(times) x n x nsim} array. Attributes:
#'   `"times"` (the times as given: numbers, or in their class) and `"seed"`
#'   (as for [stats::simulate()]; `NULL` when `rng` is given). It indexes and
#'   computes as the plain matrix or array, and `plot()` draws the paths
#'   against the times.
#' @examples
#' m <- ou(tau = c(1, 5), cov = matrix(c(1, 0.5, 0.5, 2), 2), mu = c(0, 10))
#' set.seed(1)
#' times <- cumsum(rexp(200, rate = 4))
#' x <- simulate(m, times = times, seed = 42)
#' plot(x)
#' # at dates, tau in days; at date-times, tau in hours
#' days <- as.Date("2024-03-01") + c(0, 1, 2, 5, 6, 7, 8, 9, 12, 13)
#' simulate(m, times = days, seed = 1)
#' stamps <- as.POSIXct("2024-03-01 09:00", tz = "UTC") + 60 * c(0, 5, 30, 45, 120)
#' simulate(m, times = stamps, units = "hours", seed = 1)
#' # 500 paths at a few times; their covariance at one gap
#' y <- simulate(m, nsim = 500, times = c(0, 0.5), seed = 1)
#' cov(y[2, 1, ], y[1, 1, ])  # near acvf(m, 0.5)[1, 1, 1] = exp(-0.5)
#' @importFrom stats simulate
#' @export
simulate.ou <- function(object, nsim = 1, seed = NULL, times, ..., rng = NULL, units = NULL) {
  refuse_dots("ou", ...)
  check_ou(object)
  rng <- check_rng(rng)
  if (missing(times)) stop("'times' is required: the observation times", call. = FALSE)
  given <- as_model_times(times, units)
  times <- given$value
  if (!is.numeric(times) || length(times) < 1L)
    stop("'times' must be a vector of finite numbers", call. = FALSE)
  times <- as.double(as.vector(times))
  if (!is.numeric(nsim) || length(nsim) != 1L || is.na(nsim) || nsim < 1 || nsim != round(nsim) ||
      nsim > .Machine$integer.max)
    stop("'nsim' must be a positive whole number", call. = FALSE)
  nsim <- as.integer(nsim)
  if (as.double(object$n) * length(times) * nsim > 2^52)
    stop("the simulation would hold more values than an R array can; use fewer times or paths",
         call. = FALSE)
  seed_attr <- simulate_seed(seed, rng)
  # The entry point returns the paths time down the rows, length(times) x n x
  # nsim. The result is assigned inside and the handled expression's value is
  # NULL, so that nothing else refers to it and it is shaped below in place
  # (passing it to a function would copy it).
  # The times are checked there too (finite, increasing by finite gaps).
  x <- NULL
  ou_call(object, tryCatch({
    x <- .Call(tessaro_ou_sim_rows_R, ou_first(object), unname(object$cov), object$mu, times,
               nsim, rng)
    NULL
  }, error = function(e) {
    if (!identical(conditionMessage(e), "t must be finite and strictly increasing with finite gaps"))
      stop(e)
    stop(if (all(is.finite(times))) "'times' must be strictly increasing" else
      "'times' must be a vector of finite numbers", call. = FALSE)
  }))
  if (nsim == 1L) {
    dim(x) <- c(length(times), object$n)
    if (!is.null(object$series)) dimnames(x) <- list(NULL, object$series)
  } else if (!is.null(object$series)) {
    dimnames(x) <- list(NULL, object$series, NULL)
  }
  as_path(x, if (is.null(given$given)) times else given$given, seed_attr)
}

# ---- helpers ----

check_ou <- function(model) {
  if (!inherits(model, "ou")) stop("'model' must be an Ornstein-Uhlenbeck model (see ou())", call. = FALSE)
  invisible(model)
}

# The first model argument of the entry points: persistence times or the drift.
ou_first <- function(model) if (is.null(model$drift)) model$tau else unname(model$drift)

# Runs a library call for an OU model and turns its messages into ones that
# say what to change.
ou_call <- function(model, expr) {
  tryCatch(expr, error = function(e) stop(ou_message(conditionMessage(e)), call. = FALSE))
}

ou_message <- function(msg) {
  switch(msg,
    "OU covariance is not positive semidefinite" =,
    "matrix is not positive semidefinite" =
      "'cov' must be positive semidefinite (a component with variance 0 must have covariance 0 with every other)",
    "OU covariance and persistence times are incompatible (driving PSD)" =,
    "OU covariance and persistence times are incompatible" =
      paste("'cov' cannot be the stationary covariance of an OU process with these persistence times:",
            "the driving covariance (1/tau[i] + 1/tau[j]) * cov[i, j] it needs is not positive semidefinite;",
            "lower the correlations between components whose 'tau' differ much, or give a full 'drift'"),
    "OU covariance and drift matrix are incompatible (driving PSD)" =
      paste("'cov' cannot be the stationary covariance of an OU process with this drift:",
            "the driving covariance drift %*% cov + cov %*% t(drift) is not positive semidefinite"),
    "OU driving covariance is not representable" =
      "drift %*% cov + cov %*% t(drift) overflows; rescale 'cov' or the time unit",
    "OU drift matrix must have eigenvalues with positive real parts" =
      "'drift' must have eigenvalues with positive real parts (a stationary, mean-reverting process)",
    "OU transition failed stationarity accuracy check" =,
    "OU matrix exponential may be inaccurate" =
      paste("the transition over a gap could not be computed accurately (", msg,
            "); the drift may be too ill-conditioned: try rescaling the time unit", sep = ""),
    msg)
}
