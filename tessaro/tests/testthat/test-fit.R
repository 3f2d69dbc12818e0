# Models from fitted objects: as_varma() and the mean and drift of varma().
# The oracles are the fits' own forecasts (predict() of stats, forecast() of
# the forecast package), arima's own state-space polynomials, stats'
# ARMAacf/ARMAtoMA, and the model equations written out below.

# Point forecasts of a converted model from its defining equations: with
# mu_t = mean + drift * t (t = 1, ... over the data) and w_t = x_t - mu_t,
#   w_t = sum_i A_i w_{t-i} + sum_k C_k z_{t-k} + e_t + sum_j B_j e_{t-j},
# future shocks zero, past shocks `e` (zero when NULL), and inputs `z` given
# for the data's times and the h new ones.
recursion_forecast <- function(m, x, h, z = NULL, e = NULL) {
  x <- as.matrix(x)
  n <- nrow(x)
  r <- ncol(x)
  mu <- matrix(0, n + h, r)
  if (!is.null(m$mean)) mu <- mu + matrix(m$mean, n + h, r, byrow = TRUE)
  if (!is.null(m$drift)) mu <- mu + outer(seq_len(n + h), m$drift)
  w <- rbind(x - mu[seq_len(n), , drop = FALSE], matrix(0, h, r))
  E <- rbind(if (is.null(e)) matrix(0, n, r) else as.matrix(e), matrix(0, h, r))
  if (!is.null(z)) z <- as.matrix(z)
  for (t in n + seq_len(h)) {
    v <- numeric(r)
    for (i in seq_len(m$p)) v <- v + matrix(m$A[, , i], r, r) %*% w[t - i, ]
    for (j in seq_len(m$q)) v <- v + matrix(m$B[, , j], r, r) %*% E[t - j, ]
    if (!is.null(m$xcoef)) for (k in seq_len(dim(m$xcoef)[3]))
      v <- v + matrix(m$xcoef[, , k], r) %*% z[t - k + 1, ]
    w[t, ] <- v
  }
  (w + mu)[n + seq_len(h), , drop = FALSE]
}

# Polynomial product, coefficients from degree 0 up.
conv <- function(a, b) {
  out <- numeric(length(a) + length(b) - 1)
  for (i in seq_along(a)) for (j in seq_along(b)) out[i + j - 1] <- out[i + j - 1] + a[i] * b[j]
  out
}
pad <- function(v, n) c(v, numeric(n - length(v)))

test_that("ar fits of every method forecast as their converted model does", {
  returns <- diff(log(EuStockMarkets))
  fr <- ts(as.matrix(freeny), start = start(freeny$y), frequency = 4)
  cases <- list()
  for (method in c("yw", "ols", "mle", "burg")) {
    cases[[paste(method, "lh")]] <- list(data = lh, method = method)
    cases[[paste(method, "sunspot.year")]] <- list(data = sunspot.year, method = method)
  }
  # mle is univariate only in stats
  for (method in c("yw", "ols", "burg")) {
    cases[[paste(method, "EuStockMarkets")]] <- list(data = returns, method = method, order.max = 2)
    cases[[paste(method, "freeny")]] <- list(data = fr, method = method, order.max = 1)
  }
  # order 0 (yw and burg need order.max >= 1)
  cases$ols0 <- list(data = lh, method = "ols", order.max = 0)
  cases$mle0 <- list(data = lh, method = "mle", order.max = 0)
  cases$ols0_mv <- list(data = returns, method = "ols", order.max = 0)
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- if (is.null(cs$order.max)) ar(cs$data, method = cs$method)
           else ar(cs$data, method = cs$method, order.max = cs$order.max, aic = FALSE)
    m <- as_varma(fit)
    expect_s3_class(m, "varma")
    expect_identical(m$p, as.integer(fit$order), label = nm)
    pred <- predict(fit, newdata = cs$data, n.ahead = 10, se.fit = FALSE)
    expect_equal(recursion_forecast(m, cs$data, 10), as.matrix(pred), tolerance = 1e-8,
                 ignore_attr = TRUE, label = nm)
    expect_equal(m$Sig, as.matrix(fit$var.pred), ignore_attr = TRUE, label = nm)
  }
  expect_error(ar(returns, method = "mle"), "univariate")
})

test_that("ar fits keep their series names, and the ols intercept gives the mean", {
  returns <- diff(log(EuStockMarkets))
  fit <- ar(returns, method = "ols", order.max = 2, aic = FALSE)
  m <- as_varma(fit)
  expect_identical(m$series, colnames(EuStockMarkets))
  expect_identical(names(m$mean), colnames(EuStockMarkets))
  expect_identical(m$A[, , 2], unname(fit$ar[2, , ]))
  # The mean is the fixed point of the fitted recursion: far-ahead forecasts.
  far <- predict(fit, newdata = returns, n.ahead = 400, se.fit = FALSE)
  expect_equal(m$mean, far[400, ], tolerance = 1e-10)
  expect_identical(as_varma(ar(lh))$series, "lh")
  expect_identical(as_varma(ar(lh))$origin$class, "ar")

  # order 0 chosen by AIC
  set.seed(1)
  noise <- ts(matrix(rnorm(600), 300, 2, dimnames = list(NULL, c("u", "v"))))
  fit0 <- ar(noise, order.max = 3)
  expect_identical(fit0$order, 0L)
  m0 <- as_varma(fit0)
  expect_identical(c(m0$p, m0$q, m0$r), c(0L, 0L, 2L))
  expect_null(m0$A)
  expect_equal(m0$mean, colMeans(noise), ignore_attr = TRUE)
})

test_that("pure AR arima fits, differenced, seasonal and with regressors, forecast as converted", {
  y <- log(AirPassengers)
  tt <- seq_along(y)
  four <- cbind(s = sin(2 * pi * tt / 12), c = cos(2 * pi * tt / 12))
  new_tt <- length(y) + 1:10
  new_four <- cbind(s = sin(2 * pi * new_tt / 12), c = cos(2 * pi * new_tt / 12))
  cases <- list(
    airline_ar = list(fit = arima(y, c(2, 1, 0), seasonal = c(1, 1, 0)), data = y),
    lake_mean = list(fit = arima(LakeHuron, c(2, 0, 0)), data = LakeHuron),
    lake_time = list(fit = arima(LakeHuron, c(2, 0, 0), xreg = time(LakeHuron)), data = LakeHuron,
                     z = c(time(LakeHuron), 1973:1982), newxreg = 1973:1982),
    fourier_d1 = list(fit = arima(y, c(2, 1, 0), xreg = four), data = y,
                      z = rbind(four, new_four), newxreg = new_four),
    css = list(fit = arima(lh, c(3, 0, 0), method = "CSS"), data = lh)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    m <- as_varma(cs$fit)
    pred <- predict(cs$fit, n.ahead = 10, newxreg = cs$newxreg)$pred
    expect_equal(recursion_forecast(m, cs$data, 10, z = cs$z), as.matrix(pred),
                 tolerance = 1e-8, ignore_attr = TRUE, label = nm)
    expect_equal(m$Sig[1, 1], cs$fit$sigma2, label = nm)
  }
  m <- as_varma(cases$airline_ar$fit)
  expect_identical(c(m$p, m$q), c(27L, 0L))
  expect_identical(m$origin, list(class = "Arima", order = c(2L, 1L, 0L), seasonal = c(1L, 1L, 0L),
                                  period = 12L, series = "y"))
  expect_null(m$mean)
  m <- as_varma(cases$fourier_d1$fit)
  expect_identical(m$xreg_names, c("s", "c"))
  expect_identical(dim(m$xcoef), c(1L, 2L, 4L))
  expect_null(m$mean)  # no intercept with differencing
  m <- as_varma(cases$lake_time$fit)
  expect_identical(m$xreg_names, "time(LakeHuron)")
  expect_equal(m$mean, c(LakeHuron = coef(cases$lake_time$fit)[["intercept"]]))
})

test_that("seasonal MA and ARMA polynomials are multiplied out as arima's own model", {
  y <- log(AirPassengers)
  fits <- list(airline = arima(y, c(0, 1, 1), seasonal = c(0, 1, 1)),
               lh11 = arima(lh, c(1, 0, 1)),
               mixed = arima(USAccDeaths, c(1, 0, 1), seasonal = c(1, 1, 1)),
               d2 = arima(austres, c(0, 2, 1), seasonal = c(1, 0, 0)))
  for (nm in names(fits)) {
    fit <- fits[[nm]]
    m <- as_varma(fit)
    mod <- fit$model  # arima's state-space form: phi, theta and the differencing Delta
    ar_poly <- conv(c(1, -mod$phi), c(1, -mod$Delta))
    n <- max(length(ar_poly) - 1, m$p)
    expect_equal(pad(c(m$A), n), pad(-ar_poly[-1], n), tolerance = 1e-14, label = nm)
    n <- max(length(mod$theta), m$q)
    expect_equal(pad(c(m$B), n), pad(mod$theta, n), tolerance = 1e-14, label = nm)
    expect_equal(c(psi_weights(m, 40)), c(1, ARMAtoMA(-ar_poly[-1], mod$theta, 40)),
                 tolerance = 1e-10, label = nm)
  }
  # The airline model written out: (1 - B)(1 - B^12) and (1 + t B)(1 + T B^12).
  m <- as_varma(fits$airline)
  th <- coef(fits$airline)[["ma1"]]
  Th <- coef(fits$airline)[["sma1"]]
  expect_equal(c(m$A), c(1, numeric(10), 1, -1))
  expect_equal(c(m$B), c(th, numeric(10), Th, th * Th))
})

test_that("forecasts of fits with MA terms follow the recursion over the fit's residuals", {
  # Kalman filter innovations are the past shocks once the filter has settled
  # (invertible MA, long series): hence the looser tolerance.
  y <- log(AirPassengers)
  cases <- list(airline = list(fit = arima(y, c(0, 1, 1), seasonal = c(0, 1, 1)), data = y),
                lh11 = list(fit = arima(lh, c(1, 0, 1)), data = lh))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    m <- as_varma(cs$fit)
    pred <- predict(cs$fit, n.ahead = 10)$pred
    expect_equal(recursion_forecast(m, cs$data, 10, e = residuals(cs$fit)), as.matrix(pred),
                 tolerance = 1e-6, ignore_attr = TRUE, label = nm)
  }
})

test_that("forecast's Arima and auto.arima fits, with drift and regressors, forecast as converted", {
  skip_if_not_installed("forecast")
  y <- log(AirPassengers)
  tt <- seq_along(y)
  four <- cbind(s = sin(2 * pi * tt / 12), c = cos(2 * pi * tt / 12))
  new_tt <- length(y) + 1:10
  new_four <- cbind(s = sin(2 * pi * new_tt / 12), c = cos(2 * pi * new_tt / 12))
  cases <- list(
    drift_d1 = list(fit = forecast::Arima(AirPassengers, c(1, 1, 0), include.drift = TRUE),
                    data = AirPassengers),
    drift_d0 = list(fit = forecast::Arima(LakeHuron, c(1, 0, 0), include.drift = TRUE),
                    data = LakeHuron),
    drift_xreg = list(fit = forecast::Arima(y, c(2, 1, 0), xreg = four, include.drift = TRUE),
                      data = y, z = rbind(four, new_four), newxreg = new_four),
    auto_lh = list(fit = forecast::auto.arima(lh), data = lh),
    auto_lake = list(fit = forecast::auto.arima(LakeHuron), data = LakeHuron),
    auto_www = list(fit = forecast::auto.arima(WWWusage), data = WWWusage, ma = TRUE)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    m <- as_varma(cs$fit)
    fc <- forecast::forecast(cs$fit, h = 10, xreg = cs$newxreg)$mean
    e <- if (isTRUE(cs$ma)) residuals(cs$fit)
    expect_equal(recursion_forecast(m, cs$data, 10, z = cs$z, e = e), as.matrix(fc),
                 tolerance = if (isTRUE(cs$ma)) 1e-6 else 1e-8, ignore_attr = TRUE, label = nm)
  }
  m <- as_varma(cases$drift_d1$fit)
  expect_equal(m$drift, c(AirPassengers = coef(cases$drift_d1$fit)[["drift"]]))
  expect_null(m$mean)
  expect_null(m$xcoef)
  expect_identical(m$origin$class, "forecast_ARIMA")
  m <- as_varma(cases$drift_d0$fit)
  expect_equal(unname(c(m$mean, m$drift)), unname(coef(cases$drift_d0$fit)[c("intercept", "drift")]))
  m <- as_varma(cases$drift_xreg$fit)
  expect_identical(m$xreg_names, c("s", "c"))
  expect_false(is.null(m$drift))
  expect_identical(as_varma(cases$auto_www$fit)$series, "WWWusage")
  expect_identical(as_varma(cases$auto_www$fit)$q, 1L)
})

test_that("the list form, the identity and the mean and drift of varma()", {
  m <- as_varma(list(A = list(0.5, 0.2), B = 0.3, Sig = 2, mean = 10, drift = 0.1))
  expect_identical(m, varma(A = list(0.5, 0.2), B = 0.3, Sig = 2, mean = 10, drift = 0.1))
  expect_identical(c(m$p, m$q), c(2L, 1L))
  expect_identical(c(m$mean, m$drift), c(10, 0.1))
  expect_null(as_varma(list(A = 0.5, Sig = 1))$mean)
  S <- matrix(c(1, 0.3, 0.3, 2), 2, dimnames = list(c("gdp", "cpi"), c("gdp", "cpi")))
  m2 <- as_varma(list(A = diag(c(0.5, 0.2)), Sig = S, mean = c(1, 2)))
  expect_identical(m2$mean, c(gdp = 1, cpi = 2))
  expect_identical(as_varma(m2), m2)
  # older calls: positional, without mean or drift
  m3 <- varma(0.5, 0.4, 1)
  expect_identical(c(m3$p, m3$q), c(1L, 1L))
  expect_null(m3$mean)
  expect_null(m3$drift)

  out <- capture.output(print(m2))
  expect_true(any(grepl("^Mean: gdp = 1, cpi = 2", out)))
  out <- capture.output(print(summary(m)))
  expect_true(any(grepl("^Mean: +10", out)))
  expect_true(any(grepl("^Drift: +0.1", out)))
  expect_false(any(grepl("Mean|Drift", capture.output(print(m3)))))
  # one series: each order's coefficients as one vector over the lags (a
  # seasonal model's 13 lags in a few lines, not 26 one-by-one matrices)
  air <- as_varma(arima(log(AirPassengers), c(0, 1, 1), seasonal = c(0, 1, 1)))
  out <- capture.output(print(air))
  expect_lt(length(out), 15)
  expect_true(all(c("AR (lags 1 to 13):", "MA (lags 1 to 13):") %in% out))
  expect_match(out[grep("^ *A1 ", out) + 1], "^ *1 +0 .* 1 +-1 *$")
  expect_true("AR (lag 1):" %in% capture.output(print(m3)))
  expect_match(tail(capture.output(print(m3)), 1), "^Sig: 1 *$")
})

test_that("what cannot be converted gets a message that says why", {
  lh_fit <- arima(lh, c(1, 0, 0))
  na_fit <- lh_fit
  na_fit$coef[["ar1"]] <- NA
  arimax <- structure(lh_fit, class = c("Arimax", "Arima"))
  ols <- ar(lh, method = "ols", order.max = 1, aic = FALSE)
  ols$ar[] <- 1
  cases <- list(
    list(quote(as_varma(lm(dist ~ speed, cars))),
         "as_varma() does not know objects of class 'lm'; give a list(A =, B =, Sig =, mean =)"),
    list(quote(as_varma(arima0(lh, c(1, 0, 0)))), "does not know objects of class 'arima0'"),
    list(quote(as_varma(1:3)), "does not know objects of class 'integer'"),
    list(quote(as_varma(list(A = 0.5))), "no element 'Sig'"),
    list(quote(as_varma(list(A = 0.5, Sig = 1, sigma = 2))), "element 'sigma'; the list form has only"),
    list(quote(as_varma(list(0.5, 1))), "must be named"),
    list(quote(as_varma(list(A = 0.5, Sig = 1, Sig = 2))), "'Sig' more than once"),
    list(quote(as_varma(list(A = 0.5, Sig = 1, mean = c(1, 2)))), "'mean' must be NULL or"),
    list(quote(varma(A = 0.5, Sig = 1, drift = NA)), "'drift' must be NULL or"),
    list(quote(varma(Sig = diag(2), mean = "a")), "'mean' must be NULL or"),
    list(quote(as_varma(na_fit)), "'ar1' is not finite"),
    list(quote(as_varma(arimax)), "transfer-function inputs"),
    list(quote(as_varma(ols)), "intercept gives no mean")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]]))
  skip_if_not_installed("forecast")
  bc <- forecast::Arima(AirPassengers, c(0, 1, 1), lambda = 0)
  expect_error(as_varma(bc), "Box-Cox transform of its series (lambda = 0)", fixed = TRUE)
  bc$lambda <- NULL
  expect_s3_class(as_varma(bc), "varma")
})

test_that("converted models work with the analytics and the simulation", {
  y <- log(AirPassengers)
  returns <- diff(log(EuStockMarkets))
  # stationary fits: autocorrelations as stats computes them
  fit <- arima(lh, c(1, 0, 1))
  m <- as_varma(fit)
  expect_equal(c(cov2corr(acvf(m, 10))), unname(ARMAacf(coef(fit)[1], coef(fit)[2], 10)),
               tolerance = 1e-10)
  ir <- irf(m, 5)
  expect_equal(c(ir), sqrt(fit$sigma2) * c(1, ARMAtoMA(coef(fit)[1], coef(fit)[2], 5)),
               tolerance = 1e-12)
  mv <- as_varma(ar(returns, method = "yw", order.max = 2, aic = FALSE))
  expect_identical(dimnames(acvf(mv, 2))[[1]], colnames(EuStockMarkets))
  expect_lt(spectral_radii(mv)[["AR"]], 1)
  # differenced fits have unit roots
  for (fit in list(arima(y, c(0, 1, 1), seasonal = c(0, 1, 1)), arima(y, c(2, 1, 0)),
                   arima(austres, c(0, 2, 1)))) {
    expect_equal(spectral_radii(as_varma(fit))[["AR"]], 1, tolerance = 1e-6)
  }
  # continuing the data: the given values come back as the first rows
  conts <- list(list(model = as_varma(arima(y, c(0, 1, 1), seasonal = c(0, 1, 1))), data = y),
                list(model = mv, data = returns),
                list(model = as_varma(ar(lh)), data = lh))
  for (cs in conts) {
    k <- max(cs$model$p, cs$model$q)
    x0 <- tail(as.matrix(cs$data), k)
    sim <- simulate(cs$model, n = k + 10, x0 = x0, seed = 1)
    expect_identical(dim(as.matrix(sim)), c(k + 10L, cs$model$r))
    expect_equal(as.matrix(sim)[seq_len(k), ], x0, ignore_attr = TRUE)
    expect_true(all(is.finite(sim)))
  }
})

test_that("a user's script converts fits at top level in a fresh R session", {
  skip_if_not_installed("forecast")
  code <- paste(
    "library(tessaro)",
    "fit <- arima(log(AirPassengers), c(0, 1, 1), seasonal = c(0, 1, 1))",
    "print(as_varma(fit))",
    "print(as_varma(forecast::auto.arima(lh)))",
    sep = "; ")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  expect_true(any(grepl("From: ARIMA(0,1,1)(0,1,1)[12] fit (class 'Arima') of log(AirPassengers)",
                        out, fixed = TRUE)))
  expect_true(any(grepl("From: ARIMA(1,0,0) fit (class 'forecast_ARIMA') of lh", out, fixed = TRUE)))
  expect_true(any(grepl("^Mean: ", out)))
})
