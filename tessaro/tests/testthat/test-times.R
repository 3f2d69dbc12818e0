# Observation times and lags in R's time classes (Date, POSIXct, difftime and
# the index of zoo/xts series) for the continuous-time models: the numbers
# the models see, the times the results carry, and the messages.

time_models <- function() {
  list(ou = ou(tau = c(a = 2, b = 0.5), cov = matrix(c(1, 0.3, 0.3, 2), 2), mu = c(1, -1)),
       slepian = slepian(B = matrix(c(0.5, 0.2, -0.1, 0.3), 2), cov = diag(2)))
}

# Dates across a leap day, date-times across a daylight-saving change (the
# elapsed seconds are what count), time differences; 'model' is what the
# model must see: the time elapsed since the first observation in the unit.
time_cases <- function() {
  d <- as.Date("2024-02-27") + c(0, 1, 3, 4, 10)
  p <- as.POSIXct("2024-03-31 00:30:00", tz = "Europe/Berlin") + c(0, 1800, 3600, 7200.5)
  dt <- as.difftime(c(0, 0.5, 2, 30), units = "mins")
  list(
    list(name = "Date, days", times = d, units = NULL, model = c(0, 1, 3, 4, 10)),
    list(name = "Date, hours", times = d, units = "hours", model = 24 * c(0, 1, 3, 4, 10)),
    list(name = "Date, weeks", times = d, units = "weeks", model = c(0, 1, 3, 4, 10) / 7),
    list(name = "POSIXct, seconds", times = p, units = NULL, model = c(0, 1800, 3600, 7200.5)),
    list(name = "POSIXct, minutes", times = p, units = "minutes", model = c(0, 30, 60, 120.00833333333333)),
    list(name = "POSIXlt, hours", times = as.POSIXlt(p), units = "h", model = c(0, 0.5, 1, 2.0001388888888889),
         given = p),
    list(name = "difftime, own unit", times = dt, units = NULL, model = c(0, 0.5, 2, 30)),
    list(name = "difftime, seconds", times = dt, units = "secs", model = c(0, 30, 120, 1800)),
    list(name = "difftime, hours", times = dt, units = "hours", model = c(0, 0.5, 2, 30) / 60),
    list(name = "difftime not from 0", times = dt + 90, units = NULL, model = c(90, 90.5, 92, 120)))
}

test_that("simulate() takes dates, date-times and time differences in the model's unit", {
  for (mn in names(time_models())) {
    m <- time_models()[[mn]]
    for (cs in time_cases()) {
      label <- paste(mn, cs$name)
      x <- simulate(m, nsim = 2, times = cs$times, units = cs$units, seed = 4)
      y <- simulate(m, nsim = 2, times = cs$model, seed = 4)
      expect_equal(as.vector(x), as.vector(y), tolerance = 1e-10, label = label)
      expect_s3_class(x, "tessaro_path")
      expect_identical(dim(x), dim(y))
      given <- if (is.null(cs$given)) cs$times else cs$given
      expect_identical(attr(x, "times"), given, label = label)
      expect_equal(as.vector(attr(x, "seed")), 4)
    }
  }
})

test_that("simulate() takes the times of zoo and xts series from their index", {
  skip_if_not_installed("zoo")
  d <- as.Date("2023-12-30") + c(0, 2, 3, 7)
  z <- zoo::zoo(cbind(u = 1:4, v = 4:1), order.by = d)
  for (m in time_models()) {
    x <- simulate(m, times = z, seed = 2)
    expect_equal(as.vector(x), as.vector(simulate(m, times = c(0, 2, 3, 7), seed = 2)),
                 tolerance = 1e-12)
    expect_identical(attr(x, "times"), d)
    expect_equal(as.vector(simulate(m, times = z, units = "weeks", seed = 2)),
                 as.vector(simulate(m, times = c(0, 2, 3, 7) / 7, seed = 2)), tolerance = 1e-12)
  }
  skip_if_not_installed("xts")
  p <- as.POSIXct("2024-05-01 08:00", tz = "UTC") + c(0, 90, 600, 3600)
  xs <- xts::xts(c(1, 5, 2, 3), order.by = p)
  for (m in time_models()) {
    x <- simulate(m, times = xs, units = "mins", seed = 3)
    expect_equal(as.vector(x), as.vector(simulate(m, times = c(0, 1.5, 10, 60), seed = 3)),
                 tolerance = 1e-12)
    expect_s3_class(attr(x, "times"), "POSIXct")
    expect_equal(as.numeric(attr(x, "times")), as.numeric(p))
  }
})

test_that("acvf() takes lags as time differences and keeps them as given", {
  for (m in time_models()) {
    lags <- as.difftime(c(-12, 0, 6, 36), units = "hours")
    G <- acvf(m, lags, units = "days")
    expect_equal(plain(G), plain(acvf(m, c(-0.5, 0, 0.25, 1.5))), tolerance = 1e-14,
                 ignore_attr = TRUE)
    expect_identical(attr(G, "lags"), lags)
    expect_identical(dimnames(G)[[3]], c("-12", "0", "6", "36"))
    expect_identical(G[, , "6"], acvf(m, 0.25)[, , 1])
    df <- as.data.frame(G)
    expect_s3_class(df$lag, "difftime")
    expect_identical(as.numeric(df$lag), rep(c(-12, 0, 6, 36), each = 4))
    expect_match(capture.output(print(G))[1], "at 4 real lags (in hours)", fixed = TRUE)
    # without 'units', the lags are in the model's unit already
    expect_equal(plain(acvf(m, as.difftime(c(0, 1.5), units = "days"))), plain(acvf(m, c(0, 1.5))),
                 ignore_attr = TRUE)
    # the lags between observation dates
    d <- as.Date("2024-01-01") + c(0, 3, 8)
    expect_equal(plain(acvf(m, d - d[1])), plain(acvf(m, c(0, 3, 8))), ignore_attr = TRUE)
  }
})

test_that("time classes come with messages that say what to pass", {
  m <- time_models()$ou
  s <- time_models()$slepian
  d <- as.Date("2024-01-01") + 0:3
  cases <- list(
    list(quote(simulate(m, times = 1:3, units = "days")), "'units' is for times given as dates"),
    list(quote(simulate(s, times = 1:3, units = "days")), "'units' is for times given as dates"),
    list(quote(simulate(m, times = d, units = "fortnights")),
         "'units' must be one of \"secs\", \"mins\", \"hours\", \"days\", \"weeks\""),
    list(quote(simulate(s, times = d, units = c("days", "hours"))), "'units' must be one of"),
    list(quote(simulate(m, times = rev(d))), "strictly increasing"),
    list(quote(simulate(s, times = d[c(1, 1, 2)])), "strictly increasing"),
    list(quote(simulate(m, times = c(d, NA))), "'times' must be a vector of finite numbers"),
    list(quote(simulate(s, times = c(d, NA))), "'times' must be finite and strictly increasing"),
    list(quote(acvf(m, d)), "'lags' are time differences, not dates"),
    list(quote(acvf(s, as.POSIXct(d))), "'lags' are time differences, not dates"),
    list(quote(acvf(m, 0:2, units = "days")), "'units' is for lags given as time differences"),
    list(quote(acvf(s, as.difftime(1, units = "days"), units = "years")), "'units' must be one of"))
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]])[1])
})

test_that("a simulated path is still the plain matrix or array", {
  m <- time_models()$ou
  tt <- c(0, 0.5, 2, 2.25)
  x <- simulate(m, times = tt, seed = 1)
  xs <- simulate(m, nsim = 3, times = tt, seed = 1)
  expect_true(is.matrix(x))
  expect_identical(dim(xs), c(4L, 2L, 3L))
  expect_identical(colnames(x), c("a", "b"))
  # subsets, numbers and data frames are plain
  expect_identical(x[, "a"], as.vector(unclass(x)[, 1]))
  expect_null(attributes(xs[, , 2])$class)
  expect_identical(class(x[1:2, ]), c("matrix", "array"))
  expect_identical(as.numeric(x), as.vector(unclass(x)))
  expect_identical(names(as.data.frame(x)), c("a", "b"))
  expect_equal(colMeans(x), colMeans(unclass(x)))
  # print shows the times as row labels
  d <- as.Date("2024-06-01") + c(0, 1, 5)
  out <- capture.output(print(simulate(m, times = d, seed = 1)))
  expect_identical(out[1], "Simulated path of 2 components at 3 times")
  expect_true(any(grepl("^2024-06-06 ", out)))
  out3 <- capture.output(print(simulate(m, nsim = 2, times = d, seed = 1)))
  expect_identical(out3[1], "2 simulated paths of 2 components at 3 times")
  expect_true(any(grepl(", , path 2", out3, fixed = TRUE)))
  # head() and tail() keep the times of the rows they keep
  p <- simulate(m, times = d, seed = 1)
  h <- head(p, 2)
  expect_s3_class(h, "tessaro_path")
  expect_identical(attr(h, "times"), d[1:2])
  expect_identical(unclass(tail(p, -1))[, 2], unclass(p)[2:3, 2])
  expect_identical(attr(tail(p, 1), "times"), d[3])
  ps <- simulate(m, nsim = 2, times = d, seed = 1)
  expect_identical(dim(head(ps, 1)), c(1L, 2L, 2L))
  expect_identical(capture.output(print(h))[1], "Simulated path of 2 components at 2 times")
})

test_that("at top level, a user's dates, zoo series and difftime lags go through", {
  skip_if_not_installed("zoo")
  libs <- paste(deparse(.libPaths()), collapse = " ")
  png_file <- tempfile(fileext = ".png")
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(%s)", libs),
    "options(warn = 2)",
    "suppressPackageStartupMessages({library(tessaro); library(zoo)})",
    "m <- ou(tau = 7, cov = 1)",
    "d <- as.Date('2024-01-01') + c(0, 2, 3, 9, 10, 20)",
    "z <- zoo(cbind(price = c(10, 11, 9, 12, 12, 13)), d)",
    "x <- simulate(m, times = z, seed = 1)",
    "y <- simulate(m, times = as.numeric(d - d[1]), seed = 1)",
    "stopifnot(inherits(attr(x, 'times'), 'Date'), isTRUE(all.equal(as.vector(x), as.vector(y))))",
    "G <- acvf(m, d[-1] - d[1])",
    "stopifnot(isTRUE(all.equal(as.vector(G), exp(-c(2, 3, 9, 10, 20) / 7))))",
    "s <- simulate(slepian(B = 0.5, cov = 1.25), nsim = 3, times = d, units = 'weeks', seed = 2)",
    sprintf("png(%s)", deparse(png_file)),
    "plot(x); plot(s); plot(cov2corr(acvf(m, as.difftime(seq(-21, 21, 0.5), units = 'days'))))",
    "invisible(dev.off())",
    "print(x)",
    "cat('done\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE))
  expect_identical(attr(out, "status"), NULL, info = paste(out, collapse = "\n"))
  expect_identical(tail(out, 1), "done")
  expect_true(any(grepl("^2024-01-21 ", out)))
  expect_true(file.exists(png_file))
})
