# Every plot method of the package draws on a PNG device without warnings,
# and what it draws is read back from the device's display list: the
# coordinates of the lines, the titles, the axis labels and the y-ranges.

# Draws 'expr' into PNG files (one per page) in a new temporary directory.
# Returns the warnings, the files and the graphics calls of the last page,
# each as list(name, args).
draw_png <- function(expr, width = 480, height = 480) {
  dir <- tempfile("plots")
  dir.create(dir)
  grDevices::png(file.path(dir, "page%02d.png"), width = width, height = height)
  dev <- grDevices::dev.cur()
  on.exit(if (dev %in% grDevices::dev.list()) grDevices::dev.off(dev))
  grDevices::dev.control("enable")
  warnings <- character()
  value <- withCallingHandlers(withVisible(expr), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  mfrow <- graphics::par("mfrow")
  rec <- grDevices::recordPlot()
  grDevices::dev.off(dev)
  calls <- lapply(rec[[1]], function(e) list(name = e[[2]][[1]]$name, args = as.list(e[[2]])[-1]))
  list(value = value, warnings = warnings, mfrow = mfrow,
       files = list.files(dir, full.names = TRUE), calls = calls)
}

calls_named <- function(d, name) Filter(function(cl) identical(cl$name, name), d$calls)

# The lines and points drawn: x, y and colour of each plotting call.
drawn_xy <- function(d) {
  xy <- lapply(calls_named(d, "C_plotXY"), function(cl)
    list(x = cl$args[[1]]$x, y = cl$args[[1]]$y, type = cl$args[[2]], col = cl$args[[5]]))
  Filter(function(l) l$type != "n", xy)  # not the empty set-up of a panel
}

titles <- function(d) unlist(lapply(calls_named(d, "C_title"), function(cl) cl$args[[1]]))
xlabels <- function(d) unlist(lapply(calls_named(d, "C_title"), function(cl) cl$args[[3]]))
outer_titles <- function(d) unlist(lapply(calls_named(d, "C_mtext"), function(cl) cl$args[[1]]))
ylims <- function(d) lapply(calls_named(d, "C_plot_window"), function(cl) cl$args[[2]])
texts <- function(d) unlist(lapply(calls_named(d, "C_text"), function(cl) cl$args[[2]]))

plot_fixtures <- function() {
  m2 <- varma(A = matrix(c(0.6, 0.2, 0, 0.4), 2), Sig = matrix(c(1, 0.3, 0.3, 2), 2))
  m7 <- testcase("rho", p = 1, q = 0, r = 7, rho = 0.8)
  o <- ou(tau = c(a = 1, b = 4), cov = matrix(c(1, 0.4, 0.4, 2), 2))
  o1 <- ou(tau = 3, cov = 2)
  sl <- slepian(B = matrix(c(0.5, 0.2, -0.1, 0.3), 2), cov = diag(2))
  list(m2 = m2, m7 = m7, o = o, o1 = o1, sl = sl,
       x2 = simulate(m2, n = 300, seed = 1),
       x1 = simulate(o1, times = 0:399, seed = 2),
       days = as.Date("2024-01-01") + cumsum(c(0, rep(1:4, 10))),
       stamps = as.POSIXct("2024-03-01 09:00", tz = "UTC") + 60 * c(0, 3, 10, 11, 30, 45, 90),
       # an OU path at gamma times, and a Slepian path on random days (windows of a week)
       xg = simulate(o1, times = gamma_times(600, shape = 0.5, mean_gap = 0.5, seed = 3), seed = 4),
       xd = simulate(slepian(B = 0.5, cov = 1), units = "weeks", seed = 5,
                     times = as.Date("2024-01-01") + c(0, cumsum(rep(c(1, 2, 1, 3), 60)))))
}

# The log argument of each panel's plot window.
log_axes <- function(d) vapply(calls_named(d, "C_plot_window"), function(cl) cl$args[[3]], "")

# Cases by plot method: a drawing and what must hold of it.
plot_cases <- function() {
  f <- plot_fixtures()
  list(
    varma_forecast = list(
      list(name = "a fan chart after a monthly series",
           draw = quote(plot(predict(varma(A = 0.8, Sig = 1),
                                     ts(sin(1:48 / 4), start = c(2020, 1), frequency = 12),
                                     n.ahead = 12), last = 24)),
           check = function(d) {
             fc <- Filter(function(l) identical(l$col, "steelblue"), drawn_xy(d))
             expect_length(fc, 1L)
             # from the last value of the data through the 12 forecasts
             expect_equal(fc[[1]]$x, 2023 + 11 / 12 + (0:12) / 12, tolerance = 1e-12)
             expect_match(titles(d), "forecasts with 80%, 95% intervals")
           }),
      list(name = "two series at dates",
           draw = quote(plot(predict(f$m2, data.frame(day = as.Date("2024-01-01") + 0:29,
                                                      unclass(f$x2)[1:30, ]), n.ahead = 5))),
           check = function(d) expect_length(titles(d), 2L))),
    lag_array = list(
      list(name = "sample autocorrelations, as stats::plot.acf draws them",
           draw = quote(plot(sample_acvf(f$x2, 10, type = "correlation")))),
      list(name = "sample autocorrelations against the model's",
           draw = quote(plot(sample_acvf(f$x2, 10, type = "correlation"),
                             theory = cov2corr(acvf(f$m2, 12)))),
           check = function(d) {
             expect_identical(outer_titles(d), "Sample and theoretical autocorrelations")
             red <- Filter(function(l) identical(l$col, "red") && l$type != "p", drawn_xy(d))
             expect_length(red, 4L)
             expect_identical(red[[4]]$x, as.double(0:10))  # within the sample's lags
             expect_true(all(c("sample", "theory", "95% band") %in% texts(d)))
           }),
      list(name = "sample autocorrelations against a theory at real lags",
           draw = quote(plot(sample_acvf(f$x1, 10, type = "correlation"),
                             theory = cov2corr(acvf(f$o1, seq(-1, 12, by = 0.1))))),
           check = function(d) {
             red <- Filter(function(l) identical(l$col, "red") && l$type != "p", drawn_xy(d))
             expect_length(red, 1L)
             # the real lags at their positions (not at 0, 1, 2, ...)
             expect_equal(red[[1]]$x, seq(0, 10, by = 0.1), tolerance = 1e-12)
             expect_equal(red[[1]]$y, exp(-seq(0, 10, by = 0.1) / 3), tolerance = 1e-12)
             expect_identical(titles(d), "Sample and theoretical autocorrelation: Series 1")
           }),
      list(name = "theoretical autocorrelations at whole lags",
           draw = quote(plot(cov2corr(acvf(f$m2, 10)))),
           check = function(d) {
             expect_identical(outer_titles(d), "Theoretical autocorrelations")
             expect_true(all(vapply(drawn_xy(d), function(l) l$type == "h", TRUE)))
           }),
      list(name = "theoretical autocovariance of one series",
           draw = quote(plot(acvf(varma(A = 0.5, Sig = 4), 8))),
           check = function(d) expect_identical(titles(d), "Theoretical autocovariance: Series 1")),
      list(name = "OU autocorrelations at real lags, as curves",
           draw = quote(plot(cov2corr(acvf(f$o, seq(5, -5, by = -0.05))))),
           check = function(d) {
             xy <- drawn_xy(d)
             expect_length(xy, 4L)
             expect_equal(xy[[1]]$x, seq(-5, 5, by = 0.05), tolerance = 1e-12)
             expect_identical(xy[[1]]$type, "l")
             expect_equal(max(xy[[1]]$y), 1)
             expect_identical(unique(xlabels(d)), "lag")
           }),
      list(name = "Slepian autocovariances at lags in minutes",
           draw = quote(plot(acvf(f$sl, as.difftime(seq(-90, 90, by = 2), units = "mins"),
                                  units = "hours"))),
           check = function(d) {
             expect_identical(unique(xlabels(d)), "lag (mins)")
             expect_identical(drawn_xy(d)[[1]]$x, as.double(seq(-90, 90, by = 2)))
           }),
      list(name = "impulse responses, one y-scale per response",
           draw = quote(plot(irf(f$m2, 10), yscale = "row")),
           check = function(d) {
             yl <- ylims(d)
             expect_identical(yl[[1]], yl[[2]])
             expect_identical(yl[[3]], yl[[4]])
             expect_false(identical(yl[[1]], yl[[3]]))
             expect_identical(unique(xlabels(d)), "horizon")
             expect_identical(outer_titles(d), "Impulse responses")
             zero <- Filter(function(cl) identical(cl$args[[3]], 0), calls_named(d, "C_abline"))
             expect_length(zero, 4L)  # a line at zero in every panel
           }),
      list(name = "impulse responses, a y-scale per panel",
           draw = quote(plot(irf(f$m2, 10))),
           check = function(d) expect_false(identical(ylims(d)[[1]], ylims(d)[[2]]))),
      list(name = "psi weights on one y-scale",
           draw = quote(plot(psi_weights(f$m2, 6), yscale = "all")),
           check = function(d) {
             expect_length(unique(ylims(d)), 1L)
             expect_identical(outer_titles(d), "Psi weights")
           }),
      list(name = "seven series on four pages",
           draw = quote(plot(irf(f$m7, 5))),
           pages = 4L,
           check = function(d) expect_match(outer_titles(d), "rows: responses; columns: shocks")),
      list(name = "binned autocorrelations of irregular data against the OU curve",
           draw = quote(plot(binned_acvf(f$xg, width = 0.5, lag.max = 6, type = "correlation"),
                             theory = cov2corr(acvf(f$o1, seq(-1, 10, by = 0.05))))),
           check = function(d) {
             xy <- drawn_xy(d)
             expect_identical(xy[[1]]$type, "h")  # spikes at the bin centres
             expect_equal(xy[[1]]$x, seq(0, 6, by = 0.5))
             red <- Filter(function(l) identical(l$col, "red"), xy)
             expect_equal(red[[1]]$x, seq(0, 6, by = 0.05), tolerance = 1e-12)
             expect_equal(red[[1]]$y, exp(-seq(0, 6, by = 0.05) / 3), tolerance = 1e-12)
             expect_length(calls_named(d, "C_abline"), 1L)  # the zero line, no bands
           }),
      list(name = "binned autocovariances at days against a curve at lags in days",
           draw = quote(plot(binned_acvf(f$xd, width = as.difftime(1, units = "days"),
                                         lag.max = 3, units = "weeks"),
                             theory = acvf(slepian(B = 0.5, cov = 1),
                                           as.difftime(seq(0, 21, by = 0.5), units = "days"),
                                           units = "weeks"))),
           check = function(d) {
             expect_identical(unique(xlabels(d)), "lag (weeks)")
             red <- Filter(function(l) identical(l$col, "red"), drawn_xy(d))
             # the theory's lags in days drawn at their place in weeks
             expect_equal(red[[1]]$x, seq(0, 21, by = 0.5) / 7, tolerance = 1e-12)
           }),
      list(name = "a title of one's own",
           draw = quote(plot(cov2corr(acvf(f$m2, 5)), main = "My model", col = "darkgreen")),
           check = function(d) expect_identical(outer_titles(d), "My model")),
      list(name = "sample partial autocorrelations, as stats::pacf draws them",
           draw = quote(plot(sample_pacf(f$x2, 10))),
           check = function(d) {
             spikes <- Filter(function(l) identical(l$type, "h"), drawn_xy(d))
             expect_length(spikes, 4L)
             expect_identical(spikes[[1]]$x, as.double(1:10))  # from lag 1
             expect_equal(spikes[[3]]$y, unclass(sample_pacf(f$x2, 10))[2, 1, ], tolerance = 1e-14,
                          ignore_attr = TRUE)
             expect_true("Partial ACF" %in% unlist(lapply(calls_named(d, "C_title"),
                                                         function(cl) cl$args[[4]])))
           }),
      list(name = "sample partial autocorrelations against the model's",
           draw = quote(plot(sample_pacf(f$x2, 10), theory = partial_acf(f$m2, 12))),
           check = function(d) {
             expect_identical(outer_titles(d), "Sample and theoretical partial autocorrelations")
             red <- Filter(function(l) identical(l$col, "red") && l$type != "p", drawn_xy(d))
             expect_length(red, 4L)
             expect_identical(red[[1]]$x, as.double(1:10))  # within the sample's lags
             # a VAR(1): the model's partial autocorrelation is A_1 at lag 1, zero beyond
             expect_equal(red[[1]]$y, c(0.6, rep(0, 9)), tolerance = 1e-12)
             expect_true(all(c("sample", "theory", "95% band") %in% texts(d)))
           }),
      list(name = "theoretical partial autocorrelations of one series",
           draw = quote(plot(partial_acf(varma(A = list(0.5, -0.3), B = 0.4, Sig = 1), 15))),
           check = function(d) {
             expect_identical(titles(d), "Theoretical partial autocorrelation: Series 1")
             expect_identical(drawn_xy(d)[[1]]$x, as.double(1:15))
           }),
      list(name = "cumulative impulse responses in an ordering",
           draw = quote(plot(irf(f$m2, 10, order = 2:1, cumulative = TRUE))),
           check = function(d) expect_identical(outer_titles(d), "Cumulative impulse responses"))),
    varma_fevd = list(
      list(name = "two series, stacked shares per horizon",
           draw = quote(plot(fevd(f$m2, 12, order = 2:1))),
           check = function(d) {
             expect_identical(titles(d), c("Series 1", "Series 2"))
             expect_identical(outer_titles(d), "Forecast-error variance decomposition (ordering: 2, 1)")
             bars <- calls_named(d, "C_rect")
             expect_length(bars, 2L * 12L + 1L)   # a stack per horizon and response; the legend
             fv <- unclass(fevd(f$m2, 12, order = 2:1))
             # the tops of the stacks of series 1: cumulative shares of the shocks
             tops <- vapply(bars[1:12], function(cl) cl$args[[4]], numeric(2))
             expect_equal(tops, apply(fv[, , 1], 1, cumsum), tolerance = 1e-14, ignore_attr = TRUE)
             expect_equal(tops[2, ], rep(1, 12), tolerance = 1e-14)
             expect_true(all(c("shock Series 1", "shock Series 2") %in% texts(d)))
           }),
      list(name = "eleven series on two pages",
           draw = quote(plot(fevd(testcase("rho", p = 1, q = 0, r = 11, rho = 0.8), 6))),
           pages = 2L,
           check = function(d) expect_identical(titles(d), c("Series 10", "Series 11"))),
      list(name = "a long horizon and colours of one's own",
           draw = quote(plot(fevd(f$m7, 60), col = grDevices::gray.colors(7), main = "rho model")),
           check = function(d) expect_identical(outer_titles(d), "rho model"))),
    spec_density = list(
      list(name = "spectra, coherency and phase of two series",
           draw = quote(plot(spec_density(f$m2, n.freq = 50))),
           check = function(d) {
             s <- spec_density(f$m2, n.freq = 50)
             expect_identical(outer_titles(d), "Spectral density of the model")
             expect_identical(titles(d), c("Series 1", "Series 1 & Series 2: phase",
                                           "Series 1 & Series 2: coherency", "Series 2"))
             expect_identical(log_axes(d), c("y", "", "", "y"))  # spectra on a log scale
             xy <- drawn_xy(d)
             expect_length(xy, 4L)
             expect_equal(xy[[1]]$x, s$freq)
             expect_equal(xy[[1]]$y, unname(s$spec[, 1]))
             expect_equal(xy[[2]]$y, unname(s$phase[, 1]))
             expect_equal(xy[[3]]$y, unname(s$coh[, 1]))
             expect_identical(ylims(d)[[3]], c(0, 1))
           }),
      list(name = "a fitted AR(1) over the raw periodogram of its data",
           draw = quote(plot(spec_density(as_varma(arima(lh, order = c(1, 0, 0)))), data = lh)),
           check = function(d) {
             pg <- stats::spec.pgram(lh, taper = 0.1, plot = FALSE)
             xy <- drawn_xy(d)
             expect_length(xy, 2L)
             expect_equal(xy[[1]]$x, pg$freq)  # the periodogram under the model
             expect_equal(xy[[1]]$y, as.vector(pg$spec))
             expect_identical(xy[[2]]$col, "red")
             expect_true(all(c("raw periodogram", "model") %in% texts(d)))
             expect_identical(titles(d),
                              "Spectral density of the model and raw periodogram: lh")
           }),
      list(name = "two monthly series over their smoothed periodogram",
           draw = quote(plot(spec_density(f$m2, frequency = 12),
                             data = ts(unclass(f$x2), frequency = 12), spans = 9)),
           check = function(d) {
             pg <- stats::spec.pgram(ts(unclass(f$x2), frequency = 12), spans = 9, taper = 0.1,
                                     plot = FALSE)
             grey <- Filter(function(l) identical(l$col, "grey55"), drawn_xy(d))
             expect_length(grey, 4L)  # spectra, coherency and phase of the data
             expect_equal(grey[[1]]$x, pg$freq)
             expect_equal(grey[[3]]$y, pg$coh[, 1])
             expect_identical(max(drawn_xy(d)[[2]]$x), 6)  # to the Nyquist frequency 12 / 2
             expect_match(outer_titles(d), "smoothed periodogram")
           }),
      list(name = "seven series on four pages",
           draw = quote(plot(spec_density(f$m7, n.freq = 30))),
           pages = 4L,
           check = function(d) expect_identical(outer_titles(d), "Spectral density of the model"))),
    tessaro_path = list(
      list(name = "one OU path at numeric times",
           draw = quote(plot(simulate(f$o, times = c(0, 0.3, 1, 2.5, 4), seed = 1))),
           check = function(d) {
             x <- simulate(f$o, times = c(0, 0.3, 1, 2.5, 4), seed = 1)
             xy <- drawn_xy(d)
             expect_length(xy, 2L)
             expect_identical(xy[[2]]$x, c(0, 0.3, 1, 2.5, 4))
             expect_identical(xy[[2]]$y, unclass(x)[, "b"])
             expect_identical(outer_titles(d), "Simulated path")
           }),
      list(name = "three Slepian paths at dates",
           draw = quote(plot(simulate(f$sl, nsim = 3, times = f$days, seed = 2))),
           check = function(d) {
             xy <- drawn_xy(d)
             expect_length(xy, 6L)
             expect_identical(xy[[1]]$x, as.double(f$days))
             expect_length(unique(lapply(xy[1:3], `[[`, "col")), 3L)
             expect_identical(outer_titles(d), "3 simulated paths")
             expect_identical(unique(xlabels(d)), "date")
           }),
      list(name = "a path at date-times in hours",
           draw = quote(plot(simulate(f$o1, times = f$stamps, units = "hours", seed = 3),
                             type = "b", pch = 20)),
           check = function(d) expect_identical(drawn_xy(d)[[1]]$x, as.double(f$stamps))),
      list(name = "a path at time differences",
           draw = quote(plot(simulate(f$o, times = as.difftime(c(0, 5, 7, 30), units = "mins"),
                                      units = "hours", seed = 4))),
           check = function(d) {
             expect_identical(drawn_xy(d)[[1]]$x, c(0, 5, 7, 30))
             expect_identical(unique(xlabels(d)), "time (mins)")
           }),
      list(name = "200 paths",
           draw = quote(plot(simulate(f$o, nsim = 200, times = seq(0, 10, by = 0.1), seed = 5))),
           check = function(d) expect_length(drawn_xy(d), 400L)),
      list(name = "eight components on two pages",
           draw = quote(plot(simulate(ou(tau = 1:8, cov = diag(8)), times = 0:50, seed = 6))),
           pages = 2L,
           check = function(d) expect_identical(outer_titles(d)[1], "Simulated path: components 5 to 8")))
  )
}

test_that("every plot method draws every case to PNG without warnings", {
  cases <- plot_cases()
  f <- plot_fixtures()
  # the plot methods the package registers, each with cases here
  s3 <- getNamespaceInfo(asNamespace("tessaro"), "S3methods")
  classes <- s3[s3[, 1] == "plot", 2]
  expect_setequal(classes, names(cases))
  blank <- draw_png(graphics::plot.new())
  for (cls in names(cases)) for (cs in cases[[cls]]) {
    label <- sprintf("%s: %s", cls, cs$name)
    d <- draw_png(eval(cs$draw))
    expect_identical(d$warnings, character(), label = label)
    expect_false(d$value$visible, label = label)
    expect_length(d$files, if (is.null(cs$pages)) 1L else cs$pages)
    expect_true(all(file.size(d$files) > 2 * file.size(blank$files)), label = label)
    expect_identical(d$mfrow, c(1L, 1L), label = label)  # the layout is restored
    if (!is.null(cs$check)) cs$check(d)
  }
})

test_that("plot() refuses a theory of other series and a bad band coverage", {
  m2 <- varma(A = diag(0.5, 2), Sig = diag(2))
  s <- sample_acvf(simulate(m2, n = 50, seed = 1), 5, type = "correlation")
  pdf(NULL)
  on.exit(dev.off())
  expect_error(plot(s, theory = cov2corr(acvf(varma(A = 0.5, Sig = 1), 5))),
               "'theory' must be a lag array of the same series as 'x'")
  expect_error(plot(s, ci = 1.5), "'ci' must be a number from 0 up to (not including) 1", fixed = TRUE)
  expect_error(plot(s, yscale = "column"), "should be one of")
})
