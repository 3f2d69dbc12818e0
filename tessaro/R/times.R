#' Simulated paths of the continuous-time models
#'
#' [simulate()][simulate.ou] of an [ou()] or [slepian()] model returns the
#' values with their observation times: a \code{length(times) x n} matrix
#' (one path) or a \code{length(times) x n x nsim} array of class
#' `"tessaro_path"`, with the times in the attribute `"times"` in the class
#' they were given in (numbers, `Date`, `POSIXct` or `difftime`; the index of
#' a `zoo` or `xts` series).
#'
#' Apart from `print()` and `plot()` it is the plain matrix or array: it
#' indexes (`x[, 1]` and `x[, , 2]` give plain numbers), has `dim()`,
#' `colnames()` and arithmetic as before, and `as.vector()`,
#' `as.data.frame()` and [unclass()] give the values.
#'
#' * `plot()` draws each component in a panel of its own against the
#'   observation times (with a date axis for dates and date-times, the unit
#'   in the axis label for time differences); several paths are overlaid in
#'   each panel, in colours when there are a few and in translucent grey when
#'   there are many.
#' * `print()` shows the values with the times as row labels.
#' * `head()` and `tail()` give the first or last times of the path(s) as a
#'   path of their own, with their times.
#'
#' @name tessaro_path
#' @param x a simulated path from [simulate.ou()] or [simulate.slepian()].
#' @param col colours of the paths (recycled); `NULL` for the default.
#' @param xlab,ylab axis labels; `NULL` for the time (with its unit) and the
#'   series names.
#' @param main the title; `NULL` for one that says how many paths there are.
#' @param type the line type of [graphics::lines()]: `NULL` for lines with the
#'   observations marked (`"b"`) on paths of at most 50 times and plain lines
#'   (`"l"`) on longer ones.
#' @param ... passed to [graphics::lines()] for every path (for instance
#'   `lwd`, `pch`).
#' @return `plot()` and `print()`: `x`, invisibly.
#' @examples
#' m <- ou(tau = c(a = 1, b = 5), cov = matrix(c(1, 0.5, 0.5, 2), 2))
#' days <- as.Date("2024-01-01") + cumsum(c(0, rpois(99, 3) + 1))
#' x <- simulate(m, times = days, seed = 1)  # tau in days
#' x[1:3, ]
#' plot(x)
#' # five paths overlaid, the observations marked
#' plot(simulate(m, nsim = 5, times = days[1:20], seed = 2))
NULL

# ---- observation times and lags in the time classes of R ----

# Lengths of the units 'units' may name, in seconds.
time_unit_secs <- c(secs = 1, mins = 60, hours = 3600, days = 86400, weeks = 604800)

# The canonical unit name ("secs", ..., "weeks") for what a user may write.
time_units <- function(units, arg = "units") {
  aliases <- c(secs = "secs", sec = "secs", seconds = "secs", second = "secs", s = "secs",
               mins = "mins", min = "mins", minutes = "mins", minute = "mins",
               hours = "hours", hour = "hours", h = "hours",
               days = "days", day = "days", d = "days",
               weeks = "weeks", week = "weeks", w = "weeks")
  if (!is.character(units) || length(units) != 1L || is.na(units) ||
      is.na(aliases[tolower(units)]))
    stop(sprintf("'%s' must be one of \"secs\", \"mins\", \"hours\", \"days\", \"weeks\"", arg),
         call. = FALSE)
  unname(aliases[tolower(units)])
}

# Observation times as numbers in the model's time unit.
# 'times' may be numbers (taken as they are), Date (unit days unless 'units'
# says otherwise), POSIXct or POSIXlt (unit seconds), difftime (its own unit)
# or a zoo/xts series, whose index is taken. Dates and date-times are counted
# from the first one: the models are stationary, so only the gaps matter, and
# small numbers keep the gaps exact. Returns list(value = the numbers, given =
# the times in their class for the result, NULL for plain numbers).
as_model_times <- function(times, units) {
  if (inherits(times, "zoo")) {
    if (!requireNamespace("zoo", quietly = TRUE))
      stop("taking the times of a zoo or xts series needs the package 'zoo'", call. = FALSE)
    times <- zoo::index(times)
  }
  if (inherits(times, "POSIXlt")) times <- as.POSIXct(times)
  if (inherits(times, c("Date", "POSIXct"))) {
    u <- if (is.null(units)) if (inherits(times, "Date")) "days" else "secs" else time_units(units)
    first <- if (length(times) > 0L) times[1] else times
    secs <- if (inherits(times, "Date")) 86400 * (as.double(times) - as.double(first))
            else as.double(times) - as.double(first)
    return(list(value = secs / time_unit_secs[[u]], given = times))
  }
  if (inherits(times, "difftime"))
    return(list(value = as_model_difftime(times, units), given = times))
  if (!is.null(units))
    stop(paste("'units' is for times given as dates (Date), date-times (POSIXct) or time",
               "differences (difftime); numbers are already in the model's time unit"),
         call. = FALSE)
  list(value = times, given = NULL)
}

# Time differences as numbers in 'units' (default: their own unit).
as_model_difftime <- function(x, units) {
  u <- time_units(if (is.null(units)) attr(x, "units") else units)
  as.double(unclass(x)) * time_unit_secs[[time_units(attr(x, "units"))]] / time_unit_secs[[u]]
}

# Lags as numbers in the model's time unit: numbers, or time differences
# (difftime, their own unit unless 'units' says otherwise). Returns
# list(value, given) as as_model_times() does.
as_model_lags <- function(lags, units) {
  if (inherits(lags, c("Date", "POSIXt", "zoo")))
    stop(paste("'lags' are time differences, not dates: give numbers in the model's time unit",
               "or a difftime (for instance as.difftime(c(0, 7), units = \"days\"), or",
               "dates - dates[1])"), call. = FALSE)
  if (inherits(lags, "difftime"))
    return(list(value = as_model_difftime(lags, units), given = lags))
  if (!is.null(units))
    stop(paste("'units' is for lags given as time differences (difftime); numbers are",
               "already in the model's time unit"), call. = FALSE)
  list(value = lags, given = NULL)
}

# ---- the simulated path ----

# A simulation result (time down the rows) as a path with its times.
as_path <- function(x, times, seed_attr) {
  attr(x, "times") <- times
  attr(x, "seed") <- seed_attr
  class(x) <- c("tessaro_path", if (length(dim(x)) == 2L) "matrix", "array")
  x
}

# The times of a path for an axis: numbers, Date or POSIXct; and their label.
path_axis <- function(x) {
  times <- attr(x, "times")
  if (is.null(times) || length(times) != dim(x)[1])
    return(list(at = seq_len(dim(x)[1]), lab = "index", dates = FALSE))
  if (inherits(times, "difftime"))
    return(list(at = as.double(unclass(times)), lab = sprintf("time (%s)", attr(times, "units")),
                dates = FALSE))
  dates <- inherits(times, c("Date", "POSIXct"))
  list(at = times, lab = if (inherits(times, "Date")) "date" else "time", dates = dates)
}

#' @rdname tessaro_path
#' @export
plot.tessaro_path <- function(x, col = NULL, xlab = NULL, ylab = NULL, main = NULL,
                              type = NULL, ...) {
  d <- dim(x)
  dots <- list(...)
  # the observations are marked on short paths
  if (is.null(type)) type <- if (d[1] <= 50L) "b" else "l"
  v <- array(as.double(unclass(x)), c(d[1], d[2], if (length(d) == 3L) d[3] else 1L))
  nc <- d[2]
  np <- dim(v)[3]
  ax <- path_axis(x)
  series <- colnames(x)
  if (is.null(series)) series <- if (nc == 1L) "value" else paste("component", seq_len(nc))
  if (!is.null(ylab)) series <- rep_len(ylab, nc)
  if (is.null(col))
    col <- if (np == 1L) "black"
           else if (np <= 8L) grDevices::palette.colors(np, "Okabe-Ito")
           else grDevices::adjustcolor("grey20", alpha.f = max(0.05, min(0.5, 8 / np)))
  col <- rep_len(col, np)
  if (is.null(main)) main <- if (np == 1L) "Simulated path" else sprintf("%d simulated paths", np)
  if (is.null(xlab)) xlab <- ax$lab
  # One panel per component, stacked; at most 6 on a page.
  per <- if (nc > 6L) ceiling(nc / ceiling(nc / 6L)) else nc
  pages <- ceiling(nc / per)
  op <- graphics::par(mfrow = c(per, 1L), mar = c(if (per > 2L) 2.2 else 3, 4, 0.8, 1),
                      oma = c(if (per > 2L) 1.5 else 0.5, 0, 2, 0), mgp = c(2, 0.6, 0))
  on.exit(graphics::par(op))
  if (pages > 1L && grDevices::dev.interactive()) {
    ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(ask), add = TRUE)
  }
  for (k in seq_len(nc)) {
    y <- v[, k, , drop = TRUE]
    graphics::plot(ax$at, v[, k, 1L], type = "n", ylim = range(y), ylab = series[k],
                   xlab = if (per > 2L) "" else xlab, xaxt = if (ax$dates) "n" else "s")
    if (ax$dates) {
      # calendar breaks labelled by what changes between them (months, days, hours)
      br <- pretty(ax$at, n = 6L)
      graphics::axis(1, at = br, labels = attr(br, "labels"))
    }
    for (p in seq_len(np))
      do.call(graphics::lines, utils::modifyList(list(ax$at, v[, k, p], type = type, col = col[p],
                                                      pch = 20), dots))
    if (k %% per == 0L || k == nc) {
      graphics::mtext(if (pages == 1L) main
                      else sprintf("%s: components %d to %d", main, (k - 1L) %/% per * per + 1L, k),
                      side = 3, outer = TRUE, line = 0.5, font = 2)
      if (per > 2L) graphics::mtext(xlab, side = 1, outer = TRUE, line = 0.3, cex = 0.8)
    }
  }
  invisible(x)
}

#' @rdname tessaro_path
#' @export
print.tessaro_path <- function(x, ...) {
  d <- dim(x)
  np <- if (length(d) == 3L) d[3] else 1L
  cat(sprintf("%s of %d component%s at %d time%s\n",
              if (np == 1L) "Simulated path" else sprintf("%d simulated paths", np),
              d[2], if (d[2] == 1L) "" else "s", d[1], if (d[1] == 1L) "" else "s"))
  v <- array(as.double(unclass(x)), d)
  dn <- dimnames(x)
  if (is.null(dn)) dn <- vector("list", length(d))
  times <- attr(x, "times")
  if (!is.null(times) && length(times) == d[1]) dn[[1]] <- format(times)
  if (length(d) == 3L) dn[[3]] <- paste("path", seq_len(d[3]))
  dimnames(v) <- dn
  print(v, ...)
  invisible(x)
}

#' @rdname tessaro_path
#' @importFrom utils head tail
#' @param n for `head()` and `tail()`: how many times (a negative number
#'   leaves out that many), as for [utils::head()].
#' @export
head.tessaro_path <- function(x, n = 6L, ...) path_rows(x, utils::head(seq_len(dim(x)[1]), n))

#' @rdname tessaro_path
#' @export
tail.tessaro_path <- function(x, n = 6L, ...) path_rows(x, utils::tail(seq_len(dim(x)[1]), n))

# Rows `i` of a simulated path, kept as a path with their times.
path_rows <- function(x, i) {
  times <- attr(x, "times")
  v <- unclass(x)
  y <- if (length(dim(v)) == 3L) v[i, , , drop = FALSE] else v[i, , drop = FALSE]
  attr(y, "times") <- if (!is.null(times) && length(times) == dim(x)[1]) times[i] else times
  class(y) <- class(x)
  y
}
