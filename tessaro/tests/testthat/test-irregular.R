# Binned sample autocovariances of irregularly observed series: against the
# average over all pairs written out, sample_acvf() at regular times, the
# time classes, and the exact mean and variance of the estimator for OU paths.

# The numbers of a binned lag array, without its labels, lags and pair counts.
numbers <- function(x) {
  x <- plain(x)
  attr(x, "lags") <- attr(x, "pairs") <- NULL
  x
}

# Pairs (a, b) of each bin, as a list of K + 1 two-column index matrices:
# bin k has floor(|t_a - t_b| / w + 1/2) = k with t_a >= t_b, bin 0 both
# orders (and a = b).
pairs_by_bin <- function(tt, w, K) {
  d <- outer(tt, tt, "-")
  k <- floor(abs(d) / w + 0.5)
  lapply(0:K, function(kk) which(k == kk & (d >= 0 | kk == 0), arr.ind = TRUE))
}

binned_by_pairs <- function(x, tt, w, K) {
  y <- sweep(x, 2, colMeans(x))
  r <- ncol(x)
  pb <- pairs_by_bin(tt, w, K)
  S <- array(NaN, c(r, r, K + 1))
  for (k in seq_along(pb)) if (nrow(pb[[k]]) > 0)
    for (i in seq_len(r)) for (j in seq_len(r))
      S[i, j, k] <- mean(y[pb[[k]][, 1], i] * y[pb[[k]][, 2], j])
  list(S = S, pairs = vapply(pb, nrow, 0))
}

irregular_fixture <- function() {
  set.seed(4)
  n <- 90
  gaps <- round(rexp(n - 1, 2), 2)  # multiples of 0.01
  gaps[c(10, 40, 41)] <- 0  # ties
  tt <- cumsum(c(0, gaps))
  x <- cbind(u = sin(tt) + rnorm(n, sd = 0.3), v = cos(2 * tt) + rnorm(n, sd = 0.5))
  list(tt = tt, x = x)
}

test_that("each bin is the average of the centred products of its pairs", {
  f <- irregular_fixture()
  expect_true(anyDuplicated(f$tt) > 0)
  for (w in c(0.25, 0.6)) {
    b <- binned_acvf(f$x, f$tt, width = w, lag.max = 3)
    K <- floor(3 / w)
    ref <- binned_by_pairs(f$x, f$tt, w, K)
    expect_equal(numbers(b), ref$S, tolerance = 1e-12)
    expect_identical(attr(b, "pairs"), ref$pairs)
    expect_equal(attr(b, "lags"), w * (0:K))
    expect_identical(dimnames(b)[1:2], list(c("u", "v"), c("u", "v")))
  }
  # correlations divide by the sample variances (divisor n)
  bc <- binned_acvf(f$x, f$tt, width = 0.5, lag.max = 2, type = "correlation")
  v <- colMeans(sweep(f$x, 2, colMeans(f$x))^2)
  expect_equal(numbers(bc), binned_by_pairs(f$x, f$tt, 0.5, 4)$S / as.vector(outer(sqrt(v), sqrt(v))),
               tolerance = 1e-12)
  # unsorted times are sorted with their values
  o <- sample(nrow(f$x))
  expect_equal(binned_acvf(f$x[o, ], f$tt[o], 0.5, 2), binned_acvf(f$x, f$tt, 0.5, 2))
  # a bin without pairs is NaN
  e <- binned_acvf(c(1, 2, 4, 3), c(0, 0.1, 5, 5.2), width = 1, lag.max = 3)
  expect_identical(attr(e, "pairs"), c(8, 0, 0, 0))
  expect_true(all(is.nan(e[1, 1, 2:4])))
})

test_that("at whole times with unit bins it is sample_acvf() with divisor n - k", {
  x <- ts(unclass(EuStockMarkets)[1:300, 1:3], start = c(1991, 130), frequency = 260)
  ref <- sample_acvf(x, 8, divisor = "n-k")
  expect_equal(numbers(binned_acvf(unclass(x), times = 1:300, width = 1, lag.max = 8)), numbers(ref),
               tolerance = 1e-12)
  # a ts brings its times (in years here: unit bins are 1 / frequency wide)
  b <- binned_acvf(x, width = 1 / frequency(x), lag.max = 8 / frequency(x))
  expect_equal(numbers(b), numbers(ref), tolerance = 1e-12)
})

test_that("times come as numbers, dates, date-times, time differences or with the data", {
  f <- irregular_fixture()
  days <- as.Date("2023-05-01") + round(f$tt * 10)  # whole days
  num <- as.double(days - days[1])
  ref <- binned_acvf(f$x, num, width = 3, lag.max = 30)
  cases <- list(
    dates = binned_acvf(f$x, days, width = 3, lag.max = 30),
    dates_weeks = binned_acvf(f$x, days, width = 3 / 7, lag.max = 30 / 7, units = "weeks"),
    difftime_width = binned_acvf(f$x, days, width = as.difftime(72, units = "hours"),
                                 lag.max = as.difftime(30, units = "days")),
    posixct_hours = binned_acvf(f$x, as.POSIXct(days) + 3600, width = 72, lag.max = 720,
                                units = "hours"),
    difftime_times = binned_acvf(f$x, as.difftime(num, units = "days"), width = 3, lag.max = 30),
    frame = binned_acvf(data.frame(day = days, f$x), width = 3, lag.max = 30)
  )
  units <- c(dates = "days", dates_weeks = "weeks", difftime_width = "days",
             posixct_hours = "hours", difftime_times = "days", frame = "days")
  for (nm in names(cases)) {
    expect_equal(numbers(cases[[nm]]), numbers(ref), tolerance = 1e-12, label = nm)
    expect_identical(attr(cases[[nm]], "pairs"), attr(ref, "pairs"), label = nm)
    expect_identical(units(attr(cases[[nm]], "lags")), units[[nm]], label = nm)
  }
  expect_false(inherits(attr(ref, "lags"), "difftime"))
  # a simulated path carries its times
  obs <- as.Date("2023-05-01") + cumsum(rep(1:4, 10))
  path <- simulate(ou(tau = 5, cov = 1), times = obs, seed = 1)
  expect_identical(binned_acvf(path, width = 3, lag.max = 30),
                   binned_acvf(unclass(path)[, 1], obs, width = 3, lag.max = 30))
  if (requireNamespace("zoo", quietly = TRUE))
    expect_identical(binned_acvf(zoo::zoo(unclass(path)[, 1], obs), width = 3, lag.max = 30),
                     binned_acvf(path, width = 3, lag.max = 30))
  d <- as.data.frame(cases$dates)
  expect_named(d, c("lag", "series", "lagged", "value", "pairs"))
  expect_s3_class(d$lag, "difftime")
  expect_identical(d$pairs[d$series == "u" & d$lagged == "v"], attr(ref, "pairs"))
  expect_match(capture.output(print(cases$dates))[1], "Sample autocovariance at 11 real lags (in days)",
               fixed = TRUE)
  expect_true(any(grepl(sprintf("lag 3: (%.0f pairs)", attr(ref, "pairs")[2]),
                        capture.output(print(cases$dates)), fixed = TRUE)))
})

test_that("the mean over OU paths at gamma times is the exact expectation, within its error", {
  # For centred Gaussian values v (all components at all times, covariance V
  # from the model's lag covariances), a bin's entry is the quadratic form
  # v' M v with M = P' Q P (P centres each series, Q averages the bin's
  # products): mean tr(M V), variance 2 tr(M V M V). The mean of nsim
  # independent paths is then within 4.5 standard errors of tr(M V) in all
  # 36 entries but with probability about 2e-4.
  m <- ou(tau = c(1, 3), cov = matrix(c(1, 0.5, 0.5, 2), 2))
  tt <- gamma_times(150, shape = 0.7, mean_gap = 0.2, seed = 21)
  n <- length(tt)
  w <- 0.25
  K <- 8L
  nsim <- 400L
  paths <- simulate(m, nsim = nsim, times = tt, seed = 22)
  est <- vapply(seq_len(nsim), function(s)
    as.vector(numbers(binned_acvf(unclass(paths)[, , s], tt, width = w, lag.max = K * w))),
    numeric(4 * (K + 1)))
  est <- array(est, c(2, 2, K + 1, nsim))

  # V: time-major stacking, value (a, i) at position 2 (a - 1) + i
  d <- as.vector(outer(tt, tt, "-"))
  G <- unclass(acvf(m, d))
  V <- matrix(0, 2 * n, 2 * n)
  idx <- cbind(rep(seq_len(n), times = n), rep(seq_len(n), each = n))
  for (i in 1:2) for (j in 1:2)
    V[cbind(2 * (idx[, 1] - 1) + i, 2 * (idx[, 2] - 1) + j)] <- G[i, j, ]
  P <- kronecker(diag(n) - 1 / n, diag(2))
  pb <- pairs_by_bin(tt, w, K)
  z <- array(NA_real_, c(2, 2, K + 1))
  for (k in seq_len(K + 1)) for (i in 1:2) for (j in 1:2) {
    Q <- matrix(0, 2 * n, 2 * n)
    pr <- pb[[k]]
    Q[cbind(2 * (pr[, 1] - 1) + i, 2 * (pr[, 2] - 1) + j)] <- 1 / nrow(pr)
    M <- crossprod(P, (Q + t(Q)) / 2) %*% P
    MV <- M %*% V
    mean_exact <- sum(diag(MV))
    var_exact <- 2 * sum(MV * t(MV))
    z[i, j, k] <- (mean(est[i, j, k, ]) - mean_exact) / sqrt(var_exact / nsim)
  }
  expect_lt(max(abs(z)), 4.5)
})

test_that("bad input gets messages that say what to give", {
  f <- irregular_fixture()
  days <- as.Date("2023-05-01") + 0:89
  y <- simulate(ou(tau = 1, cov = 1), nsim = 2, times = 0:9, seed = 1)
  cases <- list(
    list(quote(binned_acvf(f$x)), "'times' is required: the observation times of 'x'"),
    list(quote(binned_acvf(f$x, f$tt[-1])), "'times' must hold one time per observation (90), not 89"),
    list(quote(binned_acvf(f$x, f$tt, width = as.difftime(1, units = "days"))),
         "'width' is a time difference, but the times are numbers: give it as a number in their unit"),
    list(quote(binned_acvf(f$x, f$tt, width = -1)), "'width' must be a positive number"),
    list(quote(binned_acvf(f$x, f$tt, width = 1, lag.max = -2)), "'lag.max' must be a non-negative number"),
    list(quote(binned_acvf(f$x, f$tt, width = 1e-9, lag.max = 1e3)), "'lag.max' gives too many bins"),
    list(quote(binned_acvf(f$x, f$tt, units = "days")),
         "'units' is for times given as dates (Date), date-times (POSIXct) or time differences"),
    list(quote(binned_acvf(replace(f$x, 3, NA), f$tt)),
         "'x' has missing or non-finite values; remove them (and their times) first"),
    list(quote(binned_acvf(f$x, replace(f$tt, 2, Inf))), "'times' must be finite"),
    list(quote(binned_acvf(y)), "'x' holds several simulated paths: give one, for instance x[, , 1]"),
    list(quote(binned_acvf(rep(1, 5), 1:5, type = "correlation")),
         "a series of 'x' is constant: it has no autocorrelations"),
    list(quote(binned_acvf(f$x, days, width = 1, units = "fortnights")), "'units' must be one of"),
    list(quote(binned_acvf()), "'x' is required")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  # the defaults: the mean gap as width and floor(10 log10 n) bins
  b <- binned_acvf(f$x, f$tt)
  expect_equal(attr(b, "lags")[2], (max(f$tt) - min(f$tt)) / 89)
  expect_equal(dim(b)[3], floor(10 * log10(90)) + 1)
})
