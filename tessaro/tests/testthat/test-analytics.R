# Psi weights, impulse responses, theoretical and sample autocovariances,
# correlations and the innovation covariance: the R functions and their entry
# points.

# Gamma_k = sum_i Psi_{i+k} Sig Psi_i' truncated after `terms` weights, with
# the psi weights from the recursion written out here.
truncated_acvf <- function(A, B, Sig, lag.max, terms) {
  r <- nrow(Sig)
  p <- if (is.null(A)) 0 else dim(A)[3]
  q <- if (is.null(B)) 0 else dim(B)[3]
  psi <- vector("list", terms + lag.max + 1)
  for (i in seq_along(psi)) {
    P <- if (i == 1) diag(r) else if (i - 1 <= q) B[, , i - 1] else matrix(0, r, r)
    for (j in seq_len(min(i - 1, p))) P <- P + A[, , j] %*% psi[[i - j]]
    psi[[i]] <- P
  }
  out <- array(0, c(r, r, lag.max + 1))
  for (k in 0:lag.max)
    for (i in 0:terms) out[, , k + 1] <- out[, , k + 1] + psi[[i + k + 1]] %*% Sig %*% t(psi[[i + 1]])
  out
}

test_that("acvf gives the exact autocovariances of small models", {
  cases <- list(
    list(m = varma(A = 0.5, Sig = 1), S = c(4 / 3, 2 / 3, 1 / 3, 1 / 6)),
    list(m = varma(A = 0.5, B = 0.4, Sig = 1), S = c(2.08, 1.44, 0.72)),
    list(m = varma(B = 0.4, Sig = 1), S = c(1.16, 0.4, 0, 0)),
    list(m = varma(Sig = 2), S = c(2, 0))
  )
  for (cs in cases) {
    S <- acvf(cs$m, lag.max = length(cs$S) - 1)
    expect_identical(dim(S), c(1L, 1L, length(cs$S)))
    expect_equal(as.vector(S), cs$S, tolerance = 1e-13)
  }
  expect_identical(dim(acvf(varma(A = list(0.5, 0.2), Sig = 1), 0)), c(1L, 1L, 1L))
})

test_that("acvf matches truncated moving-average sums on both solver routes", {
  # r = 3, p = 2, q = 1 takes the Yule-Walker system; r = 16, p = 1, q = 0 the
  # Lyapunov equation (solved by SLICOT inside R: a LAPACK argument error there
  # would surface as an R error from R's own XERBLA).
  set.seed(7)
  A3 <- array(c(0.5, 0.1, 0, -0.2, 0.3, 0.1, 0, 0.1, 0.2, 0.1, 0, 0, 0, 0.1, 0, 0, 0, -0.1), c(3, 3, 2))
  B3 <- array(c(0.3, 0, 0.1, 0, 0.2, 0, 0.1, 0, 0.4), c(3, 3, 1))
  Sig3 <- crossprod(matrix(rnorm(9), 3)) + diag(3)
  r <- 16
  A16 <- 0.5 * diag(r) + 0.01 * (row(diag(r)) != col(diag(r)))  # radius 0.65
  Sig16 <- 0.5 * diag(r) + 0.5
  models <- list(varma(A = A3, B = B3, Sig = Sig3), varma(A = A16, Sig = Sig16))
  for (m in models) {
    S <- acvf(m, lag.max = 5)
    expect_identical(dim(S), c(m$r, m$r, 6L))
    expect_equal(plain(S), truncated_acvf(m$A, m$B, m$Sig, 5, terms = 200), tolerance = 1e-10)
  }
})

test_that("psi weights and impulse responses", {
  # univariate ARMA(2, 1) against stats::ARMAtoMA
  m <- varma(A = list(0.5, -0.3), B = 0.4, Sig = 4)
  expect_equal(as.vector(psi_weights(m, 8)), c(1, ARMAtoMA(c(0.5, -0.3), 0.4, 8)), tolerance = 1e-14)
  expect_equal(as.vector(irf(m, 8)), 2 * c(1, ARMAtoMA(c(0.5, -0.3), 0.4, 8)), tolerance = 1e-14)
  expect_equal(as.vector(psi_weights(varma(Sig = 1), 2)), c(1, 0, 0))

  Sig <- matrix(c(4, 2, 2, 3), 2)
  A <- matrix(c(0.5, 0.2, -0.1, 0.4), 2)
  m2 <- varma(A = A, Sig = Sig)
  L <- t(chol(Sig))
  ir <- irf(m2, 3)
  expect_equal(ir[, , 1], L, tolerance = 1e-15)
  expect_equal(ir[, , 4], A %*% A %*% A %*% L, tolerance = 1e-14)
  expect_equal(psi_weights(m2, 3)[, , 3], A %*% A, tolerance = 1e-15)
  # a singular Sig gives a non-triangular factor with F F' = Sig
  F0 <- irf(varma(Sig = matrix(1, 2, 2)), 0)[, , 1]
  expect_equal(tcrossprod(F0), matrix(1, 2, 2), tolerance = 1e-15)
})

test_that("innovation_cov inverts the marginal covariance", {
  expect_equal(innovation_cov(varma(A = 0.5, Sig = 1), 400 / 3), matrix(100), tolerance = 1e-13)
  expect_equal(innovation_cov(varma(B = 0.4, Sig = 1), 1.16), matrix(1), tolerance = 1e-13)
  m <- varma(A = array(c(0.5, 0.1, 0, 0.3, 0.1, 0, 0.05, 0.1), c(2, 2, 2)),
             B = matrix(c(0.2, 0, 0.1, 0.3), 2), Sig = matrix(c(2, 1, 1, 3), 2))
  G0 <- acvf(m, 0)[, , 1]
  dimnames(G0) <- list(c("a", "b"), c("a", "b"))
  Sig <- innovation_cov(m, G0)
  expect_equal(unname(Sig), m$Sig, tolerance = 1e-10)
  expect_identical(dimnames(Sig), dimnames(G0))
  expect_error(innovation_cov(varma(A = 1, Sig = 1), 1), "not stationary: its AR spectral radius is 1 ")
  expect_error(innovation_cov(varma(A = matrix(c(0.9, 0, 0, 0), 2), Sig = diag(2)),
                              matrix(c(1, 0.9, 0.9, 1), 2)), "^matrix is not positive semidefinite$")
  expect_error(innovation_cov(m, diag(3)), "'Gamma0' must be 2 x 2")
  expect_error(innovation_cov(m, matrix(c(1, 0.5, 0, 1), 2)), "'Gamma0' must be symmetric")
})

test_that("sample_acvf agrees with stats::acf", {
  set.seed(11)
  x <- cbind(u = cumsum(rnorm(300)) / 10, v = rnorm(300), w = rnorm(300) + 3)
  for (type in c("covariance", "correlation")) {
    ref <- stats::acf(x, lag.max = 7, type = type, plot = FALSE, demean = TRUE)$acf
    S <- sample_acvf(x, lag.max = 7, type = type)
    expect_equal(plain(S), aperm(ref, c(2, 3, 1)), tolerance = 1e-12)
    expect_identical(dimnames(S), list(colnames(x), colnames(x), as.character(0:7)))
  }
  expect_equal(as.vector(sample_acvf(x[, 2], 4)),
               as.vector(stats::acf(x[, 2], 4, type = "covariance", plot = FALSE)$acf), tolerance = 1e-12)
  expect_equal(as.vector(sample_acvf(1:4, 2)), c(1.25, 0.3125, -0.375))
  expect_equal(as.vector(sample_acvf(c(1, 2, 3, 4), 3, divisor = "n-k")), c(1.25, 1.25 / 3, -0.75, -2.25))
  expect_equal(as.vector(sample_acvf(data.frame(a = 1:4), 1)), c(1.25, 0.3125))
  # a data frame with its dates, as fit_varma() and predict() take it: the
  # date column is the index; other columns that are not numbers are named
  d <- data.frame(date = as.Date("2024-01-01") + 0:299, x)
  expect_identical(sample_acvf(d, 3), sample_acvf(x, 3))
  expect_identical(sample_pacf(d, 2), sample_pacf(x, 2))
  expect_error(sample_acvf(data.frame(d, site = "a"), 3), "columns that are not numeric values ('site')",
               fixed = TRUE)
})

test_that("cov2corr keeps shape and names", {
  S <- matrix(c(4, 2, 2, 9), 2, dimnames = list(c("a", "b"), c("a", "b")))
  R <- cov2corr(S)
  expect_identical(dimnames(R), dimnames(S))
  expect_equal(R, matrix(c(1, 1 / 3, 1 / 3, 1), 2, dimnames = dimnames(S)))
  expect_equal(as.vector(cov2corr(acvf(varma(A = 0.5, Sig = 1), 3))), 0.5^(0:3))
  S3 <- array(c(4, 2, 2, 9, 2, 0, 0, 3), c(2, 2, 2))
  expect_equal(cov2corr(S3)[, , 2], matrix(c(0.5, 0, 0, 1 / 3), 2))
  expect_error(cov2corr(matrix(c(0, 0, 0, 1), 2)), "variances .* must be positive")
  expect_error(cov2corr(matrix(c(NA, 0, 0, 1), 2)), "'S' must be finite")
})

test_that("cov2corr of one series keeps its 1 x 1 slices, whatever the variance", {
  # AR(1) x_t = 0.5 x_{t-1} + e_t: autocorrelations 0.5^k for any innovation
  # variance (variances below, at and above 1, where a dropped slice used to
  # turn into an identity matrix).
  for (v in c(0.01, 1, 4, 1e6)) {
    R <- cov2corr(acvf(varma(A = 0.5, Sig = v), 3))
    expect_identical(dim(R), c(1L, 1L, 4L))
    expect_equal(as.vector(R), 0.5^(0:3), tolerance = 1e-13, label = paste("Sig =", v))
    expect_identical(attr(R, "what"), "autocorrelation")
  }
  expect_identical(cov2corr(matrix(9)), matrix(1))
  expect_equal(as.vector(cov2corr(array(c(4, -2, 1), c(1, 1, 3)))), c(1, -0.5, 0.25))
  expect_error(cov2corr(array(c(-4, 2), c(1, 1, 2))), "variances .* must be positive")
})

test_that("cov2corr of autocovariances at real lags divides by the lag-0 slice", {
  # OU with persistence times tau: Cov(x_i(t + h), x_j(t)) = exp(-h / tau_i) S_ij
  # for h >= 0 and exp(h / tau_j) S_ij for h < 0; the correlation divides by
  # sqrt(S_ii S_jj).
  tau <- c(1, 5)
  S <- matrix(c(4, 0.3, 0.3, 0.25), 2)
  o <- ou(tau = tau, cov = S)
  lags <- seq(-5, 5, by = 0.25)
  R <- cov2corr(acvf(o, lags))
  for (k in seq_along(lags)) {
    h <- lags[k]
    decay <- if (h >= 0) outer(exp(-h / tau), c(1, 1)) else outer(c(1, 1), exp(h / tau))
    expect_equal(unclass(R)[, , k], decay * cov2cor(S), tolerance = 1e-13, ignore_attr = TRUE,
                 label = paste("lag", h))
  }
  expect_identical(diag(unclass(R)[, , lags == 0]), c(1, 1))
  expect_identical(attr(R, "lags"), lags)
  # the lag-0 slice anywhere, lags unsorted; a Slepian triangle 1 - |h|
  sl <- slepian(B = 0, cov = 7)
  lags <- c(0.75, -0.5, 0, 0.25, 1.5)
  expect_equal(as.vector(cov2corr(acvf(sl, lags))), pmax(1 - abs(lags), 0), tolerance = 1e-14)
  # lags given as time differences
  expect_equal(as.vector(cov2corr(acvf(sl, as.difftime(c(12, 0), units = "hours"), units = "days"))),
               c(0.5, 1), tolerance = 1e-14)
  # without lag 0 there is nothing to divide by
  expect_error(cov2corr(acvf(o, c(0.5, 1, 2))),
               "'S' has no slice at lag 0 (its lags run from 0.5 to 2)", fixed = TRUE)
})

test_that("the R functions validate their arguments", {
  m <- varma(A = 0.5, Sig = 1)
  expect_error(acvf(list(A = 0.5)), "made by varma(), ou() or slepian()", fixed = TRUE)
  for (bad in list("3", -1, NA, 1.5, c(1, 2), NULL))
    expect_error(acvf(m, bad), "'lag.max' must be a non-negative whole number")
  expect_error(acvf(m, 2^31), "'lag.max' must be at most 2147483646 for a model of dimension 1")
  expect_error(psi_weights(m, "a"), "'lag.max' must be")
  expect_error(irf(m, -2), "'lag.max' must be")
  expect_error(acvf(varma(A = 1.2, Sig = 1)), "not stationary: its AR spectral radius is 1.2 ")
  expect_error(irf(structure(list(A = NULL, B = NULL, Sig = matrix(c(1, 2, 2, 1), 2)), class = "varma")),
               "^matrix is not positive semidefinite$")
  expect_error(sample_acvf(letters), "numeric matrix or vector")
  expect_error(sample_acvf(array(1, c(2, 2, 2))), "numeric matrix or vector")
  expect_error(sample_acvf(1:4, lag.max = 4), "less than the number of observations")
  expect_error(sample_acvf(c(1, NA, 3, 4), 1), "column 1 of 'x' has missing or non-finite values")
  expect_error(sample_acvf(c(1, Inf, 3, 4), 1), "column 1 of 'x' has missing or non-finite values")
  expect_error(sample_acvf(1:4, type = "partial"), "should be one of")
  expect_error(cov2corr(matrix(1, 2, 3)), "r x r matrix")
  expect_error(cov2corr(array(1, c(2, 2, 0))), "at least one slice")
  expect_error(cov2corr("a"), "r x r matrix")
})

test_that("entry points give R errors, never crashes, for arguments of the wrong type or shape", {
  lag_entries <- list(tessaro:::tessaro_acvf_R, tessaro:::tessaro_psi_R, tessaro:::tessaro_irf_R)
  a1 <- array(0.5, c(1, 1, 1))
  bad <- list(
    list(a1, NULL, matrix(1L), 2L),                  # integer Sig
    list(NULL, NULL, matrix(1, 2, 3), 2L),           # Sig not square
    list(NULL, NULL, NULL, 2L),                      # everything NULL
    list(NULL, NULL, 1, 2L),                         # Sig without dim
    list(NULL, NULL, array(1, c(1, 1, 1)), 2L),      # Sig with three extents
    list(array(0.5, c(2, 2, 1)), NULL, diag(3), 2L), # A with wrong slice size
    list(matrix(0.5), NULL, matrix(1), 2L),          # A with two extents
    list(list(0.5), NULL, matrix(1), 2L),            # A as a list
    list(NULL, array(1L, c(1, 1, 1)), matrix(1), 2L),  # integer B
    list(NULL, NULL, matrix(1), NULL),               # no lag
    list(NULL, NULL, matrix(1), -1L),                # no lags at all
    list(NULL, NULL, matrix(1), -5L)
  )
  for (f in lag_entries) {
    for (args in bad) expect_error(suppressWarnings(do.call(.Call, c(list(f), args))), "invalid argument")
    expect_error(suppressWarnings(.Call(f, NULL, NULL, matrix(1), "a")), "invalid argument")
    expect_error(suppressWarnings(.Call(f, NULL, NULL, matrix(1), as.raw(3))), "invalid argument")
    expect_error(.Call(f, NULL, NULL, matrix(1), .Machine$integer.max), "^problem size too large$")
    expect_error(.Call(f, NULL, NULL, matrix(0, 0, 0), .Machine$integer.max),
                 "^problem size too large$")
    expect_error(.Call(f, NULL, NULL, diag(1000), 3000L), "^problem size too large$")
    expect_identical(dim(.Call(f, NULL, NULL, diag(2), 1L)), c(2L, 2L, 2L))
  }
  expect_error(.Call(tessaro:::tessaro_acvf_R, array(1, c(1, 1, 1)), NULL, matrix(1), 2L),
               "^nonstationary model$")

  ac <- tessaro:::tessaro_autocov_R
  x <- matrix(c(1, 2, 3, 4), 1)
  for (args in list(list(matrix(1:4, 1), 1L, "M"), list(c(1, 2, 3, 4), 1L, "M"),
                    list(array(1, c(1, 4, 1)), 1L, "M"), list(list(1, 2), 1L, "M"),
                    list(x, 1L, NA_character_), list(x, 1L, character(0)), list(x, 1L, 1),
                    list(x, 1L, "x"), list(x, 4L, "M"), list(x, -1L, "M"), list(x, -3L, "M"),
                    list(x, NULL, "M"), list(matrix(numeric(0), 0, 4), 1L, "M"),
                    list(x, .Machine$integer.max, "M")))
    expect_error(do.call(.Call, c(list(ac), args)), "invalid argument")
  expect_equal(as.vector(.Call(ac, x, 2L, c("Cov", "ignored"))), c(1.25, 1.25 / 3, -0.75))

  cc <- tessaro:::tessaro_cov2corr_R
  for (S in list(matrix(1L), matrix(1, 2, 3), array(1, c(2, 2, 2, 2)), array(1, c(2, 3, 1)),
                 array(1, c(2, 2, 0)), 1, list(1), NULL, "a"))
    expect_error(.Call(cc, S), "invalid argument")

  cs <- tessaro:::tessaro_cov2sig_R
  for (args in list(list(NULL, NULL, matrix(1, 2, 3)), list(NULL, NULL, NULL), list(NULL, NULL, 1),
                    list(list(0.5), NULL, matrix(1)), list(array(0.5, c(2, 2, 1)), NULL, matrix(1)),
                    list(NULL, matrix(0.5), matrix(1)), list(NULL, NULL, matrix(1L))))
    expect_error(do.call(.Call, c(list(cs), args)), "invalid argument")
  expect_equal(.Call(cs, array(0.5, c(1, 1, 1)), NULL, matrix(4 / 3)), matrix(1), tolerance = 1e-13)
})
