# Spectral densities of VARMA models: against the autocovariances, the ARMA
# formula, stats::spec.ar and the periodogram of stats::spec.pgram, whose
# conventions (cycles per unit time, scaling, coherency, phase) they follow.

spectral_models <- function() {
  list(
    ar1 = varma(A = 0.7, Sig = 2),
    arma21 = varma(A = c(1.3, -0.8), B = 0.4, Sig = 1),
    var2 = varma(A = matrix(c(0.5, 0.4, -0.3, 0.5), 2), B = diag(0.3, 2),
                 Sig = matrix(c(1, 0.5, 0.5, 2), 2)),
    varma21 = testcase("rho", p = 2, q = 1, r = 3, rho = 0.9),
    vma2 = varma(B = array(c(0.5, 0.2, -0.4, 0.3, 0.1, 0, 0.2, -0.3), c(2, 2, 2)),
                 Sig = matrix(c(1, -0.3, -0.3, 0.5), 2))
  )
}

# S(nu) = (1 / fs) (Gamma_0 + sum_{k >= 1} Gamma_k e^{-ikw} + Gamma_k' e^{ikw}),
# w = 2 pi nu / fs, as an r x r x length(nu) complex array; the sum stops
# where the autocovariances have fallen below 1e-18 of Gamma_0.
fourier_sum <- function(m, nu, fs = 1) {
  G <- unclass(acvf(m, 3000))
  size <- apply(abs(G), 3, max)
  K <- max(which(size > 1e-18 * size[1]))
  r <- m$r
  out <- array(0i, c(r, r, length(nu)))
  for (f in seq_along(nu)) {
    w <- 2 * pi * nu[f] / fs
    S <- G[, , 1] + 0i
    for (k in seq_len(K - 1L))
      S <- S + G[, , k + 1] * exp(-1i * k * w) + t(G[, , k + 1]) * exp(1i * k * w)
    out[, , f] <- S / fs
  }
  out
}

test_that("the integral over a band of width 'frequency' is the lag-0 autocovariance", {
  # The trapezoid rule over a whole period of a smooth periodic integrand is
  # exact up to the aliased autocovariances Gamma_M, Gamma_2M, ...
  M <- 2048
  for (nm in names(spectral_models())) {
    m <- spectral_models()[[nm]]
    G0 <- unclass(acvf(m, 0))[, , 1]
    for (fs in c(1, 12)) {
      nu <- fs * (seq_len(M) / M - 0.5)
      S <- spec_density(m, nu, frequency = fs)$matrix
      integral <- apply(S, 1:2, sum) * fs / M
      expect_lt(max(Mod(integral - G0)), 1e-10 * max(abs(G0)), label = paste(nm, fs))
    }
  }
})

test_that("it equals the Fourier sum of the exact autocovariances", {
  for (nm in names(spectral_models())) {
    m <- spectral_models()[[nm]]
    for (fs in c(1, 4)) {
      nu <- c(0, 0.03, 0.11, 0.25, 0.4, 0.5, -0.2) * fs
      got <- spec_density(m, nu, frequency = fs)$matrix
      ref <- fourier_sum(m, nu, fs)
      expect_lt(max(Mod(got - ref)), 1e-11 * max(Mod(ref)), label = paste(nm, fs))
    }
  }
})

test_that("one series has the ARMA spectral density, and that of stats::spec.ar for AR fits", {
  cases <- list(list(a = 0.7, b = NULL, s2 = 2), list(a = c(1.3, -0.8), b = 0.4, s2 = 1),
                list(a = NULL, b = c(-0.9, 0.2), s2 = 0.5), list(a = c(0.2, 0.1, -0.3), b = 0.6, s2 = 3))
  nu <- seq(0, 0.5, by = 0.01)
  z <- exp(-2i * pi * nu)
  poly <- function(co, sign) 1 + sign * vapply(z, function(zz) sum(co * zz^seq_along(co)), 0i)
  for (cs in cases) {
    m <- varma(A = cs$a, B = cs$b, Sig = cs$s2)
    ref <- cs$s2 * Mod(poly(cs$b, 1))^2 / Mod(poly(cs$a, -1))^2
    got <- spec_density(m, nu)
    expect_equal(unname(got$spec[, 1]), ref, tolerance = 1e-13)
    expect_null(got$coh)
  }
  # AR fits, at frequency 1 and at the monthly frequency of their data
  for (fit in list(ar(lh), ar(log(USAccDeaths)))) {
    peer <- stats::spec.ar(fit, n.freq = 101, plot = FALSE)
    got <- spec_density(as_varma(fit), peer$freq, frequency = fit$frequency)
    expect_equal(unname(got$spec[, 1]), as.vector(peer$spec), tolerance = 1e-12)
    expect_identical(got$freq, peer$freq)
  }
  # the default frequencies: from 0 to the Nyquist frequency, as spec.ar's
  s <- spec_density(varma(A = 0.5, Sig = 1), n.freq = 7, frequency = 4)
  expect_identical(s$freq, seq(0, 2, length.out = 7))
})

test_that("coherency and phase are those of spec.pgram's definitions", {
  nu <- c(0.02, 0.1, 0.27, 0.45)
  for (nm in c("var2", "varma21", "vma2")) {
    m <- spectral_models()[[nm]]
    s <- spec_density(m, nu)
    ref <- fourier_sum(m, nu)
    r <- m$r
    for (j in 2:r) for (i in seq_len(j - 1L)) {
      col <- i + (j - 1) * (j - 2) / 2
      coh <- Mod(ref[i, j, ])^2 / (Re(ref[i, i, ]) * Re(ref[j, j, ]))
      expect_equal(unname(s$coh[, col]), coh, tolerance = 1e-10)
      expect_equal(unname(s$phase[, col]), Arg(ref[i, j, ]), tolerance = 1e-10)
    }
    expect_identical(colnames(s$coh)[1], paste(s$snames[1], "&", s$snames[2]))
  }
  # Series 2 follows series 1 one step later: S_12(nu) = e^{2 pi i nu} / fs
  # and S_22 = 1.01 / fs, so the phase is 2 pi nu and the coherency 1 / 1.01.
  lagged <- varma(B = matrix(c(0, 1, 0, 0), 2), Sig = diag(c(1, 0.01)))
  s <- spec_density(lagged, c(0.05, 0.2, 0.45))
  expect_equal(s$phase[, 1], 2 * pi * c(0.05, 0.2, 0.45), tolerance = 1e-14)
  expect_equal(s$coh[, 1], rep(1 / 1.01, 3), tolerance = 1e-14)
})

test_that("the periodogram of simulated data has the model's spectrum, phase and scale", {
  # Raw periodogram ordinates divided by the spectrum are about independent
  # standard exponentials: their mean over N/2 frequencies has standard
  # deviation sqrt(2 / N). A wrong scale (frequency or 2 pi) would be off by
  # a factor.
  m <- spectral_models()$arma21
  for (fs in c(1, 12)) {
    x <- ts(simulate(m, n = 4800, seed = 11), frequency = fs)
    pg <- stats::spec.pgram(x, taper = 0, detrend = FALSE, plot = FALSE)
    ratio <- as.vector(pg$spec) / spec_density(m, pg$freq, frequency = fs)$spec[, 1]
    expect_lt(abs(mean(ratio) - 1), 5 * sqrt(2 / 4800), label = paste("frequency", fs))
  }
  # The phase of series 2 one step after series 1, smoothed over 15
  # frequencies: its standard deviation is about sqrt((1 / coh - 1) / df)
  # = 0.02 (df about 30), so 0.2 rad is ten of them; the wrong sign would be
  # off by up to 2 pi nu.
  lagged <- varma(B = matrix(c(0, 1, 0, 0), 2), Sig = diag(c(1, 0.01)))
  x <- simulate(lagged, n = 2048, seed = 12)
  pg <- stats::spec.pgram(x, spans = 15, taper = 0.1, plot = FALSE)
  s <- spec_density(lagged, pg$freq)
  expect_lt(max(abs(Arg(exp(1i * (pg$phase[, 1] - s$phase[, 1]))))), 0.2)
})

test_that("print, as.data.frame and the messages for bad arguments", {
  m <- spectral_models()$var2
  s <- spec_density(m, n.freq = 11)
  out <- capture.output(print(s))
  expect_match(out[1], "Spectral density of a VARMA(1, 1) model, 2 series, at 11 frequencies from 0 to 0.5",
               fixed = TRUE)
  expect_true(any(grepl("coh Series 1 & Series 2", out, fixed = TRUE)))
  d <- as.data.frame(s)
  expect_named(d, c("freq", "series", "with", "re", "im", "coherence", "phase"))
  expect_identical(nrow(d), 11L * 3L)
  off <- d[d$series == "Series 1" & d$with == "Series 2", ]
  expect_equal(off$re + 1i * off$im, s$matrix[1, 2, ])
  expect_equal(off$coherence, unname(s$coh[, 1]))
  expect_equal(off$phase, unname(s$phase[, 1]))
  expect_equal(d$re[d$series == "Series 2" & d$with == "Series 2"], unname(s$spec[, 2]))
  named <- spec_density(varma(A = 0.5, Sig = matrix(1, dimnames = list("y", "y"))), 0.1)
  expect_identical(colnames(named$spec), "y")
  expect_identical(dimnames(named$matrix)[1:2], list("y", "y"))

  cases <- list(
    list(quote(spec_density(varma(A = 1, Sig = 1))),
         "the model is not stationary: its AR spectral radius is 1 (it must be below 1); see spectral_radii()"),
    list(quote(spec_density(list(A = 1))),
         "'model' must be a model made by varma(), not an object of class \"list\""),
    list(quote(spec_density(m, freq = c(0.1, NA))),
         "'freq' must be a vector of finite numbers (cycles per unit time)"),
    list(quote(spec_density(m, frequency = 0)),
         "'frequency' must be a positive number: the observations per unit time"),
    list(quote(spec_density(m, n.freq = 1)), "'n.freq' must be at least 2"),
    list(quote(spec_density(m, nfreq = 10)), "unknown argument(s) 'nfreq' for spec_density()"),
    list(quote(spec_density()), "'model' is required"),
    list(quote(plot(s, data = ts(matrix(0, 10, 2), frequency = 4))),
         "'data' has frequency 4, but the spectral density was computed for frequency 1: use spec_density(model, frequency = 4)"),
    list(quote(plot(s, data = matrix(rnorm(30), 10))),
         "'data' must have 2 columns, one per series of the model")
  )
  pdf(NULL)
  on.exit(dev.off())
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})

test_that("a user's script draws a model's spectrum over data in a fresh R process", {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(tessaro)",
    "m <- varma(A = matrix(c(0.6, 0.3, 0, 0.5), 2), B = diag(0.3, 2), Sig = diag(2))",
    "x <- ts(simulate(m, n = 240, seed = 1), start = c(2000, 1), frequency = 12)",
    "s <- spec_density(m, frequency = 12)",
    "pdf(NULL)",
    "plot(s, data = x)",
    "plot(spec_density(m), data = as.data.frame(unclass(x)))",
    "cat(format(integrate(function(f) spec_density(m, f, frequency = 12)$spec[, 1],",
    "                     -6, 6, rel.tol = 1e-12)$value, digits = 12), '\\n')",
    "cat(format(acvf(m, 0)[1, 1, 1], digits = 12), '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_null(attr(out, "status"), label = paste(out, collapse = "\n"))
  vals <- as.numeric(tail(out, 2))
  expect_equal(vals[1], vals[2], tolerance = 1e-10)
})
