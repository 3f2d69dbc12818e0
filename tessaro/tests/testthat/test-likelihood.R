# The exact log-likelihood: against stats::arima (univariate, with missing
# values), the Gaussian density of the stacked data written out with the
# exact autocovariances (multivariate, with missing values), and statsmodels'
# VARMAX with stationary initialization.

test_that("univariate log-likelihoods equal stats::arima's, also with missing values", {
  y <- as.numeric(LakeHuron)
  y_na <- y
  y_na[c(5, 30, 31, 60)] <- NA
  cases <- list(
    list(what = "ARMA(1,1), lh", x = as.numeric(lh), order = c(1, 0, 1)),
    list(what = "ARMA(2,1), LakeHuron", x = y, order = c(2, 0, 1)),
    list(what = "AR(3), sunspot.year", x = as.numeric(sqrt(sunspot.year)), order = c(3, 0, 0)),
    list(what = "MA(2), lh", x = as.numeric(lh), order = c(0, 0, 2)),
    list(what = "ARMA(2,1) with missing values", x = y_na, order = c(2, 0, 1))
  )
  for (cs in cases) {
    fit <- stats::arima(cs$x, cs$order, method = "ML")
    cf <- fit$coef
    p <- cs$order[1]
    q <- cs$order[3]
    m <- varma(A = if (p) as.list(cf[seq_len(p)]), B = if (q) as.list(cf[p + seq_len(q)]),
               Sig = fit$sigma2, mean = cf[["intercept"]])
    l <- loglik(m, cs$x, innovations = TRUE)
    expect_lt(abs(l - fit$loglik) / abs(fit$loglik), 1e-8, label = cs$what)
    expect_equal(attr(l, "nobs"), sum(!is.na(cs$x)))
    # the innovations are arima's residuals over sigma
    expect_equal(as.vector(attr(l, "innovations")), as.vector(residuals(fit)) / sqrt(fit$sigma2),
                 tolerance = 1e-7, label = cs$what)
  }
})

test_that("long series: arima's likelihood at fixed coefficients, and a mean path", {
  # MA roots near the unit circle: the factor of the covariance settles slowly
  cases <- list(
    list(phi = 0.5, theta = -0.97, n = 4000),
    list(phi = c(0.6, 0.2), theta = 0.4, n = 20000),
    list(phi = numeric(0), theta = c(-1.2, 0.4), n = 3000)
  )
  for (cs in cases) {
    m0 <- varma(A = if (length(cs$phi)) as.list(cs$phi), B = as.list(cs$theta), Sig = 1)
    x <- as.vector(simulate(m0, n = cs$n, seed = 11))
    fit <- stats::arima(x, c(length(cs$phi), 0, length(cs$theta)), include.mean = FALSE,
                        fixed = c(cs$phi, cs$theta), transform.pars = FALSE, method = "ML",
                        kappa = 1e10)
    m <- varma(A = if (length(cs$phi)) as.list(cs$phi), B = as.list(cs$theta), Sig = fit$sigma2)
    expect_lt(abs(loglik(m, x) - fit$loglik) / abs(fit$loglik), 1e-8, label = cs$n)
  }
  # a model with a drift: the likelihood of the data less its mean path
  md <- varma(A = 0.5, Sig = 1, mean = 2, drift = 0.1)
  x <- as.vector(simulate(md, n = 50, seed = 2))
  path <- 2 + 0.1 * seq_len(50)
  expect_equal(as.numeric(loglik(md, x)), as.numeric(loglik(varma(A = 0.5, Sig = 1), x - path)),
               tolerance = 1e-12)
})

test_that("multivariate log-likelihoods equal the stacked Gaussian density", {
  m <- varma(A = list(matrix(c(0.5, 0.1, -0.2, 0.4), 2), diag(0.1, 2)),
             B = matrix(c(0.3, 0, 0.1, 0.2), 2), Sig = matrix(c(1, 0.3, 0.3, 2), 2),
             mean = c(1, -2))
  n <- 7
  x <- unclass(simulate(m, n = n, seed = 1))[, ]
  G <- unclass(acvf(m, n - 1))
  S <- matrix(0, 2 * n, 2 * n)
  for (i in 1:n) for (j in 1:n) {
    blk <- G[, , abs(i - j) + 1]
    S[(i - 1) * 2 + 1:2, (j - 1) * 2 + 1:2] <- if (i >= j) blk else t(blk)
  }
  dens <- function(v, S) -0.5 * (length(v) * log(2 * pi) +
                                   as.numeric(determinant(S)$modulus) + sum(v * solve(S, v)))
  v <- as.vector(t(sweep(x, 2, c(1, -2))))
  expect_lt(abs(loglik(m, x) - dens(v, S)), 1e-10 * abs(dens(v, S)))
  x[c(2, 5), 2] <- NA
  x[4, 1] <- NA
  keep <- !is.na(as.vector(t(x)))
  expect_lt(abs(loglik(m, x) - dens(v[keep], S[keep, keep])), 1e-10 * abs(dens(v[keep], S[keep, keep])))
  expect_equal(attr(loglik(m, x), "nobs"), 11L)
  # a value missing in every series: the time adds nothing but the filter goes on
  x[6, ] <- NA
  keep <- !is.na(as.vector(t(x)))
  expect_lt(abs(loglik(m, x) - dens(v[keep], S[keep, keep])), 1e-10 * abs(dens(v[keep], S[keep, keep])))
})

test_that("multivariate log-likelihoods equal statsmodels' VARMAX with stationary initialization", {
  python <- "/usr/bin/python3"
  skip_if_not(file.exists(python))
  ok <- suppressWarnings(system2(python, c("-c", shQuote("import statsmodels")),
                                 stdout = FALSE, stderr = FALSE))
  skip_if_not(ok == 0, "statsmodels is not installed")
  script <- test_path("varmax_loglike.py")
  models <- list(
    VAR2 = varma(A = list(matrix(c(0.5, 0.1, -0.2, 0.4), 2), diag(c(0.2, -0.1))),
                 Sig = matrix(c(1, 0.3, 0.3, 0.5), 2)),
    VARMA11 = varma(A = matrix(c(0.5, 0.1, 0.05, 0.6, 0, 0.1, 0.2, 0, 0.3), 3),
                    B = matrix(c(0.4, 0, 0.1, 0.2, 0.3, 0, 0, 0.1, 0.2), 3),
                    Sig = matrix(c(2, 0.5, 0.2, 0.5, 1, 0.3, 0.2, 0.3, 1.5), 3))
  )
  for (nm in names(models)) {
    m <- models[[nm]]
    y <- unclass(simulate(m, n = 300, seed = 21))[, ]
    dir <- tempfile("varmax")
    dir.create(dir)
    writeBin(as.vector(m$A), file.path(dir, "A.bin"), endian = "little")
    writeBin(if (m$q > 0) as.vector(m$B) else numeric(0), file.path(dir, "B.bin"),
             endian = "little")
    writeBin(as.vector(m$Sig), file.path(dir, "Sig.bin"), endian = "little")
    writeBin(as.vector(t(y)), file.path(dir, "Y.bin"), endian = "little")
    peer <- as.numeric(system2(python, c(shQuote(script), shQuote(dir), m$p, m$q), stdout = TRUE))
    expect_lt(abs(loglik(m, y) - peer) / abs(peer), 1e-8, label = nm)
  }
})

test_that("models without a likelihood, and bad data, are refused by name", {
  cases <- list(
    list(quote(loglik(varma(A = 1, Sig = 1), 1:5)), "not stationary"),
    list(quote(loglik(varma(Sig = matrix(1, 2, 2)), matrix(1:4, 2))), "one-step covariance"),
    list(quote(loglik(varma(A = 0.5, Sig = 1), c(1, Inf))), "missing or infinite"),
    list(quote(loglik(varma(A = 0.5, Sig = 1))), "'data' is required")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]])
})
