# Continuing given values: persistent models and many given values, checked
# against the Kalman filter of stats (exact Gaussian conditioning from the
# stationary initial state), and the exact relations between the given values
# and the start-up shocks. z-scores as in test-sim.R: |z| < 5 by chance with
# probability below 1e-6 per entry.

# Conditional mean and variance of the next L values of an ARMA model
# (Sig = 1) given y, from KalmanRun + KalmanForecast.
kalman_continuation <- function(phi, theta, y, L) {
  mod <- stats::makeARIMA(phi, theta, Delta = numeric(0), SSinit = "Rossignol2011")
  mod <- attr(stats::KalmanRun(y, mod, update = TRUE), "mod")
  stats::KalmanForecast(L, mod)
}

# Largest |z| of the second moments of the columns of U (known mean zero)
# against Sigma: mean(u v) has variance (s_uu s_vv + s_uv^2) / M.
max_cov_z <- function(U, Sigma) {
  M <- ncol(U)
  se <- sqrt((outer(diag(Sigma), diag(Sigma)) + Sigma^2) / M)
  max(abs(tcrossprod(U) / M - Sigma) / se)
}

test_that("persistent univariate models continue many given values with the conditional law", {
  cases <- list(
    list(what = "AR(1) 0.999, 5 values", phi = 0.999, theta = numeric(0), k0 = 5),
    list(what = "AR(1) 0.9999, 200 values", phi = 0.9999, theta = numeric(0), k0 = 200),
    list(what = "ARMA(1,1) 0.9999, 4 values", phi = 0.9999, theta = 0.5, k0 = 4),
    list(what = "ARMA(1,1) 0.99, 100 values", phi = 0.99, theta = -0.4, k0 = 100),
    list(what = "ARMA(2,1) near the unit circle, 60 values", phi = c(1.7, -0.7005),
         theta = 0.3, k0 = 60),
    list(what = "MA(2), 50 values", phi = numeric(0), theta = c(0.9, 0.5), k0 = 50)
  )
  L <- 3; M <- 6000
  for (cs in cases) {
    m <- varma(A = if (length(cs$phi)) as.list(cs$phi), B = if (length(cs$theta)) as.list(cs$theta),
               Sig = 1)
    y <- as.vector(simulate(m, n = cs$k0, seed = 3))
    x <- simulate(m, nsim = M, n = cs$k0 + L, x0 = y, shocks = TRUE, seed = 4)
    kf <- kalman_continuation(cs$phi, cs$theta, y, L)
    fut <- matrix(x[cs$k0 + 1:L, 1, ], L)
    z_mean <- (rowMeans(fut) - kf$pred) / sqrt(kf$var / M)
    expect_lt(max(abs(z_mean)), 5, label = cs$what)
    # variance: (M - 1) s^2 / v is chi-square with M - 1 degrees of freedom
    z_var <- (apply(fut, 1, var) / kf$var - 1) / sqrt(2 / (M - 1))
    expect_lt(max(abs(z_var)), 5, label = cs$what)
    # the given values stay, and every start-up shock after the first max(p, q)
    # follows from them: y_t - sum A_i y_{t-i} = e_t + sum B_j e_{t-j}
    expect_identical(x[1:cs$k0, 1, 17], y)
    e <- attr(x, "shocks")[, 1, ]
    p <- length(cs$phi); q <- length(cs$theta)
    defect <- 0
    for (t in (max(p, q) + 1):cs$k0) {
      w <- y[t] - sum(cs$phi * y[t - seq_len(p)])
      ma <- e[t, ] + colSums(matrix(cs$theta * e[t - seq_len(q), , drop = FALSE], q))
      if (q == 0) ma <- e[t, ]
      defect <- max(defect, abs(w - ma) / (1 + abs(w)))
    }
    expect_lt(defect, 1e-12, label = cs$what)
  }
})

test_that("a persistent VAR continues many given values with its conditional law", {
  # VAR(1): given the past, x_{k0+j} has mean A^j y_{k0} and covariance
  # sum_{i<j} A^i Sig A^i'.
  A <- matrix(c(0.999, 0.002, 0, 0.95), 2)
  S <- matrix(c(1, 0.6, 0.6, 2), 2)
  m <- varma(A = A, Sig = S)
  y <- simulate(m, n = 300, seed = 8)
  M <- 6000
  x <- simulate(m, nsim = M, n = 302, x0 = y, seed = 9)
  y_last <- as.vector(y[300, ])
  cov2 <- S + A %*% S %*% t(A)
  mean2 <- as.vector(A %*% A %*% y_last)
  d <- x[302, , ] - mean2
  expect_lt(max(abs(rowMeans(d) / sqrt(diag(cov2) / M))), 5)
  expect_lt(max_cov_z(d, cov2), 5)
})

test_that("shocks continuing white noise equal the given values exactly", {
  # nearly singular Sig (condition about 1e15): e_t = y_t still holds exactly
  S <- matrix(c(1, 1 - 1e-15, 1 - 1e-15, 1), 2)
  m <- varma(Sig = S)
  y0 <- rbind(c(5.34, -1.906), c(1, 2))
  x <- simulate(m, nsim = 3, n = 4, x0 = y0, shocks = TRUE, seed = 1)
  for (k in 1:3) expect_identical(attr(x, "shocks")[1:2, , k], y0, ignore_attr = TRUE)
})

test_that("initial values come as matrices, data frames or ts, and bad ones are named", {
  m <- varma(A = diag(0.5, 2), Sig = diag(2))
  y <- matrix(c(1, 2, 3, 4, 5, 6), 3)
  ref <- simulate(m, n = 6, x0 = y, seed = 2)
  expect_identical(simulate(m, n = 6, x0 = data.frame(a = y[, 1], b = y[, 2]), seed = 2), ref)
  expect_identical(simulate(m, n = 6, x0 = ts(y), seed = 2), ref)
  df <- data.frame(date = as.Date("2020-01-01") + 0:2, a = y[, 1], b = y[, 2], note = "x")
  expect_error(simulate(m, n = 6, x0 = df), "'note'.*x0 = df\\[, c\\(\"a\", \"b\"\\)\\]")
  expect_error(simulate(m, n = 6, x0 = rbind(c(1, NA), c(2, 3))), "1 missing or infinite")
  expect_error(simulate(m, n = 6, x0 = matrix("a", 2, 2)), "'x0' must be numbers")
})

test_that("an explosive model that overflows is an error naming the time", {
  expect_error(simulate(varma(A = 2, Sig = 1), n = 2000, x0 = 1, seed = 1),
               "no longer finite from time 1025 on: the model is explosive")
  # with exogenous inputs too
  expect_error(simulate(varma(A = 2, Sig = 1), n = 2000, x0 = 1, xreg = rep(1, 2000),
                        xcoef = 1, seed = 1), "no longer finite from time 10[0-9][0-9] on")
})

test_that("new values after the data continue its times, with the draws of the whole path", {
  m <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), B = diag(0.2, 2), Sig = diag(2))
  y <- ts(matrix(c(1, 2, 3, 4, 5, 6, 7, 8), 4), start = c(2021, 2), frequency = 4)
  whole <- simulate(m, nsim = 3, n = 9, x0 = y, seed = 4)
  new <- simulate(m, nsim = 3, n = 5, x0 = y, future = TRUE, seed = 4)
  # the same draws: equal up to rounding
  expect_equal(as.vector(unclass(new)), as.vector(unclass(whole)[5:9, , ]), tolerance = 1e-12)
  expect_equal(attr(new, "times"), 2022.25 + (0:4) / 4)
  one <- simulate(m, n = 5, x0 = y, future = TRUE, shocks = TRUE, seed = 4)
  expect_equal(stats::tsp(one), c(2022.25, 2023.25, 4))
  expect_equal(dim(attr(one, "shocks")), c(5L, 2L))
  expect_equal(stats::tsp(simulate(m, n = 6, x0 = y, seed = 4)), c(2021.25, 2022.5, 4))
  days <- data.frame(day = as.Date("2024-03-01") + 0:3, a = 1:4, b = 4:1)
  d <- simulate(m, nsim = 2, n = 3, x0 = days, future = TRUE, seed = 1)
  expect_equal(attr(d, "times"), as.Date("2024-03-05") + 0:2)
  expect_error(simulate(m, n = 3, future = TRUE), "give the data as 'x0'")
})

test_that("zoo and xts data are continued as series of their own class", {
  skip_if_not_installed("zoo")
  m <- varma(A = 0.6, Sig = 1)
  z <- zoo::zoo(c(1.2, 0.4, -0.3), as.Date("2023-01-01") + 0:2)
  out <- simulate(m, n = 4, x0 = z, future = TRUE, seed = 2)
  expect_s3_class(out, "zoo")
  expect_equal(zoo::index(out), as.Date("2023-01-04") + 0:3)
  expect_equal(as.vector(zoo::coredata(out)),
               as.vector(simulate(m, n = 7, x0 = as.vector(z), seed = 2))[4:7], tolerance = 1e-12)
  skip_if_not_installed("xts")
  x <- xts::xts(c(1.2, 0.4, -0.3), as.Date("2023-01-01") + 0:2)
  expect_s3_class(simulate(m, n = 2, x0 = x, future = TRUE, seed = 2), "xts")
})

test_that("models with unit roots continue data with arima's conditional law", {
  # IMA models: arima's diffuse start (kappa large) and the conditioning on
  # the moving-average residuals are the same law.
  y <- log(AirPassengers)
  fit <- stats::arima(y, c(0, 1, 1), seasonal = c(0, 1, 1), fixed = c(-0.4, -0.6),
                      transform.pars = FALSE, kappa = 1e10)
  m <- as_varma(fit)
  M <- 6000
  x <- simulate(m, nsim = M, n = 3, x0 = y, future = TRUE, shocks = TRUE, seed = 12)
  pr <- predict(fit, n.ahead = 3)
  fut <- matrix(x[, 1, ], 3)
  expect_lt(max(abs((rowMeans(fut) - pr$pred) / (pr$se / sqrt(M)))), 5)
  expect_lt(max(abs((apply(fut, 1, var) / pr$se^2 - 1) / sqrt(2 / (M - 1)))), 5)
  # the residual equations of the given values hold exactly for the shocks
  e <- simulate(m, nsim = 2, n = length(y), x0 = y, shocks = TRUE, seed = 1)
  E <- attr(e, "shocks")[, 1, 1]
  A <- -c(1, rep(0, 10), 1, -1)  # coefficients of the AR polynomial, negated
  B <- c(-0.4, rep(0, 10), -0.6, 0.24)
  yy <- as.vector(y)
  defect <- max(vapply(14:length(yy), function(t)
    abs(yy[t] + sum(A * yy[t - 1:13]) - E[t] - sum(B * E[t - 1:13])), 0))
  expect_lt(defect, 1e-12)
})
