#' Lag arrays: labelled results over lags
#'
#' [acvf()], [sample_acvf()], [cov2corr()], [psi_weights()] and [irf()] return
#' an \code{r x r x (lag.max + 1)} numeric array of class `"lag_array"`. Its third
#' dimension is named `lag` and its slices `"0"`, `"1"`, ...: `G[, , "3"]` is
#' lag 3. The partial autocorrelations of [partial_acf()] and [sample_pacf()]
#' start at lag 1 (\code{r x r x lag.max}, slices `"1"`, `"2"`, ...), as in
#' [stats::pacf()]. The first two dimensions carry the series names (of the model or of
#' the data). Subsetting gives plain matrices and vectors. The continuous-time
#' models give lag arrays at any real lags: their slices are labelled
#' `format(lags, trim = TRUE)` and the lags are kept in the attribute `"lags"`.
#' So do the binned sample autocovariances of irregularly observed data from
#' [binned_acvf()], at the bin centres, with the pairs per bin in the
#' attribute `"pairs"`.
#'
#' * `print()` shows what the array holds and its slices (with the pairs
#'   per bin of binned autocovariances).
#' * `as.data.frame()` gives the long form: one row per lag and pair of series,
#'   with columns `lag`, the two series (`series` and `lagged` for
#'   autocovariances and autocorrelations, where `series` is taken at time
#'   `t + lag` and `lagged` at time `t`; `response` and `shock` for psi weights
#'   and impulse responses) and `value`; for binned autocovariances also
#'   `pairs`, the pairs in the lag's bin.
#' * `as_acf()` converts autocovariances, autocorrelations and partial
#'   autocorrelations to class `"acf"` of [stats::acf()] (type
#'   `"covariance"`, `"correlation"` or `"partial"`).
#' * `plot()` draws a panel grid, one panel per pair of series (at most 6 x 6
#'   on a page). Sample autocorrelations and autocovariances plot as
#'   [stats::plot.acf()] draws them, with bands for autocorrelations; the
#'   theoretical ones of a model (titled "Theoretical ...") as spikes at whole
#'   lags and as curves against the lags at real lags (the continuous-time
#'   models). Sample partial autocorrelations plot as [stats::pacf()] draws
#'   them, and theoretical ones as spikes. Binned sample autocovariances of
#'   irregular data plot as spikes at the bin centres (without bands: the
#'   pairs per bin differ). Psi weights and impulse responses plot as curves
#'   against the horizon, a row of panels per response and a column per
#'   shock, with a line at zero. With `theory`, the model's values are drawn over the
#'   sample's at their own lags (real lags at their positions), with a legend.
#'
#' @name lag_array
#' @param x a `"lag_array"`.
#' @param row.names,optional ignored (for the generic).
#' @param ci coverage of the bands drawn for sample autocorrelations (as in
#'   [stats::plot.acf()]); 0 for none.
#' @param theory for `plot()`: `NULL`, or a lag array of the same series
#'   (typically the model's autocorrelations from [acvf()] and [cov2corr()],
#'   or its partial autocorrelations from [partial_acf()] over those of
#'   [sample_pacf()]) drawn over `x` in every panel, at its lags within the
#'   range of the lags of `x` (lags given as time differences in the unit of
#'   those of `x`).
#' @param yscale for `plot()` (except sample autocovariances at whole lags
#'   without `theory`, which share one scale as in [stats::plot.acf()]): `"panel"`
#'   for a y-scale per panel, `"row"` for one per row of panels (one per
#'   response of impulse responses and psi weights, one per series at the
#'   later time of autocovariances), `"all"` for one over all panels.
#' @param main for `plot()`: the title (over the grid, or of the one panel);
#'   `NULL` for one that says what is drawn.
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
#' plot(irf(m, 10), yscale = "row")  # one y-scale per response
#' o <- ou(tau = c(1, 3), cov = matrix(c(1, 0.5, 0.5, 1), 2))
#' plot(cov2corr(acvf(o, seq(-4, 4, by = 0.05))))  # curves at real lags
#' s <- sample_acvf(LakeHuron, 15, type = "correlation")
#' plot(s)
#' # sample autocorrelations of a simulated series against the model's
#' x <- simulate(m, n = 300, seed = 1)
#' plot(sample_acvf(x, 10, type = "correlation"), theory = cov2corr(acvf(m, 10)))
#' # and the partial autocorrelations
#' plot(sample_pacf(x, 10), theory = partial_acf(m, 10))
NULL

# Labels an r x r x (K + 1) library result at lags 0..K (partial
# autocorrelations: an r x r x K one at lags 1..K), or an r x r x K one at the
# real lags 'lags'.
lag_array <- function(x, series, what, names2 = NULL, n.used = NULL, lags = NULL) {
  K <- dim(x)[3]
  labels <- if (is.null(lags)) as.character(seq_len(K) - 1L + first_lag(what))
            else format(as.double(lags), trim = TRUE)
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
  if (is.null(lags)) seq_len(dim(x)[3]) - 1L + first_lag(attr(x, "what")) else as.double(unclass(lags))
}

# Partial autocorrelations start at lag 1, everything else at lag 0.
first_lag <- function(what) if (is_partial(what)) 1L else 0L
is_partial <- function(what) isTRUE(grepl("partial", what))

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
  if (is.null(attr(x, "lags")))
    cat(sprintf("%s, lags %d to %d\n", what, first_lag(attr(x, "what")), K + first_lag(attr(x, "what"))))
  else cat(sprintf("%s at %d real lag%s%s\n", what, K + 1L, if (K == 0L) "" else "s",
                   if (is.null(lag_unit(x))) "" else sprintf(" (in %s)", lag_unit(x))))
  if (!is.null(attr(x, "order")))
    cat(sprintf("Cholesky ordering: %s\n", paste(attr(x, "order"), collapse = ", ")))
  y <- unclass(x)
  dn <- dimnames(y)
  pairs <- attr(x, "pairs")
  for (k in seq_len(K + 1L)) {
    cat(sprintf("lag %s:%s\n", dn[[3]][k],
                if (is.null(pairs)) "" else sprintf(" (%.0f pairs)", pairs[k])))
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
  if (!is.null(attr(x, "pairs"))) out$pairs <- rep(attr(x, "pairs"), each = d[1] * d[2])
  out
}

#' @rdname lag_array
#' @export
as_acf <- function(x) {
  if (missing(x)) required("x", "a lag array")
  if (!inherits(x, "lag_array") || !grepl("auto", attr(x, "what")))
    stop(paste("'x' must be autocovariances or (partial) autocorrelations from acvf(),",
               "sample_acvf(), cov2corr(), partial_acf() or sample_pacf()"), call. = FALSE)
  d <- dim(x)
  a <- aperm(unclass(x), c(3, 1, 2))
  dimnames(a) <- NULL
  attr(a, "what") <- attr(a, "n.used") <- attr(a, "lags") <- NULL
  n.used <- attr(x, "n.used")
  structure(list(acf = a,
                 type = if (is_partial(attr(x, "what"))) "partial"
                        else if (grepl("correlation", attr(x, "what"))) "correlation" else "covariance",
                 n.used = if (is.null(n.used)) NA_integer_ else as.integer(n.used),
                 lag = array(as.double(lag_values(x)), c(d[3], d[1], d[2])),
                 series = if (is.null(n.used)) "model" else "x",
                 snames = lag_series(x)),
            class = "acf")
}

#' @rdname lag_array
#' @export
plot.lag_array <- function(x, ci = 0.95, theory = NULL, yscale = c("panel", "row", "all"),
                           main = NULL, ...) {
  yscale <- match.arg(yscale)
  if (!is.numeric(ci) || length(ci) != 1L || is.na(ci) || ci < 0 || ci >= 1)
    stop("'ci' must be a number from 0 up to (not including) 1", call. = FALSE)
  if (!is.null(theory) && (!inherits(theory, "lag_array") ||
                           !identical(dim(theory)[1:2], dim(x)[1:2])))
    stop("'theory' must be a lag array of the same series as 'x'", call. = FALSE)
  if (!is.null(theory) && is_partial(attr(x, "what")) != is_partial(attr(theory, "what")))
    stop(if (is_partial(attr(x, "what")))
           "'theory' must be partial autocorrelations too (for instance partial_acf(model)) to go over partial autocorrelations"
         else "'theory' holds partial autocorrelations: draw them over sample_pacf() of the data",
         call. = FALSE)
  sample <- !is.null(attr(x, "n.used"))
  if (is.null(theory) && sample && is.null(attr(x, "lags")) && grepl("auto", attr(x, "what"))) {
    graphics::plot(as_acf(x), ci = ci, main = main, ...)
    return(invisible(x))
  }
  lag_grid(x, theory, ci, yscale, main, ...)
  invisible(x)
}

# The panel grid of a lag array: a panel per pair of series (rows: the series
# at the later time, or the responses; columns: the series at the earlier
# time, or the shocks), at most 6 x 6 on a page. Integer lags of
# autocovariances are drawn as spikes, real lags and horizons as curves;
# 'theory' goes over 'x' at its own lags, with a legend.
lag_grid <- function(x, theory, ci, yscale, main, ...) {
  d <- dim(x)
  r <- d[1]
  s <- lag_series(x)
  what <- attr(x, "what")
  auto <- grepl("auto", what)
  sample <- !is.null(attr(x, "n.used"))
  real <- !is.null(attr(x, "lags"))
  lx <- lag_values(x)
  ox <- order(lx)
  lx <- lx[ox]
  vx <- unclass(x)[, , ox, drop = FALSE]
  # (no band for bins of irregular data, whose pair counts differ)
  band <- if (sample && !real && ci > 0 && grepl("correlation", what))
    stats::qnorm((1 + ci) / 2) / sqrt(attr(x, "n.used")) else NULL
  vt <- NULL
  if (!is.null(theory)) {
    lt <- lag_values(theory)
    # time differences in the unit of x's lags
    if (!is.null(lag_unit(x)) && !is.null(lag_unit(theory)))
      lt <- as_model_difftime(attr(theory, "lags"), lag_unit(x))
    ot <- order(lt)
    lt <- lt[ot]
    keep <- lt >= min(lx) & lt <= max(lx)
    vt <- unclass(theory)[, , ot, drop = FALSE]
    theory_real <- !is.null(attr(theory, "lags"))
  }
  # y-ranges: of each panel, then shared along rows or over all panels
  yr <- array(0, c(r, r, 2))
  for (i in seq_len(r)) for (j in seq_len(r))
    yr[i, j, ] <- range(0, vx[i, j, ], if (!is.null(vt)) vt[i, j, keep], band, finite = TRUE)
  if (yscale == "row") for (i in seq_len(r)) yr[i, , ] <- rep(range(yr[i, , ]), each = r)
  if (yscale == "all") yr[, , ] <- rep(range(yr), each = r * r)

  unit <- lag_unit(x)
  xlab <- paste0(if (auto) "lag" else "horizon", if (is.null(unit)) "" else sprintf(" (%s)", unit))
  type <- if (auto && (!real || sample)) "h" else if (length(lx) <= 15L) "b" else "l"
  per <- if (r > 6L) ceiling(r / ceiling(r / 6L)) else r
  title <- if (!is.null(main)) main else lag_grid_title(what, sample, !is.null(theory), r)
  # Small panels get short names (the series' numbers when they have none);
  # the title of impulse responses then says what rows and columns are.
  short <- per > 2L
  if (short) {
    s <- if (is.null(dimnames(x)[[1]])) as.character(seq_len(r)) else abbreviate(s, 6L)
    if (is.null(main) && !auto) title <- paste(title, "(rows: responses; columns: shocks)")
  }
  panel_title <- function(i, j) {
    if (!auto) sprintf(if (short) "%s to %s" else "%s to %s shock", s[i], s[j])
    else if (i == j) s[i] else paste(s[i], "&", s[j])
  }
  dots <- list(...)
  op <- graphics::par(mfrow = c(per, per),
                      mar = if (per > 2L) c(3, 3, 2, 0.8) else c(3.5, 3.5, 2.5, 1),
                      oma = c(0, 0, if (r > 1L) 2 else 0, 0), mgp = c(1.8, 0.6, 0),
                      cex.main = if (short) 1 else graphics::par("cex.main"))
  on.exit(graphics::par(op))
  panel_grid(r, per, title, function(i, j, first) {
    args <- list(lx, vx[i, j, ], type = type, xlab = xlab, ylab = "", ylim = yr[i, j, ],
                 main = if (r > 1L) panel_title(i, j) else if (!is.null(main)) main
                        else paste0(title, ": ", panel_title(i, j)))
    if (type == "b") args$pch <- 20
    args <- utils::modifyList(args, dots)
    do.call(graphics::plot, args)
    graphics::abline(h = 0, col = "grey40")
    if (real && min(lx) < 0 && max(lx) > 0) graphics::abline(v = 0, col = "grey70", lty = 3)
    if (!is.null(band)) graphics::abline(h = c(-band, band), lty = 2, col = "blue")
    if (!is.null(vt)) {
      curve <- theory_real && sum(keep) > 15L
      graphics::lines(lt[keep], vt[i, j, keep], col = "red", type = if (curve) "l" else "b",
                      pch = 19, cex = 0.6)
      if (first) {
        nb <- if (is.null(band)) 0L else 1L
        graphics::legend("topright", bty = "n", inset = 0.02, cex = if (short) 0.7 else 0.8,
                         legend = c(if (sample) "sample" else "x", "theory",
                                    rep(sprintf("%g%% band", 100 * ci), nb)),
                         col = c("black", "red", rep("blue", nb)), lty = c(1, 1, rep(2, nb)),
                         pch = c(NA, if (curve) NA else 19, rep(NA, nb)), pt.cex = 0.6)
      }
    }
  })
  invisible(x)
}

# Draws the r x r panels of a grid, per x per to a page (asking before each
# new page on an interactive device): panel(i, j, first) for each, `first`
# telling the page's top-left panel; places beyond r stay empty, and `title`
# goes over each page when r > 1. The caller sets par() for the grid.
panel_grid <- function(r, per, title, panel) {
  pages <- ceiling(r / per)
  if (pages > 1L && grDevices::dev.interactive()) {
    ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(ask), add = TRUE)
  }
  for (pr in seq_len(pages)) for (pc in seq_len(pages)) {
    rows <- (pr - 1L) * per + seq_len(per)
    cols <- (pc - 1L) * per + seq_len(per)
    for (i in rows) for (j in cols)
      if (i > r || j > r) graphics::frame() else panel(i, j, i == rows[1] && j == cols[1])
    if (r > 1L) graphics::mtext(title, side = 3, outer = TRUE, line = 0.5, font = 2)
  }
}

# The title over a grid: what it shows, and that model values are theoretical.
lag_grid_title <- function(what, sample, theory, r) {
  plural <- r > 1L
  if (grepl("auto", what)) {
    kind <- if (grepl("correlation", what)) "autocorrelation" else "autocovariance"
    if (is_partial(what)) kind <- "partial autocorrelation"
    if (plural) kind <- paste0(kind, "s")
    if (sample && theory) sprintf("Sample and theoretical %s", kind)
    else if (sample) sprintf("Sample %s", kind)
    else sprintf("Theoretical %s", kind)
  } else if (grepl("psi", what)) {
    "Psi weights"
  } else {
    kind <- if (plural) "Impulse responses" else "Impulse response"
    if (grepl("cumulative", what)) paste("Cumulative", tolower(kind)) else kind
  }
}
