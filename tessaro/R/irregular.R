#' Sample autocovariances of an irregularly observed series
#'
#' Estimates the autocovariances of series observed at irregular times (for
#' instance paths of [ou()] or [slepian()] models at [gamma_times()], or
#' measurements at uneven dates) by averaging products of pairs of
#' observations whose time difference falls in a lag bin. The result is a
#' [lag array][lag_array] at real lags, which plots against the theoretical
#' curve of a continuous-time model: `plot(b, theory = acvf(model, lags))`.
#'
#' **Binning.** With bin width \eqn{w}, bin \eqn{k = 0, 1, \dots, K} is
#' centred at lag \eqn{k w}: it holds the ordered pairs of observations
#' \eqn{(a, b)} whose time difference \eqn{d = t_a - t_b} has
#' \eqn{\lfloor d / w + 1/2 \rfloor = k}{floor(d / w + 1/2) = k}, that is
#' \eqn{(k - 1/2) w \le d < (k + 1/2) w} for \eqn{k \ge 1}, and for bin 0
#' the pairs less than \eqn{w/2} apart in either order together with every
#' observation paired with itself. Entry \eqn{(i, j)} of bin \eqn{k} is the
#' average over its pairs of
#' \deqn{(x_{a,i} - \bar x_i)(x_{b,j} - \bar x_j),}{(x[a, i] - mean_i) (x[b, j] - mean_j),}
#' series \eqn{i} at the later time and series \eqn{j} at the earlier (the
#' orientation of [sample_acvf()] and [acvf()]), each series centred on the
#' mean of its observations. A bin without pairs gives `NaN`. The number of
#' pairs per bin is kept in the attribute `"pairs"`. For observations at the
#' times \eqn{1, \dots, n} and \eqn{w = 1} the bins are the whole lags and
#' the result equals `sample_acvf(x, K, divisor = "n-k")`.
#'
#' Autocorrelations (`type = "correlation"`) divide entry \eqn{(i, j)} by
#' \eqn{\sqrt{v_i v_j}}{sqrt(v_i v_j)}, with \eqn{v_i} the sample variance of series
#' \eqn{i} (divisor \eqn{n}); bin 0 then holds the correlations of nearly
#' simultaneous values (1 on its diagonal only when no two observations fall
#' within \eqn{w/2}).
#'
#' @param x the data: a numeric vector, matrix or data frame (time down the
#'   rows) with `times`; or an object that carries its times: a simulated
#'   path of [simulate.ou()] or [simulate.slepian()] (one path), a data
#'   frame with one `Date` or `POSIXct` column, a `zoo` or `xts` series, or
#'   a `ts`. Values must be finite.
#' @param times the observation times, one per row of `x` (numbers,
#'   `Date`, `POSIXct` or `difftime`; need not be sorted): `NULL` to take
#'   those of `x`.
#' @param width the bin width \eqn{w}: a positive number in the time unit
#'   (see `units`), or a `difftime`. `NULL` for the mean gap between the
#'   observations, (last time - first time) / (n - 1).
#' @param lag.max the largest bin centre: bins \eqn{0, w, \dots, K w} with
#'   \eqn{K} = `floor(lag.max / w)`; a number in the time unit or a
#'   `difftime`. `NULL` for
#'   \eqn{K = \lfloor 10 \log_{10} n \rfloor}{K = floor(10 log10(n))} bins,
#'   as [stats::acf()] chooses its lags.
#' @param type `"covariance"` or `"correlation"`.
#' @param units the time unit of times given as dates, date-times or time
#'   differences, one of `"secs"`, `"mins"`, `"hours"`, `"days"`, `"weeks"`
#'   (as in [simulate.ou()]): `NULL` for days for dates, seconds for
#'   date-times and the unit of time differences. Numeric `width` and
#'   `lag.max` are in this unit, and so are the lags of the result.
#' @return A [lag array][lag_array] of \code{r x r x (K + 1)} at the real lags
#'   \eqn{0, w, \dots, K w} (a `difftime` in the time unit when the times
#'   are dates, date-times or time differences), with the attributes
#'   `"pairs"` (pairs per bin) and `"n.used"` (the number of observations).
#'   It prints, converts to a data frame (with a column `pairs`) and plots as
#'   spikes at the bin centres, with `theory` as a curve over them.
#' @seealso [sample_acvf()] for regularly spaced data, [acvf.ou()] and
#'   [acvf.slepian()] for the theoretical curves.
#' @examples
#' # an OU process with persistence time 2, observed at gamma times
#' m <- ou(tau = 2, cov = 1)
#' tt <- gamma_times(2000, shape = 0.5, mean_gap = 0.25, seed = 1)
#' x <- simulate(m, times = tt, seed = 2)
#' b <- binned_acvf(x, width = 0.25, lag.max = 6, type = "correlation")
#' b[1, 1, 1:4]
#' attr(b, "pairs")[1:4]
#' plot(b, theory = cov2corr(acvf(m, seq(0, 6, by = 0.05))))
#'
#' # a Slepian process with windows of a week, observed on random days
#' sl <- slepian(B = 0.5, cov = 1)
#' set.seed(3)
#' days <- as.Date("2024-01-01") + sort(sample(0:2999, 900))
#' y <- simulate(sl, times = days, units = "weeks", seed = 4)
#' bs <- binned_acvf(y, width = as.difftime(1, units = "days"), lag.max = 3, units = "weeks")
#' bs[1, 1, 1:3]  # lags 0, 1/7 and 2/7 weeks
#' plot(bs, theory = acvf(sl, as.difftime(seq(0, 21, by = 0.25), units = "days"),
#'                        units = "weeks"))
#' @export
binned_acvf <- function(x, times = NULL, width = NULL, lag.max = NULL,
                        type = c("covariance", "correlation"), units = NULL) {
  if (missing(x)) required("x", "the data, with their observation times")
  type <- match.arg(type)
  d <- irregular_data(x, times)
  values <- d$values
  n <- nrow(values)
  given <- as_model_times(d$times, units)
  tt <- given$value
  if (!is.numeric(tt) || length(tt) != n)
    stop(sprintf("'times' must hold one time per observation (%d), not %d", n, length(tt)),
         call. = FALSE)
  tt <- as.double(tt)
  if (!all(is.finite(tt))) stop("'times' must be finite", call. = FALSE)
  # the time unit of numbers: that of the times' class, or none for numbers
  unit <- if (inherits(given$given, "Date")) if (is.null(units)) "days" else time_units(units)
          else if (inherits(given$given, "POSIXct")) if (is.null(units)) "secs" else time_units(units)
          else if (inherits(given$given, "difftime")) time_units(if (is.null(units)) attr(given$given, "units") else units)
          else NULL
  if (is.unsorted(tt)) {
    o <- order(tt)
    tt <- tt[o]
    values <- values[o, , drop = FALSE]
  }
  span <- tt[n] - tt[1]
  width <- if (is.null(width)) {
    if (n < 2L || !(span > 0))
      stop("'width' is required when the observations are not spread over time", call. = FALSE)
    span / (n - 1)
  } else time_length(width, unit, "width")
  if (!is.finite(width) || width <= 0) stop("'width' must be a positive number", call. = FALSE)
  K <- if (is.null(lag.max)) floor(10 * log10(n)) else {
    lm <- time_length(lag.max, unit, "lag.max")
    if (!is.finite(lm) || lm < 0) stop("'lag.max' must be a non-negative number", call. = FALSE)
    floor(lm / width + 1e-9)
  }
  r <- ncol(values)
  if (K > .Machine$integer.max - 1 || as.double(r)^2 * (K + 1) > .Machine$integer.max)
    stop(sprintf("'lag.max' gives too many bins (%.0f) for %d series; widen the bins", K + 1, r),
         call. = FALSE)
  res <- .Call(tessaro_binned_autocov_R, t(values), tt, width, as.integer(K))
  S <- res$S
  if (!all(is.finite(S) | is.nan(S)))
    stop("the autocovariances of 'x' overflow; rescale 'x' (for instance divide it by a power of 10)",
         call. = FALSE)
  if (type == "correlation") {
    sdv <- sqrt(colMeans(sweep(values, 2L, colMeans(values))^2))
    if (any(sdv <= 0)) stop("a series of 'x' is constant: it has no autocorrelations", call. = FALSE)
    S <- S / as.vector(outer(sdv, sdv))
  }
  lags <- width * (0:K)
  if (!is.null(unit)) lags <- as.difftime(lags, units = unit)
  out <- lag_array(S, d$series,
                   paste("sample", if (type == "correlation") "autocorrelation" else "autocovariance"),
                   n.used = n, lags = lags)
  attr(out, "pairs") <- res$pairs
  out
}

# A width or lag as a number in the time unit 'unit' (NULL for times given as
# numbers): numbers as they are, time differences converted.
time_length <- function(x, unit, what) {
  if (inherits(x, "difftime")) {
    if (is.null(unit))
      stop(sprintf(paste("'%s' is a time difference, but the times are numbers: give it as a",
                         "number in their unit"), what), call. = FALSE)
    if (length(x) != 1L) stop(sprintf("'%s' must be a single time difference", what), call. = FALSE)
    return(as_model_difftime(x, unit))
  }
  if (!is.numeric(x) || length(x) != 1L || is.na(x))
    stop(sprintf("'%s' must be a single number (or a difftime)", what), call. = FALSE)
  as.double(x)
}

# The values (n x r matrix) of irregularly observed data, their series names
# and times: 'times' when given, else the times 'x' carries.
irregular_data <- function(x, times) {
  own <- NULL
  if (inherits(x, "tessaro_path")) {
    if (length(dim(x)) == 3L)
      stop("'x' holds several simulated paths: give one, for instance x[, , 1]", call. = FALSE)
    own <- attr(x, "times")
    x <- unclass(x)
    attr(x, "times") <- attr(x, "seed") <- NULL
  } else if (inherits(x, "zoo")) {
    if (!requireNamespace("zoo", quietly = TRUE))
      stop("taking the times of a zoo or xts series needs the package 'zoo'", call. = FALSE)
    own <- zoo::index(x)
    x <- zoo::coredata(x)
  } else if (stats::is.ts(x)) {
    own <- as.numeric(stats::time(x))
    x <- if (is.null(dim(x))) as.numeric(x) else
      matrix(as.numeric(x), nrow(x), dimnames = list(NULL, colnames(x)))
  } else if (is.data.frame(x)) {
    tcol <- time_columns(x)
    if (sum(tcol) == 1L) {
      own <- x[[which(tcol)]]
      x <- x[!tcol]
    }
    x <- frame_values(x, "x")
  }
  if (is.null(times)) times <- own
  if (is.null(times))
    stop(paste("'times' is required: the observation times of 'x' (or give a simulated path,",
               "a zoo series or a data frame with a date column, which carry them)"), call. = FALSE)
  if (!is.numeric(x) || !(is.null(dim(x)) || length(dim(x)) == 2L))
    stop("'x' must be a numeric vector, matrix or data frame", call. = FALSE)
  if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  if (nrow(x) < 1L || ncol(x) < 1L) stop("'x' must have at least one row and one column", call. = FALSE)
  if (!all(is.finite(x)))
    stop("'x' has missing or non-finite values; remove them (and their times) first", call. = FALSE)
  series <- colnames(x)
  x <- matrix(as.double(x), nrow(x))
  list(values = x, times = times, series = series)
}
