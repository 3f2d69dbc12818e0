# Shocks of your own: residuals of data and the round trip, given
# innovations, residual bootstrap and Student t shocks. Statistical checks use
# fixed seeds and |z| < 5 (below 1e-6 by chance per entry); the standard
# errors of the t checks come from the samples themselves, since the
# Gaussian formulas do not hold for heavy tails.

test_that("data, its first values and its residuals give the data back", {
  airline_ar <- c(1, rep(0, 10), 1, -1)
  cases <- list(
    list(what = "ARMA(1,1)", m = varma(A = 0.6, B = 0.3, Sig = 1), n = 60),
    list(what = "VARMA(2,1) r = 2",
         m = varma(A = list(matrix(c(0.5, 0.1, 0, 0.3), 2), diag(0.1, 2)), B = diag(0.4, 2),
                   Sig = matrix(c(1, 0.3, 0.3, 2), 2)), n = 200),
    list(what = "MA(2)", m = varma(B = list(0.5, -0.3), Sig = 2), n = 40),
    list(what = "with a mean", m = varma(A = 0.9, Sig = 1, mean = 100), n = 30)
  )
  for (cs in cases) {
    m <- cs$m
    k <- max(m$p, m$q, 1)
    y <- simulate(m, n = cs$n, seed = 2)
    e <- residuals(m, y)
    x0 <- if (m$r == 1) y[seq_len(k)] else y[seq_len(k), , drop = FALSE]
    back <- simulate(m, n = cs$n, x0 = x0, innov = e)
    expect_lt(max(abs(unclass(back) - unclass(y))) / max(abs(y)), 1e-12, label = cs$what)
  }
  # a differenced model: the airline model on log(AirPassengers)
  m <- varma(A = as.list(airline_ar), B = as.list(c(-0.4, rep(0, 10), -0.6, 0.24)),
             Sig = 0.0013)
  y <- log(AirPassengers)
  e <- residuals(m, y)
  back <- simulate(m, n = length(y), x0 = window(y, end = c(1950, 1)), innov = e)
  expect_equal(stats::tsp(back), stats::tsp(y))
  expect_lt(max(abs(back - y)), 1e-12 * max(y))
  expect_equal(stats::tsp(e), stats::tsp(y))
})

test_that("given innovations drive the new times after conditioned start-up shocks", {
  m <- varma(A = 0.5, B = 0.4, Sig = 1)
  x0 <- c(1, -0.5)
  innov <- matrix(c(0.1, -0.2, 0.3, 0, 0.5), ncol = 1)
  s <- simulate(m, nsim = 3, n = 7, x0 = x0, innov = innov, shocks = TRUE, seed = 9)
  g <- simulate(m, nsim = 3, n = 2, x0 = x0, shocks = TRUE, seed = 9)
  E <- attr(s, "shocks")
  # the start-up shocks are those of the Gaussian simulation with the same seed
  expect_identical(E[1:2, 1, ], attr(g, "shocks")[1:2, 1, ])
  for (k in 1:3) {
    expect_identical(E[3:7, 1, k], as.vector(innov))
    for (t in 3:7)
      expect_equal(s[t, 1, k], 0.5 * s[t - 1, 1, k] + E[t, 1, k] + 0.4 * E[t - 1, 1, k],
                   tolerance = 1e-14)
  }
  # one path per replicate
  per <- array(c(0.3, -1, 0.2, 0.8, -0.4, 1.1, 0, -0.6, 0.5, 0.9), c(5, 1, 2))
  p <- simulate(m, nsim = 2, n = 7, x0 = x0, innov = per, shocks = TRUE, seed = 1)
  expect_identical(attr(p, "shocks")[3:7, 1, ], per[, 1, ])
})

test_that("bootstrap shocks are rows of the residuals, drawn uniformly and reproducibly", {
  m <- varma(A = diag(0.5, 2), Sig = diag(2))
  res <- cbind(1:7, 101:107)  # row i is recognisable
  s <- simulate(m, nsim = 400, n = 51, x0 = rbind(c(0, 0)), bootstrap = res, shocks = TRUE, seed = 3)
  E <- attr(s, "shocks")[2:51, , ]
  rows <- E[, 1, ]
  expect_true(all(E[, 2, ] == rows + 100))  # whole rows
  counts <- tabulate(as.vector(rows), 7)
  expected <- length(rows) / 7
  chi2 <- sum((counts - expected)^2 / expected)
  expect_lt(chi2, stats::qchisq(1 - 1e-6, df = 6))
  again <- simulate(m, nsim = 400, n = 51, x0 = rbind(c(0, 0)), bootstrap = res, shocks = TRUE, seed = 3)
  expect_identical(again, s)
  set.seed(8)
  a <- simulate(m, nsim = 2, n = 5, x0 = rbind(c(0, 0)), bootstrap = res)
  set.seed(8)
  expect_identical(simulate(m, nsim = 2, n = 5, x0 = rbind(c(0, 0)), bootstrap = res), a)
  # through simulate_parallel: blocks of generator streams, any workers
  pa <- simulate_parallel(m, nsim = 4, seed = 5, block = 2, n = 6, x0 = rbind(c(0, 0)),
                          bootstrap = res)
  pb <- simulate_parallel(m, nsim = 4, seed = 5, block = 2, n = 6, x0 = rbind(c(0, 0)),
                          bootstrap = res, workers = 2)
  expect_identical(pa, pb)
})

test_that("t shocks have the t law scaled to Sig, and a start without x0 has the stationary moments", {
  S <- matrix(c(2, 0.6, 0.6, 1), 2)
  m <- varma(A = matrix(c(0.6, 0.2, -0.1, 0.4), 2), Sig = S)
  df <- 12
  M <- 40000
  s <- simulate(m, nsim = M, n = 3, df = df, shocks = TRUE, seed = 21)
  E <- attr(s, "shocks")[3, , ]
  # each component over its standard deviation is t with df degrees of
  # freedom times sqrt((df - 2) / df)
  u <- E[1, ] / sqrt(S[1, 1]) / sqrt((df - 2) / df)
  crit <- sqrt(-log(0.5e-6) / 2) / sqrt(M)
  expect_lt(suppressWarnings(stats::ks.test(u, "pt", df = df))$statistic, crit)
  # the first values: covariance Gamma_0, and for one series the excess
  # kurtosis of a linear process, kappa_e sum psi^4 / (sum psi^2)^2
  G0 <- unclass(acvf(m, 0))[, , 1]
  X <- s[1, , ]
  for (i in 1:2) for (j in 1:2) {
    prod <- X[i, ] * X[j, ]
    expect_lt(abs(mean(prod) - G0[i, j]) / (stats::sd(prod) / sqrt(M)), 5)
  }
  a <- 0.7
  m1 <- varma(A = a, Sig = 1)
  x <- simulate(m1, nsim = 200000, n = 1, df = df, seed = 4)
  x <- as.vector(x)
  g0 <- 1 / (1 - a^2)
  kappa <- 6 / (df - 4) * (1 - a^2)^2 / (1 - a^4)
  m4 <- (kappa + 3) * g0^2
  expect_lt(abs(mean(x^4) - m4) / (stats::sd(x^4) / sqrt(length(x))), 5)
  expect_lt(abs(mean(x^2) - g0) / (stats::sd(x^2) / sqrt(length(x))), 5)
})

test_that("shocks of your own are refused with messages naming the arguments", {
  m <- varma(A = 0.5, Sig = 1)
  cases <- list(
    list(quote(simulate(m, n = 5, innov = 1:4)), "give them as 'x0'"),
    list(quote(simulate(m, n = 5, x0 = 1, innov = 1:3)), "must have 4 rows"),
    list(quote(simulate(m, n = 5, x0 = 1, innov = 1:4, df = 5)), "at most one of"),
    list(quote(simulate(m, n = 5, df = 2)), "'df' must be a single number above 2"),
    list(quote(simulate(m, n = 5, bootstrap = matrix(1, 3, 2))), "with 1 columns"),
    list(quote(simulate(m, n = 5, x0 = 1, innov = c(1, NA, 2, 3))), "'innov' must be finite")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]])
})
