# Maximum likelihood fits: fit_varma() and fit_ou().

test_that("univariate ARMA fits agree with stats::arima(method = 'ML')", {
  # same exact likelihood, different optimiser and parametrisation: the
  # estimates agree to the optimisers' precision, the maxima to 1e-6
  set.seed(11)
  lh_na <- lh; lh_na[c(5, 20, 33)] <- NA
  cases <- list(
    lh = list(x = lh, p = 1, q = 1),
    lh_missing = list(x = lh_na, p = 1, q = 1),
    arma21 = list(x = arima.sim(list(ar = c(0.5, -0.3), ma = 0.4), n = 400) + 5, p = 2, q = 1),
    ma1 = list(x = arima.sim(list(ma = -0.5), n = 300), p = 0, q = 1)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    a <- arima(cs$x, order = c(cs$p, 0, cs$q), method = "ML",
               optim.control = list(reltol = 1e-12))
    f <- fit_varma(cs$x, p = cs$p, q = cs$q)
    est <- c(f$A, f$B, f$mean)
    expect_equal(unname(est), unname(a$coef), tolerance = 1e-4, label = nm)
    expect_equal(f$loglik, a$loglik, tolerance = 1e-6, label = nm)
    expect_equal(unname(f$Sig[1, 1]), a$sigma2, tolerance = 1e-4, label = nm)
    # standard errors: both from numerical Hessians of the same likelihood
    se <- f$coef[c(seq_len(cs$p + cs$q), nrow(f$coef)), "se"]
    expect_equal(unname(se), unname(sqrt(diag(a$var.coef))), tolerance = 0.02, label = nm)
    expect_equal(f$aic, a$aic, tolerance = 1e-6, label = nm)
    expect_equal(f$nobs, sum(!is.na(cs$x)), label = nm)
  }
})

test_that("a VAR(1) of dimension 2 is recovered within a few standard errors", {
  m <- varma(A = matrix(c(0.5, 0.2, -0.1, 0.3), 2), Sig = matrix(c(1, 0.3, 0.3, 2), 2),
             mean = c(1, -2))
  y <- simulate(m, n = 2000, seed = 21)
  f <- fit_varma(y, p = 1, q = 0)
  L <- t(chol(m$Sig))
  truth <- c(as.vector(m$A), log(L[1, 1]), L[2, 1], log(L[2, 2]), m$mean)
  z <- (f$coef[, "estimate"] - truth) / f$coef[, "se"]
  expect_true(all(abs(z) < 4), info = paste(round(z, 2), collapse = " "))
  expect_equal(rownames(f$coef),
               c("A1[1,1]", "A1[2,1]", "A1[1,2]", "A1[2,2]", "logL[1,1]", "L[2,1]",
                 "logL[2,2]", "mean[1]", "mean[2]"))
  # the stored likelihood is that of the fitted model for the data
  expect_equal(loglik(f, y), f$loglik, ignore_attr = TRUE, tolerance = 1e-10)
  # the Sig parametrisation gives back Sig
  Lf <- matrix(0, 2, 2)
  Lf[lower.tri(Lf, diag = TRUE)] <- f$theta[5:7]
  diag(Lf) <- exp(diag(Lf))
  expect_equal(unname(f$Sig), tcrossprod(Lf), tolerance = 1e-12)
  ll <- logLik(f)
  expect_s3_class(ll, "logLik")
  expect_equal(attr(ll, "df"), 9)
  expect_equal(AIC(f), f$aic)
  expect_equal(BIC(f), -2 * f$loglik + log(2000) * 9)
  expect_equal(dim(vcov(f)), c(9L, 9L))
})

test_that("95% intervals of an AR(1) coefficient cover the truth in a small simulation study", {
  # 40 replicates of an AR(1), phi = 0.6, n = 200, fitted with a mean. If the
  # intervals have their nominal 95% coverage, the number covering is
  # Binomial(40, 0.95) and P(at most 31) = pbinom(31, 40, 0.95) < 1e-3, so
  # requiring at least 32 fails a correct implementation less than once in a
  # thousand seeds; an interval with the wrong se (e.g. half the true one,
  # coverage ~68%) fails with probability > 0.99.
  expect_lt(pbinom(31, 40, 0.95), 1e-3)
  m <- varma(A = 0.6, Sig = 1, mean = 3)
  covered <- vapply(seq_len(40), function(i) {
    f <- fit_varma(simulate(m, n = 200, seed = 1000 + i), p = 1, q = 0)
    abs(f$coef["A1", "estimate"] - 0.6) <= qnorm(0.975) * f$coef["A1", "se"]
  }, TRUE)
  expect_gte(sum(covered), 32)
})

test_that("fits at the stationarity or invertibility boundary say so", {
  set.seed(3)
  # an integrated series: the AR(1) estimate runs to 1
  w <- character()
  withCallingHandlers(fit_varma(cumsum(cumsum(rnorm(300))), p = 1, q = 0),
                      warning = function(e) {
                        w <<- c(w, conditionMessage(e))
                        invokeRestart("muffleWarning")
                      })
  expect_true(any(grepl("on (or beyond) the stationarity boundary", w, fixed = TRUE)))
  # over-differenced white noise: the MA(1) estimate piles up at -1
  expect_warning(f <- fit_varma(diff(rnorm(301)), p = 0, q = 1), "invertibility boundary")
  expect_equal(spectral_radii(f)[["MA"]], 1, tolerance = 1e-3)
})

test_that("fit_varma refuses bad arguments", {
  expect_error(fit_varma(lh), "'p' is required")
  expect_error(fit_varma(lh, p = -1), "'p' must be a non-negative whole number")
  expect_error(fit_varma(lh, 1, mean = NA), "'mean' must be TRUE or FALSE")
  expect_error(fit_varma(lh, 1, methd = "x"), "unknown argument(s) 'methd' for fit_varma()",
               fixed = TRUE)
  expect_error(fit_varma(lh[1:3], p = 2, q = 1), "too short")
  expect_error(fit_varma(c(1, 2, Inf, 4, 5, 6), 1), "finite")
})

test_that("a fitted VARMA model works as the model it is", {
  f <- fit_varma(lh, p = 1, q = 1)
  plain_model <- varma(A = f$A, B = f$B, Sig = f$Sig, mean = f$mean)
  expect_s3_class(f, c("varma_fit", "varma"), exact = TRUE)
  expect_equal(predict(f, newdata = f$data, n.ahead = 4)$mean,
               predict(plain_model, newdata = lh, n.ahead = 4)$mean)
  s_fit <- simulate(f, n = 6, x0 = f$data, future = TRUE, seed = 5)
  s_plain <- simulate(plain_model, n = 6, x0 = lh, future = TRUE, seed = 5)
  expect_equal(unclass(s_fit)[, 1], unclass(s_plain)[, 1])
  expect_equal(tsp(s_fit), c(49, 54, 1))
  expect_equal(acvf(f, lag.max = 3), acvf(plain_model, lag.max = 3))
  expect_equal(irf(f, lag.max = 3), irf(plain_model, lag.max = 3))
  out <- capture.output(print(f), print(summary(f)))
  expect_true(any(grepl("VARMA(1, 1) fit by exact maximum likelihood", out, fixed = TRUE)))
})

test_that("multivariate data frames with dates and missing values are fitted", {
  m <- varma(A = diag(c(0.6, -0.3)), B = diag(c(0.3, 0.2)), Sig = diag(2), mean = c(5, 0))
  y <- unclass(simulate(m, n = 300, seed = 51))[, ]
  y[c(10, 50, 51), 1] <- NA
  y[c(50, 200), 2] <- NA
  frame <- data.frame(day = as.Date("2020-01-01") + 0:299, a = y[, 1], b = y[, 2])
  f <- fit_varma(frame, p = 1, q = 1)
  expect_equal(f$series, c("a", "b"))
  expect_equal(f$nobs, 299)  # time 50 has no observed value
  expect_equal(loglik(f, y), f$loglik, ignore_attr = TRUE, tolerance = 1e-10)
  # a maximum: the true model is no more likely
  expect_gte(f$loglik, as.numeric(loglik(m, y)))
  expect_equal(f$loglik, fit_varma(y, p = 1, q = 1)$loglik, tolerance = 1e-8)
})

test_that("a fit in a fresh R process works on a ts as users call it", {
  code <- paste(
    "library(tessaro)",
    "fit <- fit_varma(log(ldeaths), p = 2, q = 0)",
    "print(fit)",
    "print(AIC(fit))",
    "print(predict(fit, newdata = fit$data, n.ahead = 2)$mean)",
    sep = "; ")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  expect_true(any(grepl("VARMA(2, 0) fit by exact maximum likelihood, dimension 1, 72 observations",
                        out, fixed = TRUE)))
  expect_true(any(grepl("^1980 ", out)))
})

# The univariate OU log-likelihood written out: first value stationary, then
# x_k | x_{k-1} ~ N(mu + e^{-g/tau}(x_{k-1} - mu), s2 (1 - e^{-2g/tau})).
ou_loglik_1d <- function(tt, x, tau, s2, mu) {
  g <- diff(tt)
  a <- exp(-g / tau)
  n <- length(x)
  dnorm(x[1], mu, sqrt(s2), log = TRUE) +
    sum(dnorm(x[-1], mu + a * (x[-n] - mu), sqrt(s2 * (1 - a^2)), log = TRUE))
}

test_that("fit_ou recovers tau at gamma times and its likelihood is the exact one", {
  m <- ou(tau = 2, cov = 1.5, mu = 3)
  tt <- gamma_times(800, shape = 0.5, mean_gap = 1, seed = 31)
  y <- as.numeric(simulate(m, times = tt, seed = 32))
  f <- fit_ou(tt, y)
  expect_s3_class(f, c("ou_fit", "ou"), exact = TRUE)
  expect_lt(abs(f$coef["tau", "estimate"] - 2), 4 * f$coef["tau", "se"])
  expect_lt(abs(f$coef["mu", "estimate"] - 3), 4 * f$coef["mu", "se"])
  expect_equal(f$coef["tau", "estimate"], f$tau)
  expect_equal(f$loglik, ou_loglik_1d(tt, y, f$tau, f$cov[1, 1], f$mu), tolerance = 1e-10)
  # it is a maximum: the truth and nearby values are no better
  expect_gte(f$loglik, ou_loglik_1d(tt, y, 2, 1.5, 3))
  for (h in c(-1, 1) * 1e-3)
    expect_gte(f$loglik, ou_loglik_1d(tt, y, f$tau * (1 + h), f$cov[1, 1], f$mu))
  # the drift form of one component is the same model: same maximum, drift = 1 / tau
  fd <- fit_ou(tt, y, form = "drift")
  expect_equal(fd$loglik, f$loglik, tolerance = 1e-8)
  expect_equal(fd$drift[1, 1], 1 / f$tau, tolerance = 1e-4)
  expect_equal(fd$coef["drift[1,1]", "se"], f$coef["tau", "se"] / f$tau^2, tolerance = 0.02)
  expect_equal(attr(logLik(f), "df"), 3)
  # times as dates: a day is the unit
  days <- as.Date("2024-01-01") + round(cumsum(c(0, rexp(99, 1 / 3))) + seq(0, 99))
  yd <- as.numeric(simulate(ou(tau = 5, cov = 1), times = as.numeric(days - days[1]), seed = 3))
  expect_equal(fit_ou(days, yd)$loglik, fit_ou(as.numeric(days - days[1]), yd)$loglik)
})

test_that("a bivariate OU fit has the likelihood of the joint normal law of the data", {
  # the joint covariance of all values, from Cov(X(s), X(t)) = Sigma_ij e^{-(s-t)/tau_i}
  m <- ou(tau = c(1, 3), cov = matrix(c(1, 0.4, 0.4, 2), 2), mu = c(0, 1))
  tt <- gamma_times(60, shape = 1, mean_gap = 0.7, seed = 41)
  y <- unclass(simulate(m, times = tt, seed = 42))[, ]
  f <- fit_ou(tt, y)
  joint <- function(tau, S, mu) {
    n <- length(tt)
    V <- matrix(0, 2 * n, 2 * n)
    for (a in 1:n) for (b in 1:n) {
      lag <- tt[a] - tt[b]
      blk <- if (lag >= 0) S * exp(-lag / tau) else t(S * exp(lag / tau))
      V[2 * a - 1:0, 2 * b - 1:0] <- blk
    }
    R <- chol(V)
    z <- backsolve(R, as.vector(t(y)) - rep(mu, n), transpose = TRUE)
    -0.5 * (2 * n * log(2 * pi) + 2 * sum(log(diag(R))) + sum(z^2))
  }
  expect_equal(f$loglik, joint(f$tau, unname(f$cov), f$mu), tolerance = 1e-9)
  expect_true(all(is.finite(f$coef[, "se"])))
  # the full drift nests the persistence times: its maximum is at least as high
  fd <- fit_ou(tt, y, form = "drift")
  expect_gte(fd$loglik, f$loglik - 1e-6)
  expect_equal(nrow(fd$coef), 4 + 3 + 2)
})

test_that("fit_ou refuses bad arguments", {
  expect_error(fit_ou(c(0, 2, 1), c(1, 2, 3)), "strictly increasing")
  expect_error(fit_ou(1:4, c(1, 2, 3)), "one time per row")
  expect_error(fit_ou(1:3, c(1, NA, 3)), "finite")
  expect_error(fit_ou(1:5, rnorm(5), form = "full"), "'arg' should be one of")
  expect_error(fit_ou(1:5, rnorm(5), tau = 1), "unknown argument(s) 'tau' for fit_ou()",
               fixed = TRUE)
})

test_that("fit_ou takes data that carry their times: a simulated path, a data frame with dates, a zoo series", {
  set.seed(5)
  d <- as.Date("2024-01-01") + sort(sample(0:400, 60))
  path <- simulate(ou(tau = 30, cov = 4, mu = 10), times = d, seed = 3)
  ref <- fit_ou(d, as.vector(path))
  given <- list(path = path, frame = data.frame(day = d, level = as.vector(path)))
  if (requireNamespace("zoo", quietly = TRUE)) given$zoo <- zoo::zoo(as.vector(path), d)
  for (nm in names(given)) {
    f <- fit_ou(given[[nm]])
    expect_identical(f$loglik, ref$loglik, info = nm)
    expect_identical(f$coef, ref$coef, info = nm)
  }
  # a plain vector has no times
  expect_error(fit_ou(as.vector(path)), "'x' is required")
  expect_error(fit_ou(data.frame(day = d, site = "a", level = 1)), "not numeric values ('site')", fixed = TRUE)
})
