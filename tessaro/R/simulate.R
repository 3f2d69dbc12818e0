#' Simulate a VARMA model
#'
#' Simulates `nsim` independent replicates of `n` consecutive values of a
#' [varma()] model, without burn-in: the first values and shocks are drawn from
#' the exact stationary law of the model, so the series is stationary from its
#' first value on. Given initial values `x0`, the series continues them instead:
#' the shocks of the start-up period are drawn from their distribution given
#' those values (exactly for a stationary model; for a nonstationary one, given
#' the moving-average residuals of the values). Shocks that the values
#' determine (all but the first \eqn{\max(p, q)}{max(p, q)} when more values
#' are given) are computed from them, so
#' \eqn{x_t - \sum_i A_i x_{t-i} = e_t + \sum_j B_j e_{t-j}}{x_t - sum A_i x_{t-i} = e_t + sum B_j e_{t-j}}
#' holds to rounding at every given time after the first \eqn{\max(p, q)}{max(p, q)}, however
#' persistent the model; the cost grows linearly with the number of given
#' values. An explosive (nonstationary) model whose values leave the range of
#' doubles is an error naming the first time that is no longer finite.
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
#' **Continuing data.** `x0` may be data with times: a `ts`, a `zoo` or `xts`
#' series, or a data frame with one `Date` or `POSIXct` column. One replicate
#' then carries the data's times (a `ts` its start and frequency; `zoo` and
#' `xts` data give a series of the same class, with the index continued at the
#' data's regular step); several replicates carry them as attribute `"times"`.
#' All given values are conditioned on. For a model with MA terms, more
#' history changes the law of the continuation (the last shocks are estimated
#' from all the values), however little for long data and an invertible MA
#' part; for a pure AR model only the last p values matter. The cost grows
#' linearly with the number of values. A model with a mean (`varma(mean =,
#' drift =)`, or one from [as_varma()]) uses it when `mean` is not given,
#' counting the drift's time from the first given value.
#'
#' **Shocks of your own.** `innov`, `bootstrap` and `df` replace the Gaussian
#' shocks of the new times (after `x0`); the start-up shocks of `x0` are still
#' drawn from their Gaussian law given `x0`. Without `x0` (`bootstrap` and
#' `df` only), a series that is not Gaussian cannot start from an exact
#' stationary law: its first \eqn{\max(p, q)}{max(p, q)} values come from the
#' moving-average representation \eqn{\sum_j \Psi_j e_{t-j}}{sum Psi_j e_{t-j}}
#' truncated where the remaining weights add less than 1e-16 of the stationary
#' covariance, with shocks of the same kind before the first time (the
#' Gaussian start is exact). These draws come from one generator in this
#' order: the start-up shocks given `x0`; then, replicate by replicate and
#' time by time, the bootstrap's uniforms, or the t law's normal vectors
#' followed by its chi-square draws.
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
#'   \code{k0 x r} matrix, data frame of numeric columns or multivariate `ts`
#'   (the same values for all replicates; a vector for one series) or a
#'   \code{k0 x r x nsim} array (one set per replicate). They become the first
#'   k0 rows of the result; k0 must be at least \eqn{\max(p, q)}{max(p, q)} and
#'   at most `n`.
#' @param shocks whether to attach the simulated innovations \eqn{e_t} (without
#'   the mean) as attribute `"shocks"`, an array of the same shape as the result.
#' @param xreg,xcoef exogenous inputs and their distributed-lag coefficients
#'   (see Details); both or neither.
#' @param rng `NULL` or a generator from [glimmet::glimmet_rng()].
#' @param innov innovations of your own for the new times (after `x0`, which
#'   is then required): a matrix with one row per new time and r columns, the
#'   same for all replicates, or an array with one path per replicate (the
#'   third extent `nsim`); the start-up shocks of `x0` are drawn given `x0` as
#'   usual. With as many rows as the whole series (including the rows of `x0`)
#'   the start-up shocks are given too, and nothing is drawn: `x0` and the
#'   [residuals.varma()] of the data give the data back.
#' @param bootstrap a matrix of residuals (one row per time, r columns, e.g.
#'   [residuals.varma()] of the data): the shocks of the new times are its
#'   rows resampled independently with replacement (whole rows, so the
#'   residuals' cross-correlation is kept), the row indices drawn from the
#'   generator's uniforms.
#' @param df degrees of freedom (above 2) of multivariate Student t shocks
#'   scaled to covariance `Sig`: \eqn{e = z \sqrt{(df - 2)/w}}{e = z sqrt((df - 2) / w)}
#'   with \eqn{z \sim N(0, Sig)}{z ~ N(0, Sig)} and \eqn{w} chi-square with `df`
#'   degrees of freedom.
#' @param future with `x0`: `FALSE` (the result starts with the given values
#'   and has `n` rows) or `TRUE` (the result holds only the `n` new values
#'   after them, as `forecast::simulate(future = TRUE)` does; the draws are
#'   those of the whole path, so it equals the last `n` rows of the call with
#'   `n + nrow(x0)` and `future = FALSE` up to rounding, and with data shared
#'   by all replicates costs only the new values after one pass through the
#'   data). A `mean` path or `xreg` then covers
#'   the given values and the new ones, `nrow(x0) + n` rows.
#' @param ... not used: arguments the method does not have are refused.
#' @return For `nsim = 1` an \code{n x r} time series (a [stats::ts()] matrix,
#'   which prints and plots as ts objects do), otherwise an
#'   \code{n x r x nsim} array: time runs down the rows, as in
#'   [stats::arima.sim()] and `ts` objects. Columns are named by the model's
#'   series when it has names. Attribute `"seed"` as in [stats::simulate()]
#'   (`NULL` when `rng` is given; R's whole random-number state, which prints
#'   as one line, when `seed` is not given: see [print.rng_state()]), and
#'   `"shocks"` when requested.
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
#' # 12 new values after a series (lh: hormone level every 10 minutes), 100 paths
#' lh_model <- varma(A = 0.57, Sig = 0.2)
#' paths <- simulate(lh_model, nsim = 100, n = 12, x0 = lh - mean(lh), future = TRUE, seed = 4)
#' dim(paths); head(attr(paths, "times"))
#' @importFrom stats simulate
#' @export
simulate.varma <- function(object, nsim = 1, seed = NULL, n, mean = NULL, x0 = NULL,
                           shocks = FALSE, xreg = NULL, xcoef = NULL, rng = NULL,
                           future = FALSE, innov = NULL, bootstrap = NULL, df = NULL, ...) {
  refuse_dots("varma", ...)
  check_model(object)
  r <- object$r
  if (missing(n))
    stop(paste0("'n' is required: the length of each simulated series, e.g. simulate(model, n = 100) ",
                "(the second argument is 'nsim', the number of replicates)"), call. = FALSE)
  nsim <- whole_number(nsim, "nsim", 1)
  n <- whole_number(n, "n", 1)
  if (!isTRUE(shocks) && !isFALSE(shocks))
    stop("'shocks' must be TRUE or FALSE", call. = FALSE)
  if (!isTRUE(future) && !isFALSE(future))
    stop("'future' must be TRUE or FALSE", call. = FALSE)
  # Data with times (ts, zoo/xts, a data frame with a date column): its
  # values are the initial values, its times those of the result.
  given <- if (!is.null(x0) && length(dim(x0)) != 3L &&
               (stats::is.ts(x0) || inherits(x0, "zoo") || is.data.frame(x0)))
    as_data(x0, r, "x0") else NULL
  if (!is.null(given)) x0 <- given$values
  k_new <- n
  if (future) {
    if (is.null(x0))
      stop("'future = TRUE' continues data: give the data as 'x0'", call. = FALSE)
    n <- n + (if (is.null(dim(x0))) length(x0) else nrow(x0))
    if (n > .Machine$integer.max) stop("'n' is too large", call. = FALSE)
  }
  if (is.null(mean) && is.null(xcoef)) {
    # the model's own mean, drift and regression on inputs
    mp <- model_mean_path(object, NULL, n, r, xreg)
    if (!is.null(mp)) mean <- t(mp)
    if (!is.null(object[["xcoef"]])) xreg <- NULL
  }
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
  if (!exogenous && is.null(x0) && n < need)
    stop(sprintf(paste0("'n' must be at least %d for this model: its exact stationary start ",
                        "draws the first %d values together (simulate %d and keep the first %d)"),
                 need, need, need, n), call. = FALSE)
  X0 <- as_x0(x0, n, r, nsim, need, exogenous)
  mu <- if (exogenous) NULL else as_mean(mean, n, r)

  source <- shock_source(innov, bootstrap, df, r)
  if (!is.null(source) && exogenous)
    stop("'innov', 'bootstrap' and 'df' are not available with exogenous inputs ('xcoef')",
         call. = FALSE)

  seed_attr <- simulate_seed(seed, rng)
  # Shocks of another kind are drawn in R, all from one generator (seeded from
  # R's random numbers when none is given).
  if (!is.null(source) && is.null(rng) && source$kind != "innov") rng <- glimmet::glimmet_rng()
  # The result is assigned inside and the handled expression's value is NULL,
  # so that nothing else refers to the result and it is shaped below in place.
  out <- NULL
  # New values after data shared by all replicates come from their law given
  # the data without simulating the data's times again (the same draws, and
  # the same numbers up to rounding).
  continued <- future && is.null(source) && !exogenous && length(dim(X0)) == 2L
  k0 <- n - k_new
  tryCatch({
    out <- if (continued)
      continue_data(object, X0, mu, k_new, nsim, shocks, rng) else if (is.null(source))
      .Call(tessaro_sim_rows_R, object$A, object$B, Cz, object$Sig, mu, X0, Z,
            as.integer(n), as.integer(nsim), shocks, rng) else
      simulate_custom(object, source, nsim, n, mu, X0, shocks, rng)
    NULL
  },
    error = function(e) stop(sim_message(conditionMessage(e), object), call. = FALSE))
  if (continued) n <- k_new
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
  if (future && !continued) out <- new_values(out, n - k_new, shocks)
  if (nsim == 1L) {
    attr(out, "tsp") <- c(1 + k0, k0 + k_new, 1)
    class(out) <- if (r > 1L) c("mts", "ts", "matrix") else "ts"
  }
  if (!is.null(given)) out <- with_data_times(out, given, k0, future)
  out
}

# New values after data (X0, r x k0 with the mean; mu the mean path of all
# k0 + h times, r x nmu, or NULL): what the simulation's entry point returns
# for those times (h x r x nsim, and the shocks r x h x nsim).
continue_data <- function(object, X0, mu, h, nsim, shocks, rng) {
  k0 <- ncol(X0)
  mean_at <- function(t) if (is.null(mu)) 0 else mu[, pmin(t, ncol(mu)), drop = FALSE]
  Y <- X0 - mean_at(seq_len(k0))
  out <- .Call(tessaro_continue_R, object$A, object$B, object$Sig, Y, as.integer(h),
               as.integer(nsim), shocks, rng)
  if (!is.null(mu)) {
    add <- as.vector(t(mean_at(k0 + seq_len(h))))  # h x r, time down the rows
    if (shocks) out$X <- out$X + add else out <- out + add
  }
  out
}

# The values after the first k of every replicate (and of the shocks).
new_values <- function(x, k, shocks) {
  keep <- function(a) {
    d <- dim(a)
    out <- if (length(d) == 3L) a[-seq_len(k), , , drop = FALSE] else a[-seq_len(k), , drop = FALSE]
    attr(out, "seed") <- NULL
    out
  }
  out <- keep(unclass(x))
  if (shocks) attr(out, "shocks") <- keep(attr(x, "shocks"))
  attr(out, "seed") <- attr(x, "seed")
  out
}

# Gives a simulated result the times of the data it continues: a ts its
# frequency and the data's start (or, for new values only, the time after
# the data's end); one replicate of zoo or xts data becomes a series of the
# same class. Several replicates carry their times as attribute "times".
with_data_times <- function(out, given, k0, future) {
  n <- dim(out)[1]
  first <- if (future) k0 + 1L else 1L
  if (!is.null(given$tsp)) {
    f <- given$tsp[3]
    start <- given$tsp[1] + (first - 1) / f
    times <- start + (seq_len(n) - 1) / f
    if (length(dim(out)) == 2L) attr(out, "tsp") <- c(start, start + (n - 1) / f, f) else
      attr(out, "times") <- times
    return(out)
  }
  d <- given
  if (is.null(d$times)) return(out)
  all_times <- if (future) c(d$times, future_times(d, n)) else
    if (n <= nrow(d$values)) d$times[seq_len(n)] else c(d$times, future_times(d, n - nrow(d$values)))
  times <- all_times[first - 1L + seq_len(n)]
  if (is.null(times)) return(out)
  if (length(dim(out)) == 2L && d$kind == "zoo" && requireNamespace("zoo", quietly = TRUE)) {
    vals <- unclass(out)
    attr(vals, "tsp") <- NULL
    attr(vals, "seed") <- NULL
    attr(vals, "shocks") <- NULL
    z <- zoo::zoo(vals, times)
    if ("xts" %in% given$original_class) z <- xts::as.xts(z)
    attr(z, "seed") <- attr(out, "seed")
    return(z)
  }
  attr(out, "times") <- times
  out
}

# The library's messages in the words of simulate()'s arguments, with what
# to try.
sim_message <- function(msg, object) {
  if (identical(msg, "nonstationary model"))
    return(paste0(nonstationary_message(object),
                  "; a nonstationary model can only continue initial values given as 'x0'"))
  if (identical(msg, "cannot condition on X0: startup covariance is not positive definite"))
    return(paste0("cannot continue 'x0': under this model the given values have a singular ",
                  "joint law, so no conditional law exists (is 'Sig' singular?); give a model ",
                  "with a positive definite 'Sig', or fewer rows of 'x0'"))
  if (identical(msg, "cannot condition on X0: shock covariance is not positive definite"))
    return(paste0("cannot continue 'x0' with this nonstationary model: its start-up shocks ",
                  "are drawn given the values, which needs a positive definite 'Sig'"))
  if (identical(msg, "cannot condition on X0: the MA part is not invertible"))
    return(paste0("cannot continue 'x0': the model's MA part is not invertible (its MA radius ",
                  "exceeds 1), and over this many given values the shocks they imply cannot be ",
                  "computed accurately; give fewer rows of 'x0', or the invertible model with ",
                  "the same autocovariances"))
  if (grepl("^values overflow from time [0-9]+ on", msg)) {
    t <- sub("^values overflow from time ([0-9]+) on.*$", "\\1", msg)
    return(sprintf(paste0("the simulated series is no longer finite from time %s on: the model ",
                          "is explosive (%s); simulate fewer values"), t,
                   sub("^the model is not stationary: ", "", nonstationary_message(object))))
  }
  msg
}

# A data frame of numeric columns (values of the series, time down the rows)
# as a matrix; anything else unchanged.
frame_values <- function(x, what) {
  if (!is.data.frame(x)) return(x)
  num <- vapply(x, function(col) is.numeric(col) && !inherits(col, c("Date", "POSIXt", "difftime")),
                TRUE)
  if (!all(num))
    stop(sprintf(paste0("'%s' is a data frame with columns that are not numeric values (%s): ",
                        "pass the value columns only, e.g. %s = df[, c(%s)]"),
                 what, paste0("'", names(x)[!num], "'", collapse = ", "), what,
                 paste0("\"", names(x)[num], "\"", collapse = ", ")), call. = FALSE)
  as.matrix(x)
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
  x0 <- frame_values(x0, "x0")
  if (!is.numeric(x0))
    stop(paste0("'x0' must be numbers: a k0 x r matrix, data frame or multivariate ts of ",
                "initial values (a vector for one series)"), call. = FALSE)
  if (!all(is.finite(x0)))
    stop(sprintf("'x0' must be finite numbers: it has %d missing or infinite values",
                 sum(!is.finite(x0))), call. = FALSE)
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
