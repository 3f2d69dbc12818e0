#' Simulate a VARMA model
#'
#' Simulates `nsim` independent replicates of `n` consecutive values of a
#' [varma()] model, without burn-in: the first values and shocks are drawn from
#' the exact stationary law of the model, so the series is stationary from its
#' first value on. Given initial values `x0`, the series continues them instead:
#' the shocks of the start-up period are drawn from their distribution given
#' those values (exactly for a stationary model; for a nonstationary one, given
#' the moving-average residuals of the values, which they then reproduce
#' exactly).
#'
#' **Mean.** `mean` shifts the series: \eqn{x_t = \mu_t + y_t} where \eqn{y_t}
#' follows the model. It may be a vector of length r (a constant mean), or a
#' matrix with r columns and between 1 and `n` rows (row t is the mean of time
#' t; when it has fewer than `n` rows its last row repeats). For one series a
#' plain vector of any length up to `n` is taken as such a path. Initial values
#' are given with their mean.
#'
#' **Exogenous inputs.** With `xreg` and `xcoef` the model becomes
#' \deqn{x_t = \sum_i A_i x_{t-i} + \sum_{k=0}^{s-1} C_k z_{t-k} + e_t + \sum_j B_j e_{t-j},}
#' a distributed lag of length s on the input series \eqn{z_t}. `xcoef` holds
#' \eqn{C_0, \dots, C_{s-1}}: an \code{r x nz x s} array (lag last), one
#' \code{r x nz} matrix (s = 1), or a list of such matrices. `xreg` holds the
#' inputs, time down the rows: an \code{n x nz} matrix shared by all replicates,
#' or an \code{n x nz x nsim} array with one input path per replicate (a vector
#' of length n for one input series). Such a model has no stationary start: it
#' always continues initial values `x0`, of which there must be at least
#' \eqn{\max(p, q, s - 1)}{max(p, q, s - 1)} (none are needed when p = q = 0
#' and s = 1). Its stationarity is not required, and `mean` is not used: a
#' constant input series with its coefficient plays that role. The innovation
#' covariance must be positive definite.
#'
#' **Random numbers.** Without `rng`, a new glimmet generator is seeded from
#' R's random numbers, so [set.seed()] or `seed` makes the result reproducible
#' (`seed` is handled as [stats::simulate()] handles it). With `rng`, a
#' generator from [glimmet::glimmet_rng()] is used and advanced instead; the
#' same generator state always gives the same series.
#'
#' **Interrupting.** A long simulation stops soon after an interrupt or a
#' time limit and returns nothing. A generator given as `rng` has then
#' advanced by an unspecified amount; a call with `seed` is unaffected, since
#' it makes a new generator each time (see "Stopping a long computation" in
#' [tessaro][tessaro-package]).
#'
#' @param object a [varma()] model.
#' @param nsim number of replicates.
#' @param seed `NULL` or a single number: as in [stats::simulate()], R's
#'   random-number state is set from it for this call and restored afterwards.
#'   Not allowed together with `rng`.
#' @param n length of each simulated series.
#' @param mean `NULL` (zero mean), a vector of length r, or a matrix of means
#'   with r columns and at most `n` rows (see Details).
#' @param x0 `NULL`, or initial values continued by every replicate: a
#'   \code{k0 x r} matrix (the same values for all replicates; a vector for one
#'   series) or a \code{k0 x r x nsim} array (one set per replicate). They
#'   become the first k0 rows of the result; k0 must be at least
#'   \eqn{\max(p, q)}{max(p, q)} and at most `n`.
#' @param shocks whether to attach the simulated innovations \eqn{e_t} (without
#'   the mean) as attribute `"shocks"`, an array of the same shape as the result.
#' @param xreg,xcoef exogenous inputs and their distributed-lag coefficients
#'   (see Details); both or neither.
#' @param rng `NULL` or a generator from [glimmet::glimmet_rng()].
#' @param ... ignored.
#' @return For `nsim = 1` an \code{n x r} time series (a [stats::ts()] matrix,
#'   which prints and plots as ts objects do), otherwise an
#'   \code{n x r x nsim} array: time runs down the rows, as in
#'   [stats::arima.sim()] and `ts` objects. Columns are named by the model's
#'   series when it has names. Attribute `"seed"` as in [stats::simulate()]
#'   (`NULL` when `rng` is given), and `"shocks"` when requested.
#' @seealso [varma()], [acvf()] for the autocovariances that the simulated
#'   series have from their first value on.
#' @examples
#' m <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), B = diag(0.4, 2),
#'            Sig = matrix(c(1, 0.3, 0.3, 2), 2))
#' x <- simulate(m, n = 200, seed = 1)
#' dim(x)
#' # many replicates: the first value already has the stationary covariance
#' xs <- simulate(m, nsim = 2000, n = 3, seed = 2)
#' cov(t(xs[1, , ]))
#' acvf(m, lag.max = 0)
#' # continue given values, around a mean, with the shocks
#' y <- simulate(m, n = 10, x0 = rbind(c(5, 5), c(6, 4)), mean = c(5, 5),
#'               shocks = TRUE, rng = glimmet::glimmet_rng(7))
#' head(y)
#' dim(attr(y, "shocks"))
#' # an input series with a distributed lag of length 2, one AR lag
#' m1 <- varma(A = 0.6, Sig = 1)
#' z <- sin(seq_len(50) / 5)
#' sx <- simulate(m1, n = 50, x0 = 0, xreg = z, xcoef = list(1, 0.5), seed = 3)
#' head(sx)
#' @importFrom stats simulate
#' @export
simulate.varma <- function(object, nsim = 1, seed = NULL, n, mean = NULL, x0 = NULL,
                           shocks = FALSE, xreg = NULL, xcoef = NULL, rng = NULL, ...) {
  check_model(object)
  r <- object$r
  if (missing(n)) stop("'n' is required: the length of each simulated series", call. = FALSE)
  nsim <- whole_number(nsim, "nsim", 1)
  n <- whole_number(n, "n", 1)
  if (!isTRUE(shocks) && !isFALSE(shocks))
    stop("'shocks' must be TRUE or FALSE", call. = FALSE)
  check_rng(rng)
  # in doubles: the integer products overflow
  if (as.double(n) * r * nsim > 2^52 || as.double(n) * r > .Machine$integer.max)
    stop("'n' and 'nsim' are too large: the result would not fit in memory", call. = FALSE)
  if (is.null(xreg) != is.null(xcoef))
    stop("give 'xreg' and 'xcoef' together (the inputs and their coefficients), or neither",
         call. = FALSE)

  exogenous <- !is.null(xcoef)
  Cz <- NULL
  Z <- NULL
  if (exogenous) {
    Cz <- as_xcoef(xcoef, r)
    nz <- dim(Cz)[2]
    Z <- as_xreg(xreg, n, nz, nsim)
    if (!is.null(mean))
      stop("'mean' is not used with exogenous inputs: give a constant input series instead",
           call. = FALSE)
  }
  need <- max(object$p, object$q, if (exogenous) dim(Cz)[3] - 1L else 0L)
  X0 <- as_x0(x0, n, r, nsim, need, exogenous)
  mu <- if (exogenous) NULL else as_mean(mean, n, r)

  seed_attr <- simulate_seed(seed, rng)
  # The result is assigned inside and the handled expression's value is NULL,
  # so that nothing else refers to the result and it is shaped below in place.
  out <- NULL
  tryCatch({
    out <- .Call(tessaro_sim_rows_R, object$A, object$B, Cz, object$Sig, mu, X0, Z,
                 as.integer(n), as.integer(nsim), shocks, rng)
    NULL
  },
    error = function(e) {
      msg <- conditionMessage(e)
      if (identical(msg, "nonstationary model"))
        msg <- paste0(nonstationary_message(object),
                      "; a nonstationary model can only continue initial values given as 'x0'")
      stop(msg, call. = FALSE)
    })
  # The entry point returns the series n x r x nsim, time down the rows, and
  # the shocks r x n x nsim (with one series or one time the values are
  # already in the order of the rows). The result is given its dimensions
  # and attributes in place: passing it to a function would copy it.
  names_dim <- if (!is.null(object$series))
    c(list(NULL, object$series), if (nsim == 1L) NULL else list(NULL))
  d <- if (nsim == 1L) c(n, r) else c(n, r, nsim)
  if (shocks) {
    E <- out$E
    out <- out$X
    if (r > 1L && n > 1L) E <- aperm(E, c(2L, 1L, 3L))
    dim(E) <- d
    if (!is.null(names_dim)) dimnames(E) <- names_dim
  }
  dim(out) <- d
  if (!is.null(names_dim)) dimnames(out) <- names_dim
  if (shocks) attr(out, "shocks") <- E
  attr(out, "seed") <- seed_attr
  # One replicate is a multivariate time series: it prints and plots as ts
  # objects do (stats::arima.sim returns one too); the attributes are those
  # of as_series().
  if (nsim == 1L) {
    attr(out, "tsp") <- c(1, n, 1)
    class(out) <- if (r > 1L) c("mts", "ts", "matrix") else "ts"
  }
  out
}

# ---- argument checks of simulate.varma ----

# Means as an r x nmu matrix (time along the columns), or NULL.
as_mean <- function(mean, n, r) {
  if (is.null(mean)) return(NULL)
  if (!is.numeric(mean) || !all(is.finite(mean)))
    stop("'mean' must be finite numbers", call. = FALSE)
  if (is.null(dim(mean))) {
    if (length(mean) == r) {
      mean <- matrix(mean, 1L, r)
    } else if (r == 1L && length(mean) >= 1L) {
      mean <- matrix(mean, ncol = 1L)
    } else {
      stop(sprintf("'mean' must have length %d (one mean per series), or be a matrix with %d columns",
                   r, r), call. = FALSE)
    }
  }
  if (length(dim(mean)) != 2L || ncol(mean) != r || nrow(mean) < 1L)
    stop(sprintf("'mean' must be a matrix with %d columns (one per series) and a row per time",
                 r), call. = FALSE)
  if (nrow(mean) > n)
    stop(sprintf("'mean' has %d rows but the series has only n = %d values", nrow(mean), n),
         call. = FALSE)
  m <- t(unname(mean))
  storage.mode(m) <- "double"
  m
}

# Initial values as r x k0 (x m0), or NULL.
as_x0 <- function(x0, n, r, nsim, need, exogenous) {
  if (is.null(x0)) {
    if (exogenous && need > 0L)
      stop(sprintf(paste0("a model with exogenous inputs continues initial values: give 'x0' ",
                          "with at least %d rows"), need), call. = FALSE)
    return(NULL)
  }
  if (!is.numeric(x0) || !all(is.finite(x0)))
    stop("'x0' must be finite numbers", call. = FALSE)
  if (is.null(dim(x0))) {
    if (r != 1L) stop(sprintf("'x0' must be a matrix with %d columns (one per series)", r),
                      call. = FALSE)
    x0 <- matrix(x0, ncol = 1L)
  }
  d <- dim(x0)
  if (!(length(d) %in% 2:3) || d[2] != r)
    stop(sprintf("'x0' must be a k0 x %d matrix or a k0 x %d x nsim array", r, r), call. = FALSE)
  if (length(d) == 3L && d[3] != nsim && d[3] != 1L)
    stop(sprintf("'x0' must hold one set of initial values or nsim = %d sets (it has %d)",
                 nsim, d[3]), call. = FALSE)
  if (d[1] < max(need, 1L))
    stop(sprintf("'x0' must have at least %d rows (the model's order max(p, q%s))",
                 max(need, 1L), if (exogenous) ", s - 1" else ""), call. = FALSE)
  if (d[1] > n)
    stop(sprintf("'x0' has %d rows but the series has only n = %d values", d[1], n),
         call. = FALSE)
  a <- if (length(d) == 2L) t(unname(x0)) else aperm(unname(x0), c(2L, 1L, 3L))
  storage.mode(a) <- "double"
  a
}

# Distributed-lag coefficients as an r x nz x s array.
as_xcoef <- function(xcoef, r) {
  if (is.list(xcoef)) {
    if (length(xcoef) == 0L) stop("'xcoef' must hold at least one coefficient matrix", call. = FALSE)
    mats <- lapply(seq_along(xcoef), function(i) {
      m <- xcoef[[i]]
      if (is.numeric(m) && is.null(dim(m)) && r == 1L) m <- matrix(m, 1L)
      if (!is.numeric(m) || length(dim(m)) != 2L || nrow(m) != r)
        stop(sprintf("'xcoef' element %d must be a matrix with %d rows (one per series)", i, r),
             call. = FALSE)
      m
    })
    nz <- ncol(mats[[1]])
    if (any(vapply(mats, ncol, 1L) != nz))
      stop("the matrices of 'xcoef' must all have one column per input series", call. = FALSE)
    xcoef <- array(unlist(mats, use.names = FALSE), c(r, nz, length(mats)))
  } else if (is.numeric(xcoef) && is.null(dim(xcoef)) && r == 1L) {
    xcoef <- array(xcoef, c(1L, length(xcoef), 1L))
  } else if (is.numeric(xcoef) && length(dim(xcoef)) == 2L) {
    xcoef <- array(xcoef, c(dim(xcoef), 1L))
  }
  if (!is.numeric(xcoef) || length(dim(xcoef)) != 3L || dim(xcoef)[1] != r ||
      dim(xcoef)[2] < 1L || dim(xcoef)[3] < 1L)
    stop(sprintf(paste0("'xcoef' must be an %d x nz x s array (lag last), an %d x nz matrix ",
                        "or a list of such matrices"), r, r), call. = FALSE)
  if (!all(is.finite(xcoef))) stop("'xcoef' must be finite", call. = FALSE)
  xcoef <- unname(xcoef)
  storage.mode(xcoef) <- "double"
  xcoef
}

# Inputs as nz x n (x nsim).
as_xreg <- function(xreg, n, nz, nsim) {
  if (!is.numeric(xreg) || !all(is.finite(xreg)))
    stop("'xreg' must be finite numbers", call. = FALSE)
  if (is.null(dim(xreg))) xreg <- matrix(xreg, ncol = 1L)
  d <- dim(xreg)
  if (!(length(d) %in% 2:3) || d[1] != n || d[2] != nz)
    stop(sprintf(paste0("'xreg' must be an n x nz matrix or n x nz x nsim array with n = %d ",
                        "rows and nz = %d columns (one per input series of 'xcoef')"), n, nz),
         call. = FALSE)
  if (length(d) == 3L && d[3] != nsim && d[3] != 1L)
    stop(sprintf("'xreg' must hold one input path or nsim = %d paths (it has %d)", nsim, d[3]),
         call. = FALSE)
  a <- if (length(d) == 2L) t(unname(xreg)) else aperm(unname(xreg), c(2L, 1L, 3L))
  storage.mode(a) <- "double"
  a
}

# A matrix as a ts object with the same dimnames (ts() would name unnamed
# columns) and attributes.
as_series <- function(x) {
  dn <- dimnames(x)
  x <- stats::ts(x)
  dimnames(x) <- dn
  x
}
