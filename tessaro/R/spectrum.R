#' Spectral density of a VARMA model
#'
#' The spectral density matrices of a stationary [varma()] model at given
#' frequencies, with the squared coherency and the phase of each pair of
#' series, in the conventions of [stats::spec.pgram()] and [stats::spec.ar()]:
#' so that they can be laid over the periodogram of data.
#'
#' **Convention.** Frequencies \eqn{\nu} are in cycles per unit time, where a
#' unit of time holds `frequency` observations (`frequency(x)` of the series
#' the model describes: 12 for monthly data with time in years, 1 for time
#' counted in steps). The spectrum is scaled as R's periodogram is, so that it
#' integrates to the covariance over a band of width `frequency`:
#' \deqn{S(\nu) = \frac{1}{f_s} \sum_{k=-\infty}^{\infty} \Gamma_k e^{-i k \omega}
#'   = \frac{1}{f_s} A(z)^{-1} B(z) \Sigma B(z)^* A(z)^{-*},
#'   \qquad \omega = 2\pi\nu / f_s,\ z = e^{-i\omega},}{S(nu) = (1/fs) sum_k Gamma_k exp(-i k w) = (1/fs) A(z)^-1 B(z) Sig B(z)^* A(z)^-*, w = 2 pi nu / fs, z = exp(-i w),}
#' with \eqn{f_s}{fs} = `frequency`, \eqn{A(z) = I - A_1 z - \dots - A_p z^p},
#' \eqn{B(z) = I + B_1 z + \dots + B_q z^q}, \eqn{\Gamma_k} the
#' autocovariances of [acvf()] and \eqn{^*} the conjugate transpose; and
#' \eqn{\int_{-f_s/2}^{f_s/2} S(\nu)\, d\nu = \Gamma_0}{integral of S(nu)
#' from -fs/2 to fs/2 = Gamma_0}. This is \eqn{2\pi / f_s}{2 pi / fs} times
#' the density \eqn{f(\omega) = (2\pi)^{-1} \sum_k \Gamma_k
#' e^{-ik\omega}}{f(w) = (1 / (2 pi)) sum_k Gamma_k exp(-i k w)} of angular
#' frequency \eqn{\omega} in
#' \eqn{(-\pi, \pi]} that many texts use (whose integral over
#' \eqn{(-\pi, \pi]} is \eqn{\Gamma_0}): R's convention, followed here, counts
#' frequency in cycles rather than radians. Entry \eqn{(i, j)} of
#' \eqn{S(\nu)} pairs series \eqn{i} at the later time with series \eqn{j}
#' at the earlier, as \eqn{\Gamma_k} does, and is the expectation of
#' [stats::spec.pgram()]'s cross-periodogram of series \eqn{i} and \eqn{j}
#' (in the limit of long series).
#'
#' The squared coherency of series \eqn{i < j} is
#' \eqn{|S_{ij}(\nu)|^2 / (S_{ii}(\nu) S_{jj}(\nu))}{|S_ij(nu)|^2 / (S_ii(nu) S_jj(nu))}
#' and their phase \eqn{\arg S_{ij}(\nu)}{arg S_ij(nu)} in \eqn{(-\pi, \pi]}, as [stats::spec.pgram()]
#' defines them (`coh` and `phase`, column \eqn{i + (j - 1)(j - 2)/2}).
#'
#' The matrices are computed in the library, at every frequency from the
#' model's polynomials with a complex LU solve (no truncated sums). The model
#' must be stationary.
#'
#' @param model a stationary [varma()] model.
#' @param freq the frequencies \eqn{\nu}, in cycles per unit time (finite
#'   numbers, any order; negative ones give the conjugate matrices); `NULL`
#'   for `n.freq` equally spaced frequencies from 0 to the Nyquist frequency
#'   `frequency / 2`, as [stats::spec.ar()].
#' @param n.freq the number of frequencies when `freq` is `NULL`.
#' @param frequency the number of observations per unit time, a positive
#'   number (as [stats::frequency()] of a `ts`).
#' @param ... arguments of the methods.
#' @return An object of class `"spec_density"`: a list with
#'   * `freq`: the frequencies;
#'   * `spec`: a `length(freq) x r` matrix of the spectra
#'     \eqn{S_{ii}(\nu)} (real), columns named by the series;
#'   * `coh`, `phase`: `length(freq) x r(r-1)/2` matrices of squared
#'     coherencies and phases (`NULL` for one series), in the column order
#'     of [stats::spec.pgram()], named `"a & b"`;
#'   * `matrix`: the complex \code{r x r x length(freq)} array of the
#'     spectral density matrices \eqn{S(\nu)};
#'   * `frequency`, `series` (the series names, `NULL` without), `snames`
#'     (the names used for display) and `method`.
#'
#'   `print()` shows a few frequencies, `as.data.frame()` gives the long form
#'   and `plot()` draws the spectra (log scale), coherencies and phases, over
#'   the periodogram of data if given ([plot.spec_density()]).
#' @seealso [plot.spec_density()], [acvf()], [stats::spec.pgram()],
#'   [stats::spec.ar()]
#' @examples
#' # an AR(2) with a cycle of about 8 steps
#' m <- varma(A = c(1.3, -0.8), Sig = 1)
#' s <- spec_density(m)
#' s$freq[which.max(s$spec)]  # about 1/8 cycles per step
#' # the same as the ARMA spectral density written out
#' nu <- c(0.05, 0.125, 0.3)
#' z <- exp(-2i * pi * nu)
#' cbind(spec_density(m, nu)$spec, 1 / Mod(1 - 1.3 * z + 0.8 * z^2)^2)
#'
#' # two series, monthly data with time in years (frequency 12)
#' S <- matrix(c(1, 0.5, 0.5, 2), 2, dimnames = list(c("a", "b"), c("a", "b")))
#' m2 <- varma(A = matrix(c(0.6, 0.3, 0, 0.5), 2), B = diag(0.3, 2), Sig = S)
#' s2 <- spec_density(m2, frequency = 12, n.freq = 200)
#' s2
#' head(as.data.frame(s2))
#' plot(s2)
#' # over the smoothed periodogram of a simulated series
#' x <- ts(simulate(m2, n = 600, seed = 1), frequency = 12)
#' plot(s2, data = x)
#' @export
spec_density <- function(model, ...) {
  if (missing(model)) required("model", "a varma() model")
  UseMethod("spec_density")
}

#' @rdname spec_density
#' @export
spec_density.varma <- function(model, freq = NULL, n.freq = 500, frequency = 1, ...) {
  refuse_dots("varma", ..., fun = "spec_density()")
  check_model(model)
  if (!is.numeric(frequency) || length(frequency) != 1L || !is.finite(frequency) || frequency <= 0)
    stop("'frequency' must be a positive number: the observations per unit time", call. = FALSE)
  frequency <- as.double(frequency)
  if (is.null(freq)) {
    n.freq <- as_count(n.freq, "n.freq")
    if (n.freq < 2L) stop("'n.freq' must be at least 2", call. = FALSE)
    freq <- seq(0, frequency / 2, length.out = n.freq)
  }
  if (!is.numeric(freq) || !is.null(dim(freq)) || !all(is.finite(freq)))
    stop("'freq' must be a vector of finite numbers (cycles per unit time)", call. = FALSE)
  freq <- as.double(freq)
  r <- model$r
  if (as.double(r)^2 * length(freq) > 2^52)
    stop("too many frequencies for a result R can hold", call. = FALSE)
  # The library's density per radian, f(w), is linear in Sig: with Sig
  # scaled by 2 pi / frequency it gives R's density per cycle per unit time.
  F <- with_model_errors(model, .Call(tessaro_spectrum_R, model$A, model$B,
                                      model$Sig * (2 * pi / frequency), 2 * pi * freq / frequency))
  nf <- length(freq)
  snames <- if (is.null(model$series)) paste("Series", seq_len(r)) else model$series
  dimnames(F) <- list(model$series, model$series, NULL)
  # one row per entry (i, j) of the matrices, one column per frequency
  rows <- matrix(F, r * r, nf)
  spec <- matrix(t(Re(rows[(seq_len(r) - 1L) * (r + 1L) + 1L, , drop = FALSE])), nf, r,
                 dimnames = list(NULL, snames))
  coh <- phase <- NULL
  if (r > 1L) {
    # pairs i < j in spec.pgram's column order i + (j - 1)(j - 2) / 2
    j <- rep(2:r, 1:(r - 1L))
    i <- sequence(1:(r - 1L))
    cross <- t(rows[(j - 1L) * r + i, , drop = FALSE])
    coh <- Mod(cross)^2 / (spec[, i, drop = FALSE] * spec[, j, drop = FALSE])
    phase <- Arg(cross)
    dimnames(coh) <- dimnames(phase) <- list(NULL, paste(snames[i], "&", snames[j]))
  }
  structure(list(freq = freq, spec = spec, coh = coh, phase = phase, matrix = F,
                 frequency = frequency, series = model$series, snames = snames,
                 method = sprintf("VARMA(%d, %d) model", model$p, model$q)),
            class = "spec_density")
}

#' @export
spec_density.default <- function(model, ...) not_a_model(model, "varma()")

#' Print, convert and plot spectral densities
#'
#' Methods for the spectral densities of [spec_density()].
#'
#' * `print()` shows the model, the frequencies and the spectra at a few of
#'   them.
#' * `as.data.frame()` gives the long form: one row per frequency and pair
#'   of series \eqn{i \le j}, with columns `freq`, `series` (\eqn{i}), `with`
#'   (\eqn{j}), `re` and `im` (the real and imaginary parts of
#'   \eqn{S_{ij}(\nu)}{S_ij(nu)}; on the diagonal the spectrum and 0),
#'   `coherence` (the squared coherency; 1 on the diagonal) and `phase`
#'   (\eqn{\arg S_{ij}(\nu)}{arg S_ij(nu)}; 0 on the diagonal).
#' * `plot()` draws a grid of panels against the frequency, one per pair of
#'   series (at most 6 x 6 on a page): the spectra on the diagonal on a log
#'   scale, the squared coherencies below the diagonal (row \eqn{j}, column
#'   \eqn{i} for the pair \eqn{i < j}), the phases above it (row \eqn{i},
#'   column \eqn{j}). With `data`, the periodogram of the data from
#'   [stats::spec.pgram()] is drawn under the model's curves (grey), in the
#'   same units.
#'
#' @name spec_density_methods
#' @param x a `"spec_density"` from [spec_density()].
#' @param row.names,optional ignored (for the generic).
#' @param data for `plot()`: `NULL`, or data of the model's series (a `ts`,
#'   matrix, data frame of numeric columns or numeric vector; time down the
#'   rows, finite values) whose periodogram is drawn under the model's
#'   spectra. Its frequency (`frequency(data)`, 1 for data that are not a
#'   `ts`) must be the one the spectral density was computed for.
#' @param spans,taper passed to [stats::spec.pgram()] for the periodogram of
#'   `data` (which also removes a linear trend, as by default). `spans =
#'   NULL` draws the raw periodogram for one series; for several series it
#'   smooths with the modified Daniell kernel of span
#'   \eqn{2 \lfloor \sqrt{n}/4 \rfloor + 1}{2 floor(sqrt(n) / 4) + 1} for
#'   \eqn{n} observations, since the coherency of a raw periodogram is 1 at
#'   every frequency.
#' @param main the title; `NULL` for one that says what is drawn.
#' @param ... passed to [print()], or to [graphics::lines()] for the model's
#'   curves (for instance `lwd`, `col`).
#' @return `as.data.frame()`: a data frame; `plot()` and `print()`: `x`,
#'   invisibly.
#' @examples
#' m <- varma(A = matrix(c(0.5, 0.4, -0.3, 0.5), 2), Sig = diag(2))
#' s <- spec_density(m, n.freq = 100)
#' s
#' d <- as.data.frame(s)
#' head(d[d$series != d$with, ])
#' plot(s)
#' plot(s, data = simulate(m, n = 500, seed = 3), spans = 11)
#' # a fitted AR(1) over the raw periodogram of its data
#' m1 <- as_varma(arima(lh, order = c(1, 0, 0)))
#' plot(spec_density(m1), data = lh)
NULL

#' @rdname spec_density_methods
#' @export
print.spec_density <- function(x, ...) {
  r <- ncol(x$spec)
  nf <- length(x$freq)
  cat(sprintf("Spectral density of a %s, %d series, at %d frequenc%s", x$method, r, nf,
              if (nf == 1L) "y" else "ies"))
  if (nf > 0L) cat(sprintf(" from %s to %s", format(min(x$freq)), format(max(x$freq))))
  cat(sprintf("\n(cycles per unit time, frequency %s; spectra scaled as stats::spec.pgram())\n",
              format(x$frequency)))
  if (nf == 0L) return(invisible(x))
  show <- if (nf <= 8L) seq_len(nf) else unique(round(seq(1, nf, length.out = 6L)))
  tab <- data.frame(freq = x$freq[show], x$spec[show, , drop = FALSE], check.names = FALSE)
  if (r > 1L) {
    coh <- x$coh[show, , drop = FALSE]
    colnames(coh) <- paste("coh", colnames(coh))
    tab <- cbind(tab, coh)
  }
  print(tab, row.names = FALSE, ...)
  if (nf > length(show)) cat(sprintf("(%d of %d frequencies; as.data.frame() gives all)\n",
                                     length(show), nf))
  invisible(x)
}

#' @rdname spec_density_methods
#' @export
as.data.frame.spec_density <- function(x, row.names = NULL, optional = FALSE, ...) {
  r <- ncol(x$spec)
  s <- x$snames
  ij <- which(upper.tri(diag(r), diag = TRUE), arr.ind = TRUE)
  ij <- ij[order(ij[, 2], ij[, 1]), , drop = FALSE]
  nf <- length(x$freq)
  np <- nrow(ij)
  i <- rep(ij[, 1], times = nf)
  j <- rep(ij[, 2], times = nf)
  f <- rep(seq_len(nf), each = np)
  v <- x$matrix[cbind(i, j, f)]
  coherence <- ifelse(i == j, 1, Mod(v)^2 / (x$spec[cbind(f, i)] * x$spec[cbind(f, j)]))
  data.frame(freq = x$freq[f], series = s[i], with = s[j], re = Re(v),
             im = ifelse(i == j, 0, Im(v)), coherence = coherence,
             phase = ifelse(i == j, 0, Arg(v)), stringsAsFactors = FALSE)
}

#' @rdname spec_density_methods
#' @export
plot.spec_density <- function(x, data = NULL, spans = NULL, taper = 0.1, main = NULL, ...) {
  r <- ncol(x$spec)
  s <- x$snames
  sample <- NULL
  if (!is.null(data)) sample <- periodogram_of(data, x, spans, taper)
  o <- order(x$freq)
  fx <- x$freq[o]
  dots <- list(...)
  model_line <- utils::modifyList(list(col = if (is.null(sample)) "black" else "red", lwd = 1.5),
                                  dots)
  per <- if (r > 6L) ceiling(r / ceiling(r / 6L)) else r
  short <- per > 2L
  if (is.null(main))
    main <- if (is.null(sample)) "Spectral density of the model"
            else sprintf("Spectral density of the model and %s", tolower(sample$method))
  # small panels get short names (the series' numbers when they have none)
  if (short) s <- if (is.null(x$series)) as.character(seq_len(r)) else abbreviate(s, 6L)
  op <- graphics::par(mfrow = c(per, per),
                      mar = if (short) c(3, 3, 2, 0.8) else c(3.5, 3.5, 2.5, 1),
                      oma = c(0, 0, if (r > 1L) 2 else 0, 0), mgp = c(1.8, 0.6, 0),
                      cex.main = if (short) 1 else graphics::par("cex.main"))
  on.exit(graphics::par(op))
  xlab <- "frequency"
  pair_col <- function(i, j) i + (j - 1L) * (j - 2L) / 2L  # i < j
  positive <- function(v) v[is.finite(v) & v > 0]
  panel_grid(r, per, main, function(i, j, first) {
    if (i == j) {
      ym <- x$spec[o, i]
      ys <- if (!is.null(sample)) sample$spec[, i]
      yl <- range(positive(c(ym, ys)))
      if (!all(is.finite(yl))) yl <- c(1e-300, 1)
      graphics::plot(fx, ym, type = "n", log = "y", ylim = yl, xlab = xlab,
                     ylab = if (short) "" else "spectrum",
                     main = if (r > 1L) s[i] else paste0(main, ": ", s[i]))
      if (!is.null(sample)) graphics::lines(sample$freq, ys, col = "grey55")
      keep <- is.finite(ym) & ym > 0
      do.call(graphics::lines, c(list(fx[keep], ym[keep]), model_line))
      if (!is.null(sample) && first)
        graphics::legend("topright", bty = "n", inset = 0.02, cex = if (short) 0.7 else 0.8,
                         legend = c(tolower(sample$method), "model"),
                         col = c("grey55", model_line$col), lty = 1)
    } else if (i > j) {
      k <- pair_col(j, i)
      graphics::plot(fx, x$coh[o, k], type = "n", ylim = c(0, 1), xlab = xlab,
                     ylab = if (short) "" else "squared coherency",
                     main = sprintf("%s & %s: coherency", s[j], s[i]))
      if (!is.null(sample)) graphics::lines(sample$freq, sample$coh[, k], col = "grey55")
      do.call(graphics::lines, c(list(fx, x$coh[o, k]), model_line))
    } else {
      k <- pair_col(i, j)
      graphics::plot(fx, x$phase[o, k], type = "n", ylim = c(-pi, pi), xlab = xlab,
                     ylab = if (short) "" else "phase", yaxt = "n",
                     main = sprintf("%s & %s: phase", s[i], s[j]))
      graphics::axis(2, at = c(-pi, -pi / 2, 0, pi / 2, pi),
                     labels = expression(-pi, -pi / 2, 0, pi / 2, pi))
      graphics::abline(h = 0, col = "grey70", lty = 3)
      if (!is.null(sample))
        graphics::points(sample$freq, sample$phase[, k], col = "grey55", pch = 20, cex = 0.4)
      do.call(graphics::lines, c(unwrapped(fx, x$phase[o, k]), model_line))
    }
  })
  invisible(x)
}

# A phase curve with a break (NA) where it wraps around from pi to -pi, so
# that no line crosses the panel there.
unwrapped <- function(f, ph) {
  jump <- which(abs(diff(ph)) > pi)
  if (length(jump) == 0L) return(list(f, ph))
  o <- order(c(seq_along(f), jump + 0.5))
  list(c(f, rep(NA, length(jump)))[o], c(ph, rep(NA, length(jump)))[o])
}

# The periodogram of data for a spectral density's plot, from
# stats::spec.pgram at the density's frequency.
periodogram_of <- function(data, x, spans, taper) {
  r <- ncol(x$spec)
  fr <- if (stats::is.ts(data)) stats::frequency(data) else 1
  if (!isTRUE(all.equal(fr, x$frequency)))
    stop(sprintf(paste0("'data' has frequency %s, but the spectral density was computed for ",
                        "frequency %s: use spec_density(model, frequency = %s)"),
                 format(fr), format(x$frequency), format(fr)), call. = FALSE)
  values <- frame_values(data, "data")
  if (!is.numeric(values) || !(is.null(dim(values)) || length(dim(values)) == 2L))
    stop("'data' must be a ts, matrix, data frame or vector of numbers", call. = FALSE)
  values <- unclass(values)
  if (is.null(dim(values))) values <- matrix(values, ncol = 1L)
  if (ncol(values) != r)
    stop(sprintf("'data' must have %d columns, one per series of the model", r), call. = FALSE)
  if (!all(is.finite(values)))
    stop("'data' must be finite numbers: remove missing values first", call. = FALSE)
  n <- nrow(values)
  if (n < 4L) stop("'data' must have at least 4 observations", call. = FALSE)
  if (is.null(spans) && r > 1L) spans <- 2L * floor(sqrt(n) / 4) + 1L
  if (!is.null(spans) && all(spans < 3)) spans <- NULL
  y <- stats::ts(matrix(as.double(values), n), frequency = fr)
  sp <- stats::spec.pgram(y, spans = spans, taper = taper, plot = FALSE)
  sp$spec <- matrix(sp$spec, length(sp$freq))  # a vector for one series
  sp
}
