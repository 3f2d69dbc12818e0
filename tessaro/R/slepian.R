#' Slepian process model
#'
#' The stationary Gaussian moving-window process of dimension n
#' \deqn{X(t) = \mu + (W(t) - W(t-1)) + B\,(W(t-1) - W(t-2)),}
#' where \eqn{W} is an n-dimensional Brownian motion whose increments have
#' covariance \eqn{\Sigma} per unit time. Sampled at integer times it is the
#' vector MA(1) series \eqn{x_k = e_k + B e_{k-1}} with innovation covariance
#' \eqn{\Sigma}; between integer lags its autocovariance is the straight-line
#' interpolation of the MA(1) autocovariances, and it vanishes from lag 2 on.
#' With \eqn{B = 0} it is the classic Slepian process, whose autocovariance is
#' the triangle \eqn{(1 - |h|) S} for \eqn{|h| \le 1}.
#'
#' The model is given by its marginal covariance
#' \eqn{S = \Sigma + B \Sigma B^T} rather than by \eqn{\Sigma}: the innovation
#' covariance is found from `cov` and `B` when the model is made (as
#' [innovation_cov()] does for a VARMA model), and so is a factor
#' \eqn{L} with \eqn{L L^T = \Sigma}, which [acvf()][acvf.slepian] and
#' [simulate()][simulate.slepian] reuse.
#'
#' @param B the MA coefficient, an \code{n x n} matrix (a number when
#'   \code{n = 1}); `0` (or a zero matrix) gives the classic Slepian process.
#' @param cov the marginal covariance \eqn{S = \mathrm{Cov}(X(t))}, a symmetric
#'   positive semidefinite \code{n x n} matrix (a number when \code{n = 1}).
#' @param mu the mean, a numeric vector of length n; `NULL` for zero.
#' @return An object of class `"slepian"`: a list with `B`, `cov`, `mu`, the
#'   dimension `n`, the innovation covariance `Sig` (\eqn{\Sigma}), its factor
#'   `factor` (\eqn{L}) and the series names `series` (`NULL` when there are
#'   none).
#' @seealso [acvf.slepian()], [simulate.slepian()], [gamma_times()]
#' @examples
#' m <- slepian(B = 0.5, cov = 1.25)
#' m          # Sig = 1
#' acvf(m, c(0, 0.5, 1, 1.5, 2))[1, 1, ]  # 1.25, 0.875, 0.5, 0.25, 0
#' # two series with names and a mean
#' S <- matrix(c(2, 0.5, 0.5, 1), 2, dimnames = list(c("a", "b"), c("a", "b")))
#' slepian(B = diag(c(0.3, -0.2)), cov = S, mu = c(1, 0))
#' @export
slepian <- function(B, cov, mu = NULL) {
  if (missing(cov))
    stop("'cov' is required: the marginal covariance of the process", call. = FALSE)
  if (missing(B))
    stop("'B' is required: the n x n MA coefficient (0 for the classic Slepian process)",
         call. = FALSE)
  cov <- as_square(cov, "cov")
  n <- nrow(cov)
  if (!isSymmetric(unname(cov), tol = 100 * .Machine$double.eps))
    stop("'cov' must be symmetric", call. = FALSE)
  series <- series_names(cov, B, NULL, n)
  if (is.numeric(B) && length(B) == 1L && is.null(dim(B)) && n > 1L && B == 0)
    B <- matrix(0, n, n)
  B <- as_square(B, "B")
  if (nrow(B) != n)
    stop(sprintf("'B' must be %d x %d to match 'cov' (it is %d x %d)", n, n, nrow(B), ncol(B)),
         call. = FALSE)
  if (is.null(mu)) mu <- numeric(n)
  if (!is.numeric(mu) || !is.null(dim(mu)) || length(mu) != n)
    stop(sprintf("'mu' must be a numeric vector of length %d (or NULL for zero)", n),
         call. = FALSE)
  if (!all(is.finite(mu))) stop("'mu' must be finite", call. = FALSE)
  if (is.null(series) && !is.null(names(mu)) && !anyNA(names(mu))) series <- names(mu)
  B <- unname(B)
  cov <- unname(cov)
  cov[upper.tri(cov)] <- t(cov)[upper.tri(cov)]  # exactly symmetric, from the lower triangle
  mu <- as.double(unname(mu))
  factor <- tryCatch(.Call(tessaro_slepian_factor_R, B, cov, mu), error = function(e)
    stop(slepian_cov_message(conditionMessage(e)), call. = FALSE))
  Sig <- tcrossprod(factor)
  labels <- if (is.null(series)) NULL else list(series, series)
  dimnames(cov) <- dimnames(Sig) <- labels
  names(mu) <- series
  structure(list(B = B, cov = cov, mu = mu, n = n, Sig = Sig, factor = factor,
                 series = series),
            class = "slepian")
}

# The library's reason why no innovation covariance fits (B, cov), said in
# terms of the arguments.
slepian_cov_message <- function(msg) {
  sprintf(paste0("no innovation covariance Sig gives the marginal covariance 'cov' = ",
                 "Sig + B Sig B' with this 'B' (%s); 'cov' must be positive semidefinite ",
                 "and large enough for 'B'"), msg)
}

#' @export
print.slepian <- function(x, digits = getOption("digits"), ...) {
  cat(sprintf("Slepian process of dimension %d\n", x$n))
  cat("X(t) = mu + (W(t) - W(t-1)) + B (W(t-1) - W(t-2)), Cov(W(1) - W(0)) = Sig\n")
  if (!is.null(x$series)) cat("Series:", paste(x$series, collapse = ", "), "\n")
  labels <- if (is.null(x$series)) NULL else list(x$series, x$series)
  cat("B:\n")
  print(matrix(x$B, x$n, x$n, dimnames = labels), digits = digits, ...)
  cat("Marginal covariance (cov):\n")
  print(x$cov, digits = digits, ...)
  cat("Innovation covariance per unit time (Sig):\n")
  print(x$Sig, digits = digits, ...)
  cat("Mean (mu):", format(x$mu, digits = digits), "\n")
  invisible(x)
}

#' Autocovariances of a Slepian process at real lags
#'
#' \eqn{\mathrm{Cov}(X(t + h), X(t))} for each lag \eqn{h}:
#' \eqn{(1 - h) S + h\,G_1} for \eqn{0 \le h \le 1},
#' \eqn{(2 - h)\,G_1} for \eqn{1 \le h \le 2} and zero beyond, where
#' \eqn{S} is the marginal covariance and \eqn{G_1 = B \Sigma} the covariance
#' at lag 1; a negative lag gives the transpose of the block of its absolute
#' value.
#'
#' @param model a [slepian()] model.
#' @param lags the lags, a numeric vector of finite real numbers (any order,
#'   negative allowed) in the model's time unit (the length of the windows);
#'   or time differences (`difftime`).
#' @param ... not used: arguments the method does not have are refused.
#' @param units for lags given as time differences: the model's time unit,
#'   one of `"secs"`, `"mins"`, `"hours"`, `"days"`, `"weeks"`; `NULL` for
#'   the unit of the time differences.
#' @return A [lag array][lag_array] of \code{n x n x length(lags)} whose
#'   slices are labelled by the lags' numbers (`format(lags, trim = TRUE)`),
#'   with the lags as given in the attribute `"lags"`; entry `(i, j)` of a
#'   slice is the covariance of series `i` at time `t + h` with series `j` at
#'   time `t`. It plots as curves against the lags.
#' @examples
#' m <- slepian(B = matrix(c(0.5, 0.2, -0.1, 0.3), 2), cov = diag(2))
#' G <- acvf(m, seq(0, 2.5, by = 0.5))
#' G[, , "1.0"]
#' as.data.frame(G)[1:8, ]
#' acvf(slepian(B = 0, cov = 1), c(-1.5, -0.25, 0, 0.25))[1, 1, ]
#' plot(acvf(m, seq(-2.5, 2.5, by = 0.05)))
#' # windows of one day, lags in hours
#' acvf(slepian(B = 0, cov = 1), as.difftime(c(0, 6, 12), units = "hours"), units = "days")
#' @export
acvf.slepian <- function(model, lags, ..., units = NULL) {
  refuse_dots("slepian", ..., fun = "acvf()")
  check_slepian(model)
  if (missing(lags)) stop("'lags' is required: a numeric vector of real lags", call. = FALSE)
  given <- as_model_lags(lags, units)
  lags <- given$value
  if (!is.numeric(lags) || !is.null(dim(lags)))
    stop("'lags' must be a numeric vector of real lags", call. = FALSE)
  if (!all(is.finite(lags))) stop("'lags' must be finite", call. = FALSE)
  lags <- as.double(unname(lags))
  G <- .Call(tessaro_slepian_acvf_R, model$B, model$factor, model$mu, unname(model$cov), lags)
  lag_array(G, model$series, "autocovariance", lags = if (is.null(given$given)) lags else given$given)
}

#' Simulate a Slepian process at given times
#'
#' Draws `nsim` independent paths of a [slepian()] process observed at any
#' strictly increasing times, exactly: each value is a linear function of the
#' Brownian increments over the windows \eqn{[t - 2, t - 1]} and
#' \eqn{[t - 1, t]}, and the increments over the pieces that the windows of
#' all times cut the time axis into are drawn once and shared. Every path
#' starts from the stationary distribution; there is no burn-in. Times may be
#' close together, far apart or large (window boundaries are computed
#' exactly).
#'
#' @param object a [slepian()] model.
#' @param nsim number of paths.
#' @param seed `NULL` or a single number: as in [stats::simulate()], R's
#'   random-number state is set from it with [set.seed()] for this call (and
#'   restored afterwards). Not together with `rng`.
#' @param times the observation times, finite and strictly increasing: a
#'   numeric vector in the model's time unit (for instance from
#'   [gamma_times()]), dates (`Date`), date-times (`POSIXct`), time differences
#'   (`difftime`), or a `zoo` or `xts` series, whose index is taken.
#' @param ... not used: arguments the method does not have are refused.
#' @param rng `NULL` (a new generator seeded from R's random numbers, so that
#'   [set.seed()] makes the result reproducible), or a generator made by
#'   [glimmet::glimmet_rng()], which is used and advanced.
#' @param units for times given as dates, date-times or time differences: the
#'   model's time unit (the length of the windows), one of `"secs"`,
#'   `"mins"`, `"hours"`, `"days"`, `"weeks"`. `NULL` (the default) takes days
#'   for dates, seconds for date-times and the unit of time differences.
#'   Dates and date-times are counted from the first of them.
#' @return A [simulated path][tessaro_path]: with `nsim = 1` a
#'   \code{length(times) x n} matrix, time down the rows; otherwise a
#'   \code{length(times) x n x nsim} array. Attributes `"times"` (the times
#'   as given: numbers, or in their class) and `"seed"` (as in
#'   [stats::simulate()]; `NULL` when `rng` is given). It indexes and computes
#'   as the plain matrix or array, and `plot()` draws the paths against the
#'   times.
#' @seealso [gamma_times()] for random observation times, [acvf.slepian()].
#' @examples
#' m <- slepian(B = 0.5, cov = 1.25)
#' x <- simulate(m, times = c(0, 0.3, 1, 2.5), seed = 1)
#' x
#' # paths at random times
#' tt <- gamma_times(100, shape = 2, mean_gap = 0.25, seed = 2)
#' y <- simulate(m, nsim = 3, times = tt, seed = 3)
#' dim(y)
#' plot(y)
#' # windows of one week, at dates
#' wk <- simulate(m, times = as.Date("2024-01-01") + 0:60, units = "weeks", seed = 4)
#' plot(wk)
#' # a generator of one's own
#' g <- glimmet::glimmet_rng(42)
#' z <- simulate(m, times = tt, rng = g)
#' @importFrom stats simulate
#' @export
simulate.slepian <- function(object, nsim = 1, seed = NULL, times, ..., rng = NULL, units = NULL) {
  refuse_dots("slepian", ...)
  check_slepian(object)
  if (missing(times))
    stop("'times' is required: the observation times, finite and strictly increasing",
         call. = FALSE)
  given <- as_model_times(times, units)
  times <- given$value
  if (!is.numeric(times) || !is.null(dim(times)) || length(times) < 1L)
    stop("'times' must be a numeric vector of observation times", call. = FALSE)
  if (length(times) > 715827882)
    stop("'times' is too long: at most 715827882 times", call. = FALSE)
  nsim <- slepian_nsim(nsim)
  if (as.double(length(times)) * object$n * nsim > 2^52)
    stop("the result would be too large: length(times) * n * nsim is above 2^52", call. = FALSE)
  rng <- check_rng(rng)
  seed_attr <- simulate_seed(seed, rng)
  times <- as.double(unname(times))
  # The entry point checks the times too, and returns the paths time down the
  # rows, length(times) x n x nsim. The result is assigned inside and the
  # handled expression's value is NULL, so that nothing else refers to it and
  # it is shaped below in place (passing it to a function would copy it).
  x <- NULL
  tryCatch({
    x <- .Call(tessaro_slepian_sim_rows_R, object$B, object$factor, object$mu, times, nsim, rng)
    NULL
  }, error = function(e) {
    if (identical(conditionMessage(e), "t must be finite and strictly increasing"))
      stop("'times' must be finite and strictly increasing", call. = FALSE)
    stop(e)
  })
  if (nsim == 1L) {
    dim(x) <- c(length(times), object$n)
    if (!is.null(object$series)) dimnames(x) <- list(NULL, object$series)
  } else if (!is.null(object$series)) {
    dimnames(x) <- list(NULL, object$series, NULL)
  }
  as_path(x, if (is.null(given$given)) times else given$given, seed_attr)
}

slepian_nsim <- function(nsim) {
  if (!is.numeric(nsim) || length(nsim) != 1L || !is.finite(nsim) || nsim < 1 ||
      nsim != floor(nsim) || nsim > .Machine$integer.max)
    stop("'nsim' must be a single whole number of at least 1", call. = FALSE)
  as.integer(nsim)
}

check_slepian <- function(model) {
  if (!inherits(model, "slepian"))
    stop("'model' must be a Slepian model (see slepian())", call. = FALSE)
  invisible(model)
}
