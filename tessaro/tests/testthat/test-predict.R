# predict() of a VARMA model given data: exact conditional means and error
# covariances against the Kalman filter of stats (stationary initial state),
# statsmodels' VARMAX (stationary initialization) and closed forms.

kalman <- function(phi, theta, y, H, sigma2 = 1) {
  mod <- stats::makeARIMA(phi, theta, Delta = numeric(0), SSinit = "Rossignol2011")
  mod <- attr(stats::KalmanRun(y, mod, update = TRUE), "mod")
  f <- stats::KalmanForecast(H, mod)
  list(pred = f$pred, var = f$var * sigma2)
}

rel_err <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))

test_that("univariate forecasts equal the Kalman filter's from the stationary state", {
  cases <- list(
    list(phi = 0.7, theta = 0.4, n = 200),
    list(phi = c(1.2, -0.5), theta = 0.3, n = 150),
    list(phi = numeric(0), theta = c(0.5, 0.2), n = 80),
    list(phi = 0.9999, theta = -0.5, n = 300),  # near the unit circle
    list(phi = c(0.5, 0.2, -0.1), theta = numeric(0), n = 50),
    list(phi = 0.7, theta = c(0.4, 0.2, 0.1), n = 2),  # fewer values than q
    list(phi = 0.5, theta = -0.97, n = 3000),  # MA root near the circle: slow to settle
    list(phi = 0.3, theta = c(0.95, -0.1), n = 40)  # MA part not invertible, few values
  )
  sim <- function(m, n) as.vector(simulate(m, n = max(n, m$p, m$q), seed = 7))[seq_len(n)]
  for (cs in cases) {
    m <- varma(A = if (length(cs$phi)) as.list(cs$phi), B = if (length(cs$theta)) as.list(cs$theta),
               Sig = 2)
    y <- sim(m, cs$n)
    f <- predict(m, newdata = y, n.ahead = 8)
    k <- kalman(cs$phi, cs$theta, y, 8, sigma2 = 2)
    what <- paste(length(cs$phi), length(cs$theta), cs$n)
    expect_lt(max(abs(as.vector(f$mean) - k$pred)) / max(abs(k$pred)), 1e-8, label = what)
    expect_lt(rel_err(as.vector(f$se)^2, k$var), 1e-8, label = what)
  }
})

test_that("forecasts of a VAR(1) have their closed form, jointly over horizons", {
  A <- matrix(c(0.6, 0.2, -0.3, 0.5), 2)
  S <- matrix(c(1, 0.4, 0.4, 2), 2)
  m <- varma(A = A, Sig = S)
  y <- simulate(m, n = 60, seed = 3)
  H <- 4
  f <- predict(m, y, n.ahead = H, joint = TRUE)
  Ak <- function(k) Reduce(`%*%`, rep(list(A), k), diag(2))
  yn <- as.vector(y[60, ])
  for (k in 1:H) expect_equal(as.vector(f$mean[k, ]), as.vector(Ak(k) %*% yn), tolerance = 1e-12)
  # Cov(err_{n+a}, err_{n+b}) = sum_{l=1..b} A^{a-l} S A^{b-l}', a >= b
  for (a in 1:H) for (b in 1:a) {
    want <- Reduce(`+`, lapply(1:b, function(l) Ak(a - l) %*% S %*% t(Ak(b - l))))
    expect_equal(f$joint[2 * (a - 1) + 1:2, 2 * (b - 1) + 1:2], want, tolerance = 1e-12)
    expect_equal(f$joint[2 * (b - 1) + 1:2, 2 * (a - 1) + 1:2], t(want), tolerance = 1e-12)
  }
  expect_equal(unname(f$cov[, , 3]), f$joint[5:6, 5:6])
})

test_that("multivariate forecasts equal statsmodels' VARMAX with stationary initialization", {
  python <- "/usr/bin/python3"
  skip_if_not(file.exists(python))
  ok <- suppressWarnings(system2(python, c("-c", shQuote("import statsmodels")),
                                 stdout = FALSE, stderr = FALSE))
  skip_if_not(ok == 0, "statsmodels is not installed")
  script <- test_path("varmax_forecast.py")
  models <- list(
    VAR2 = varma(A = list(matrix(c(0.5, 0.1, -0.2, 0.4), 2), diag(c(0.2, -0.1))),
                 Sig = matrix(c(1, 0.3, 0.3, 0.5), 2)),
    VARMA11 = varma(A = matrix(c(0.5, 0.1, 0.05, 0.6, 0, 0.1, 0.2, 0, 0.3), 3),
                    B = matrix(c(0.4, 0, 0.1, 0.2, 0.3, 0, 0, 0.1, 0.2), 3),
                    Sig = matrix(c(2, 0.5, 0.2, 0.5, 1, 0.3, 0.2, 0.3, 1.5), 3))
  )
  H <- 5
  for (nm in names(models)) {
    m <- models[[nm]]
    y <- simulate(m, n = 120, seed = 11)
    dir <- tempfile("varmax")
    dir.create(dir)
    writeBin(as.vector(m$A), file.path(dir, "A.bin"), endian = "little")
    writeBin(if (m$q > 0) as.vector(m$B) else numeric(0), file.path(dir, "B.bin"),
             endian = "little")
    writeBin(as.vector(m$Sig), file.path(dir, "Sig.bin"), endian = "little")
    writeBin(as.vector(t(unclass(y)[, ])), file.path(dir, "Y.bin"), endian = "little")
    out <- system2(python, c(shQuote(script), shQuote(dir), m$p, m$q, H), stdout = TRUE)
    vals <- lapply(strsplit(out, " "), as.numeric)
    peer_mean <- do.call(rbind, vals[1:H])
    f <- predict(m, y, n.ahead = H)
    expect_lt(max(abs(unclass(f$mean)[, ] - peer_mean)) / max(abs(peer_mean)), 1e-8, label = nm)
    for (k in 1:H) {
      peer_cov <- matrix(vals[[H + k]], m$r, byrow = TRUE)
      expect_lt(max(abs(f$cov[, , k] - peer_cov)) / max(abs(peer_cov)), 1e-8, label = nm)
    }
  }
})

test_that("a model with unit roots forecasts as stats::arima does from its residuals", {
  # ARIMA(0,1,1) and the airline model, coefficients fixed: differencing in
  # the AR polynomial; arima's diffuse start takes the first values as given.
  # arima approximates the diffuse start with a prior variance kappa (1e6 by
  # default, forecasts then differ by about 1e-7 relative); with kappa = 1e10
  # it is within 1e-10 of the exact limit.
  airline_ma <- function(th, Th) {
    # (1 + th B)(1 + Th B^12)
    c(th, rep(0, 10), Th, th * Th)
  }
  airline_ar <- c(1, rep(0, 10), 1, -1)  # (1 - B)(1 - B^12) = 1 - B - B^12 + B^13
  y1 <- cumsum(c(0.3, -0.2, 0.5, 1.2, -0.7, 0.4, 0.1, -0.9, 0.6, 0.8, -0.3, 0.2,
                 0.5, -1.1, 0.9, 0.3, -0.4, 0.7, 0.2, -0.6))
  cases <- list(
    list(what = "ARIMA(0,1,1)", y = y1, A = 1, B = 0.5,
         fit = stats::arima(y1, c(0, 1, 1), fixed = 0.5, transform.pars = FALSE,
                            kappa = 1e10)),
    list(what = "airline", y = log(AirPassengers), A = airline_ar, B = airline_ma(-0.4, -0.6),
         fit = stats::arima(log(AirPassengers), c(0, 1, 1), seasonal = c(0, 1, 1),
                            fixed = c(-0.4, -0.6), transform.pars = FALSE, kappa = 1e10))
  )
  for (cs in cases) {
    m <- varma(A = as.list(cs$A), B = as.list(cs$B), Sig = cs$fit$sigma2)
    f <- predict(m, newdata = cs$y, n.ahead = 24)
    pr <- predict(cs$fit, n.ahead = 24)
    expect_lt(rel_err(as.vector(f$mean), as.vector(pr$pred)), 1e-8, label = cs$what)
    expect_lt(rel_err(as.vector(f$se), as.vector(pr$se)), 1e-8, label = cs$what)
  }
})

test_that("the model's mean, ts times and data frames with dates carry through", {
  m <- varma(A = 0.5, Sig = 1)
  y <- ts(c(10.2, 9.1, 11.3, 10.4, 10.9), start = c(2020, 3), frequency = 12)
  f <- predict(m, y, n.ahead = 3, mean = 10)
  expect_equal(as.vector(f$mean), 10 + 0.5^(1:3) * 0.9)
  expect_equal(stats::tsp(f$mean), c(2020 + 7 / 12, 2020 + 9 / 12, 12))
  expect_output(print(f), "Aug 2020.*Sep 2020.*Oct 2020")
  # a plain vector (passed without a copy): positions after the data
  expect_equal(predict(m, c(10.2, 9.1, 11.3), n.ahead = 2, mean = 10)$times, 4:5)
  df <- data.frame(day = as.Date("2024-01-31") + 0:4, value = as.vector(y))
  g <- predict(m, df, n.ahead = 2, mean = 10)
  expect_equal(g$times, as.Date("2024-02-05") + 0:1)
  expect_equal(as.vector(g$mean), as.vector(f$mean)[1:2])
  monthly <- data.frame(month = seq(as.Date("2020-01-01"), by = "month", length.out = 5),
                        value = as.vector(y))
  expect_equal(predict(m, monthly, n.ahead = 2, mean = 10)$times,
               as.Date(c("2020-06-01", "2020-07-01")))
  d <- as.data.frame(predict(m, y, n.ahead = 2, level = 90, mean = 10))
  expect_named(d, c("time", "series", "mean", "se", "lower90", "upper90"))
  expect_equal(d$upper90 - d$mean, stats::qnorm(0.95) * d$se)
})

test_that("a model whose MA part is not invertible refuses many values instead of losing digits", {
  # e_t = w_t - B e_{t-1} magnifies rounding by 1/0.957 per step: after 1000
  # values the forecasts would have no correct digit
  m <- varma(A = 0.3, B = list(0.95, -0.1), Sig = 2)
  y <- as.vector(simulate(m, n = 1000, seed = 3))
  expect_error(predict(m, y, n.ahead = 3), "MA part is not invertible")
  expect_error(simulate(m, n = 1005, x0 = y, seed = 1), "MA part is not invertible")
  expect_error(simulate(m, n = 5, x0 = y, future = TRUE, seed = 1), "MA part is not invertible")
  expect_error(residuals(m, y), "MA part is not invertible")
})

test_that("bad data and arguments are refused with messages naming them", {
  m <- varma(A = list(0.5, 0.2), Sig = 1)
  cases <- list(
    list(quote(predict(m)), "'newdata' is required"),
    list(quote(predict(m, 1)), "at least 2 values"),
    list(quote(predict(m, c(1, NA, 3))), "1 missing or infinite"),
    list(quote(predict(m, matrix(1, 4, 2))), "must have 1 columns"),
    list(quote(predict(m, 1:5, n.ahead = 0)), "'n.ahead' must be a whole number"),
    list(quote(predict(m, 1:5, level = 120)), "'level' must be"),
    list(quote(predict(m, data.frame(a = letters[1:5]))), "not numeric values"),
    # forecast's name for the horizon would otherwise be dropped in silence
    list(quote(predict(m, 1:5, h = 3)),
         "unknown argument(s) 'h' for predict() of a varma model (the number of values to forecast is 'n.ahead')"),
    list(quote(predict(m, 1:5, n.ahaed = 3)), "unknown argument(s) 'n.ahaed' for predict()")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("models from fits forecast as the fits' own predict()", {
  dax <- diff(log(EuStockMarkets))[1:400, ]
  cases <- list(
    list(what = "ar yw, lh", fit = ar(lh), data = lh),
    list(what = "ar ols, lh", fit = ar(lh, method = "ols"), data = lh),
    list(what = "ar mle, lh", fit = ar(lh, method = "mle"), data = lh),
    list(what = "ar burg, sunspot.year", fit = ar(sunspot.year, method = "burg"),
         data = sunspot.year),
    list(what = "ar yw, EuStockMarkets", fit = ar(dax, order.max = 2, aic = FALSE), data = dax),
    list(what = "ar ols, EuStockMarkets", fit = ar(dax, method = "ols", order.max = 2, aic = FALSE),
         data = dax),
    list(what = "arima(2,0,0), LakeHuron", fit = arima(LakeHuron, c(2, 0, 0)), data = LakeHuron),
    list(what = "arima(1,0,1), lh", fit = arima(lh, c(1, 0, 1)), data = lh),
    list(what = "arima(1,1,0), AirPassengers", fit = arima(log(AirPassengers), c(1, 1, 0)),
         data = log(AirPassengers)),
    # MA terms with differencing: arima's diffuse start has prior variance
    # kappa; at its default 1e6 the forecasts differ by ~1e-7 relative from
    # the exact limit, at 1e10 by ~1e-11.
    list(what = "airline model, AirPassengers",
         fit = arima(log(AirPassengers), c(0, 1, 1), seasonal = c(0, 1, 1), kappa = 1e10),
         data = log(AirPassengers)),
    list(what = "ARIMA(2,1,1)(1,1,0), AirPassengers",
         fit = arima(log(AirPassengers), c(2, 1, 1), seasonal = c(1, 1, 0), kappa = 1e10),
         data = log(AirPassengers))
  )
  for (cs in cases) {
    m <- as_varma(cs$fit)
    f <- predict(m, cs$data, n.ahead = 12)
    pr <- if (inherits(cs$fit, "ar")) predict(cs$fit, n.ahead = 12, se.fit = FALSE) else
      predict(cs$fit, n.ahead = 12)
    if (inherits(cs$fit, "ar")) pr <- list(pred = pr)
    got <- unclass(f$mean)
    want <- unclass(pr$pred)
    expect_lt(max(abs(got - want)) / max(abs(want)), 1e-8, label = cs$what)
    if (inherits(cs$fit, "Arima"))
      expect_lt(rel_err(as.vector(f$se), as.vector(pr$se)), 1e-8, label = cs$what)
  }
  # regression on a time trend
  fit <- arima(LakeHuron, c(2, 0, 0), xreg = time(LakeHuron) - 1920)
  z <- c(time(LakeHuron), 1973:1984) - 1920
  f <- predict(as_varma(fit), LakeHuron, n.ahead = 12, xreg = z)
  pr <- predict(fit, n.ahead = 12, newxreg = 1973:1984 - 1920)
  expect_lt(rel_err(as.vector(f$mean), as.vector(pr$pred)), 1e-8)
  expect_lt(rel_err(as.vector(f$se), as.vector(pr$se)), 1e-8)
  expect_error(predict(as_varma(fit), LakeHuron, n.ahead = 2), "give their values")
  # forecast's Arima with drift
  skip_if_not_installed("forecast")
  fd <- forecast::Arima(AirPassengers, c(1, 1, 0), include.drift = TRUE)
  fc <- forecast::forecast(fd, h = 12, level = 95)
  f <- predict(as_varma(fd), AirPassengers, n.ahead = 12, level = 95)
  expect_lt(rel_err(as.vector(f$mean), as.vector(fc$mean)), 1e-8)
  expect_lt(rel_err(as.vector(f$upper), as.vector(fc$upper)), 1e-8)
})
