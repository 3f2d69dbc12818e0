#' Lag arrays: labelled results over lags
#'
#' [acvf()], [sample_acvf()], [cov2corr()], [psi_weights()] and [irf()] return
#' an \code{r x r x (lag.max + 1)} numeric array of class `"lag_array"`. Its third
#' dimension is named `lag` and its slices `"0"`, `"1"`, ...: `G[, , "3"]` is
#' lag 3. The first two dimensions carry the series names (of the model or of
#' the data). Subsetting gives plain matrices and vectors. The continuous-time
#' models give lag arrays at any real lags: their slices are labelled
#' `format(lags, trim = TRUE)` and the lags are kept in the attribute `"lags"`.
#'
#' * `print()` shows what the array holds and its slices.
#' * `as.data.frame()` gives the long form: one row per lag and pair of series,
#'   with columns `lag`, the two series (`series` and `lagged` for
#'   autocovariances and autocorrelations, where `series` is taken at time
#'   `t + lag` and `lagged` at time `t`; `response` and `shock` for psi weights
#'   and impulse responses) and `value`.
#' * `as_acf()` converts autocovariances and autocorrelations to class `"acf"`
#'   of [stats::acf()], and `plot()` draws them as [stats::plot.acf()] does: a
#'   panel grid for several series, with bands for sample autocorrelations.
#'   Psi weights and impulse responses plot as a grid of responses (rows) to
#'   shocks (columns).
#'
#' @name lag_array
#' @param x a `"lag_array"`.
#' @param row.names,optional ignored (for the generic).
#' @param ci coverage of the bands drawn for sample autocorrelations (as in
#'   [stats::plot.acf()]); 0 for none.
#' @param theory for `plot()`: `NULL`, or a lag array of the same series
#'   (typically the model's autocorrelations from [acvf()] and [cov2corr()])
#'   drawn over `x` in every panel, up to the lags both have.
#' @param ... passed to [print()] or to the plotting functions.
#' @return `as.data.frame()`: a data frame; `as_acf()`: an object of class
#'   `"acf"`; `plot()` and `print()`: `x`, invisibly.
#' @examples
#' m <- varma(A = matrix(c(0.6, 0.2, 0, 0.4), 2), Sig = diag(2))
#' G <- acvf(m, 5)
#' G[, , "2"]
#' head(as.data.frame(G))
#' plot(cov2corr(G))
#' plot(irf(m, 10))
#' s <- sample_acvf(LakeHuron, 15, type = "correlation")
#' plot(s)
#' # sample autocorrelations of a simulated series against the model's
#' x <- simulate(m, n = 300, seed = 1)
#' plot(sample_acvf(x, 10, type = "correlation"), theory = cov2corr(acvf(m, 10)))
NULL

# Labels an r x r x (K + 1) library result at lags 0..K, or an r x r x K one
# at the real lags 'lags'.
lag_array <- function(x, series, what, names2 = NULL, n.used = NULL, lags = NULL) {
  K <- dim(x)[3]
  labels <- if (is.null(lags)) as.character(seq_len(K) - 1L) else format(as.double(lags), trim = TRUE)
  dn <- list(series, series, labels)
  if (!is.null(names2)) names(dn) <- c(names2, "lag")
  dimnames(x) <- dn
  attr(x, "what") <- what
  attr(x, "n.used") <- n.used
  attr(x, "lags") <- lags
  class(x) <- "lag_array"
  x
}

# The lags of the slices as numbers: 0, 1, ... or the real lags the array was
# made for (time differences in their own unit).
lag_values <- function(x) {
  lags <- attr(x, "lags")
  if (is.null(lags)) seq_len(dim(x)[3]) - 1L else as.double(unclass(lags))
}

# The unit of real lags given as time differences, or NULL.
lag_unit <- function(x) {
  lags <- attr(x, "lags")
  if (inherits(lags, "difftime")) attr(lags, "units") else NULL
}

lag_series <- function(x) {
  nm <- dimnames(x)[[1]]
  if (is.null(nm)) paste("Series", seq_len(dim(x)[1])) else nm
}

#' @rdname lag_array
#' @export
print.lag_array <- function(x, ...) {
  K <- dim(x)[3] - 1L
  what <- paste0(toupper(substring(attr(x, "what"), 1, 1)), substring(attr(x, "what"), 2))
  if (is.null(attr(x, "lags"))) cat(sprintf("%s, lags 0 to %d\n", what, K))
  else cat(sprintf("%s at %d real lag%s%s\n", what, K + 1L, if (K == 0L) "" else "s",
                   if (is.null(lag_unit(x))) "" else sprintf(" (in %s)", lag_unit(x))))
  y <- unclass(x)
  dn <- dimnames(y)
  for (k in seq_len(K + 1L)) {
    cat(sprintf("lag %s:\n", dn[[3]][k]))
    print(matrix(y[, , k], dim(y)[1], dim(y)[2], dimnames = dn[1:2]), ...)
  }
  invisible(x)
}

#' @rdname lag_array
#' @export
as.data.frame.lag_array <- function(x, row.names = NULL, optional = FALSE, ...) {
  d <- dim(x)
  s <- lag_series(x)
  cols <- if (grepl("psi|impulse", attr(x, "what"))) c("response", "shock") else c("series", "lagged")
  lags <- if (is.null(lag_unit(x))) lag_values(x) else attr(x, "lags")
  out <- data.frame(lag = rep(lags, each = d[1] * d[2]),
                    a = rep(s, times = d[2] * d[3]),
                    b = rep(rep(s, each = d[1]), times = d[3]),
                    value = as.vector(unclass(x)),
                    stringsAsFactors = FALSE)
  names(out)[2:3] <- cols
  out
}

#' @rdname lag_array
#' @export
as_acf <- function(x) {
  if (!inherits(x, "lag_array") || !grepl("auto", attr(x, "what")))
    stop("'x' must be autocovariances or autocorrelations from acvf(), sample_acvf() or cov2corr()",
         call. = FALSE)
  d <- dim(x)
  a <- aperm(unclass(x), c(3, 1, 2))
  dimnames(a) <- NULL
  attr(a, "what") <- attr(a, "n.used") <- attr(a, "lags") <- NULL
  n.used <- attr(x, "n.used")
  structure(list(acf = a,
                 type = if (grepl("correlation", attr(x, "what"))) "correlation" else "covariance",
                 n.used = if (is.null(n.used)) NA_integer_ else as.integer(n.used),
                 lag = array(as.double(lag_values(x)), c(d[3], d[1], d[2])),
                 series = if (is.null(n.used)) "model" else "x",
                 snames = lag_series(x)),
            class = "acf")
}

#' @rdname lag_array
#' @export
plot.lag_array <- function(x, ci = 0.95, theory = NULL, ...) {
  if (!is.null(theory)) return(plot_with_theory(x, theory, ci, ...))
  if (grepl("auto", attr(x, "what"))) {
    a <- as_acf(x)
    if (is.na(a$n.used)) ci <- 0  # theoretical values: no sampling bands
    graphics::plot(a, ci = ci, ...)
    return(invisible(x))
  }
  d <- dim(x)
  s <- lag_series(x)
  lags <- lag_values(x)
  op <- graphics::par(mfrow = c(d[1], d[2]), mar = c(3, 3, 2, 1), mgp = c(1.8, 0.6, 0))
  on.exit(graphics::par(op))
  for (i in seq_len(d[1])) for (j in seq_len(d[2])) {
    y <- unclass(x)[i, j, ]
    graphics::plot(lags, y, type = "l", xlab = "lag", ylab = "",
                   main = sprintf("%s to %s shock", s[i], s[j]), ylim = range(0, y), ...)
    graphics::abline(h = 0, col = "grey50", lty = 3)
  }
  invisible(x)
}

# Panel grid of x (bars, with bands when x holds sample autocorrelations) and
# the matching values of 'theory' (points joined by lines) in each panel.
plot_with_theory <- function(x, theory, ci, ...) {
  if (!inherits(theory, "lag_array") || !identical(dim(theory)[1:2], dim(x)[1:2]))
    stop("'theory' must be a lag array of the same series as 'x'", call. = FALSE)
  d <- dim(x)
  s <- lag_series(x)
  K <- min(d[3], dim(theory)[3])
  lags <- lag_values(x)[seq_len(K)]
  xv <- unclass(x)[, , seq_len(K), drop = FALSE]
  tv <- unclass(theory)[, , seq_len(K), drop = FALSE]
  n.used <- attr(x, "n.used")
  band <- if (!is.null(n.used) && ci > 0 && grepl("correlation", attr(x, "what")))
    stats::qnorm((1 + ci) / 2) / sqrt(n.used) else NULL
  op <- graphics::par(mfrow = c(d[1], d[2]), mar = c(3, 3, 2, 1), mgp = c(1.8, 0.6, 0))
  on.exit(graphics::par(op))
  for (i in seq_len(d[1])) for (j in seq_len(d[2])) {
    y <- xv[i, j, ]
    th <- tv[i, j, ]
    main <- if (d[1] == 1L) s[i] else if (i == j) s[i] else sprintf("%s & %s", s[i], s[j])
    graphics::plot(lags, y, type = "h", xlab = "lag", ylab = "", main = main,
                   ylim = range(0, y, th, if (!is.null(band)) c(-band, band)), ...)
    graphics::abline(h = 0)
    if (!is.null(band)) graphics::abline(h = c(-band, band), lty = 2, col = "blue")
    graphics::lines(lags, th, type = "b", pch = 19, cex = 0.6, col = "red")
  }
  invisible(x)
}
