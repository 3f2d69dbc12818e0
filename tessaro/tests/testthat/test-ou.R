# Ornstein-Uhlenbeck models: the entry points and their argument checks, the
# R functions, lag covariances against an eigen-decomposition, and the moments
# and reproducibility of simulated paths at irregular times.

# exp(-A h) Sigma (h >= 0) or Sigma exp(-A' |h|) (h < 0) from the eigen
# decomposition of a diagonalizable A.
ou_lag_cov <- function(A, Sigma, h) {
  e <- eigen(A)
  P <- Re(e$vectors %*% diag(exp(-e$values * abs(h)), nrow(A)) %*% solve(e$vectors))
  if (h >= 0) P %*% Sigma else Sigma %*% t(P)
}

# A full drift (eigenvalues 0.8 and 2.2, not symmetric) and its stationary
# covariance for the driving covariance Q, from the vectorised Lyapunov equation.
drift_model <- function() {
  A <- matrix(c(1.0, 0.6, 0.4, 2.0), 2)
  Q <- matrix(c(1, 0.4, 0.4, 2), 2)
  S <- matrix(solve(diag(2) %x% A + A %x% diag(2), as.vector(Q)), 2)
  S <- (S + t(S)) / 2
  list(A = A, S = S, mu = c(5, -1))
}

test_that("entry points refuse arguments of the wrong type or shape", {
  ep <- function(name) getNativeSymbolInfo(name, "tessaro")
  I2 <- diag(2)
  bad_model <- "invalid OU model dimensions or types"
  cases <- list(
    list(quote(.Call(ep("tessaro_ou_validate_R"), 1:2, I2, c(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), c(1, 2), c(1, 0, 0, 1), c(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), c(1, 2), matrix(1:4 + 0, 2, 2)[, 1, drop = FALSE], c(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), c(1, 2), I2, 0)), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), array(c(1, 2), 2), I2, c(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), array(1, c(2, 2, 1)), I2, c(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), matrix(1, 2, 3), I2, c(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), c(1, 2), array(1, c(2, 2, 1)), c(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), c(1, 2), I2, list(0, 0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), numeric(0), matrix(0, 0, 0), numeric(0))), bad_model),
    list(quote(.Call(ep("tessaro_ou_validate_R"), c(1, 0), I2, c(0, 0))),
         "OU tau must be positive and finite; mu/cov must be finite"),
    list(quote(.Call(ep("tessaro_ou_acvf_R"), c(1, 2), I2, c(0, 0), 1:3)),
         "lags must be a real vector of supported length"),
    list(quote(.Call(ep("tessaro_ou_acvf_R"), c(1, 2), I2, c(0, 0), matrix(1, 1, 1))),
         "lags must be a real vector of supported length"),
    list(quote(.Call(ep("tessaro_ou_acvf_R"), c(1, 2), I2, c(0, 0), c(1, Inf))),
         "lags must be finite"),
    list(quote(.Call(ep("tessaro_ou_specrad_R"), c(1, 2), I2, c(0, 0), c(1, 2))),
         "gap must be a real scalar"),
    list(quote(.Call(ep("tessaro_ou_specrad_R"), c(1, 2), I2, c(0, 0), 1L)),
         "gap must be a real scalar"),
    list(quote(.Call(ep("tessaro_ou_specrad_R"), c(1, 2), I2, c(0, 0), 0)),
         "OU spectral radius requires a valid model and a finite positive gap"),
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), 1:3, 1L, NULL)),
         "invalid OU simulation"),
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), numeric(0), 1L, NULL)),
         "invalid OU simulation"),
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), c(0, 1), 0L, NULL)),
         "invalid OU simulation"),
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), c(0, 1), NULL, NULL)),
         "invalid OU simulation"),
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), c(0, 1), "x", NULL)),
         "invalid OU simulation"),
    # 2^22 times x (2^31 - 1) paths x 2 is beyond what an R array holds
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), as.double(seq_len(2^22)),
                     .Machine$integer.max, NULL)), "problem size too large"),
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), c(0, 1), 1L, "not a generator")),
         "could not obtain a Glimmet generator"),
    # the times are checked before a generator is looked for
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, 2), I2, c(0, 0), c(1, 0), 1L, "not a generator")),
         "t must be finite and strictly increasing with finite gaps"),
    list(quote(.Call(ep("tessaro_ou_sim_R"), c(1, -2), I2, c(0, 0), c(1, 0), 1L, "not a generator")),
         "OU tau must be positive and finite; mu/cov must be finite")
  )
  for (cs in cases) {
    expect_error(suppressWarnings(eval(cs[[1]])), cs[[2]], fixed = TRUE,
                 label = deparse(cs[[1]], width.cutoff = 200L)[1])
  }
  # valid calls: NULL from validation, an n x n x L array of lag covariances
  expect_null(.Call(ep("tessaro_ou_validate_R"), c(1, 2), I2, c(0, 0)))
  expect_identical(dim(.Call(ep("tessaro_ou_acvf_R"), c(1, 2), I2, c(0, 0), c(0, 1, 2))), c(2L, 2L, 3L))
  expect_identical(dim(.Call(ep("tessaro_ou_acvf_R"), c(1, 2), I2, c(0, 0), numeric(0))), c(2L, 2L, 0L))
})

test_that("an argument error inside MB05OD comes back through INFO, not as R's XERBLA error", {
  # A private copy of the library, loaded without registration so that its
  # SLICOT routine can be called directly. N = -1 is MB05OD's argument 2:
  # R's own XERBLA would stop with an R error; the library's returns quietly.
  lib <- system.file("libs", paste0("tessaro", .Platform$dynlib.ext), package = "tessaro")
  skip_if(!nzchar(lib), "library file not found")
  copy <- file.path(tempfile("xerbla"), paste0("tessaro_xerbla", .Platform$dynlib.ext))
  dir.create(dirname(copy))
  file.copy(lib, copy)
  dll <- dyn.load(copy)
  on.exit(dyn.unload(copy), add = TRUE)
  res <- .C("mb05od_", charToRaw("S"), -1L, 9L, 1, 0, 1L, 0L, 0L, 0L, 0, 1L, 0L, info = 0L,
            PACKAGE = "tessaro_xerbla")
  expect_identical(res$info, -2L)
  # the routine works as usual in the same session
  res <- .C("mb05od_", charToRaw("N"), 1L, 9L, 2, -0.5, 1L, 0L, 0L, 0L, 0, 1L, 0L, info = 0L,
            PACKAGE = "tessaro_xerbla")
  expect_identical(res$info, 0L)
  expect_equal(res[[5]], exp(-1), tolerance = 1e-14)
})

test_that("ou() checks the model and names the argument to fix", {
  S <- matrix(c(1, 0.2, 0.2, 1), 2)
  cases <- list(
    list(quote(ou(tau = 1)), "'cov' is required"),
    list(quote(ou(cov = S)), "exactly one of 'tau'"),
    list(quote(ou(tau = c(1, 2), cov = S, drift = diag(2))), "exactly one of 'tau'"),
    list(quote(ou(tau = 1, cov = S)), "'tau' must be a numeric vector of 2"),
    list(quote(ou(tau = c(1, -1), cov = S)), "'tau' must hold positive finite"),
    list(quote(ou(tau = c(1, NA), cov = S)), "'tau' must hold positive finite"),
    list(quote(ou(tau = c(1, 2), cov = matrix(c(1, 0.2, 0.3, 1), 2))), "'cov' must be symmetric"),
    list(quote(ou(tau = c(1, 2), cov = S, mu = 1)), "'mu' must be a finite numeric vector of length 2"),
    list(quote(ou(drift = diag(3), cov = S)), "'drift' must be 2 x 2"),
    list(quote(ou(tau = c(1, 2), cov = matrix(c(1, 2, 2, 1), 2))), "'cov' must be positive semidefinite"),
    list(quote(ou(tau = c(1, 100), cov = matrix(c(1, 0.9, 0.9, 1), 2))),
         "lower the correlations between components whose 'tau' differ much"),
    list(quote(ou(tau = c(1, 2), cov = matrix(c(0, 0.1, 0.1, 1), 2))), "'cov' must be positive semidefinite"),
    list(quote(ou(drift = matrix(c(1, 0, 5, 1), 2), cov = diag(2))), "this drift"),
    list(quote(ou(drift = matrix(c(-1, 0, 1, 2), 2), cov = diag(2))),
         "'drift' must have eigenvalues with positive real parts"),
    list(quote(ou(drift = matrix(c(1, 0.5, 0, 1), 2), cov = matrix(c(1, 2, 2, 1), 2))),
         "'cov' must be positive semidefinite")
  )
  for (cs in cases)
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, label = deparse(cs[[1]])[1])

  m <- ou(tau = c(a = 1, b = 4), cov = S, mu = c(1, 2))
  expect_s3_class(m, "ou")
  expect_identical(m$series, c("a", "b"))
  expect_output(print(m), "Ornstein-Uhlenbeck model of dimension 2 \\(persistence times\\)")
  d <- drift_model()
  expect_output(print(ou(drift = d$A, cov = d$S)), "full drift")
})

test_that("acvf() and spectral_radii() of both forms", {
  d <- drift_model()
  m <- ou(drift = d$A, cov = d$S, mu = d$mu)
  lags <- c(0, 0.001, 0.7, -0.7, 3, 40)
  G <- acvf(m, lags)
  expect_s3_class(G, "lag_array")
  expect_identical(dim(G), c(2L, 2L, length(lags)))
  expect_identical(dimnames(G)[[3]], format(lags, trim = TRUE))
  expect_identical(attr(G, "lags"), lags)
  for (k in seq_along(lags))
    expect_equal(unclass(G)[, , k], ou_lag_cov(d$A, d$S, lags[k]), tolerance = 1e-12,
                 ignore_attr = TRUE, label = paste("lag", lags[k]))
  expect_identical(unclass(G)[, , 1], unname(d$S))
  expect_identical(as.data.frame(G)$lag, rep(lags, each = 4))

  t1 <- ou(tau = 2, cov = 3)
  expect_identical(as.vector(acvf(t1, c(1, -1, 0))), c(3 * exp(-0.5), 3 * exp(-0.5), 3))
  expect_identical(spectral_radii(ou(tau = c(1, 4), cov = diag(2)), gap = 2), c("2" = exp(-0.5)))
  expect_equal(unname(spectral_radii(m, gap = c(1, 5))), exp(-0.8 * c(1, 5)), tolerance = 1e-12)
  # an exactly diagonal drift is its persistence times
  expect_identical(acvf(ou(drift = diag(c(2, 4)), cov = diag(2)), c(0.3, -1)),
                   acvf(ou(tau = c(0.5, 0.25), cov = diag(2)), c(0.3, -1)))

  expect_error(acvf(m, c(1, NA)), "'lags' must be a vector of finite numbers")
  expect_error(acvf(m), "'lags' is required")
  expect_error(spectral_radii(m, gap = 0), "'gap' must hold positive finite numbers")
  expect_error(acvf(list(), 1), "made by varma(), ou() or slepian()", fixed = TRUE)
})

test_that("simulated paths at irregular times have the stationary moments", {
  # With mu known, a sample mean has standard error sqrt(S_aa / m), a sample
  # cross moment mean((x_a - mu_a)(y_b - mu_b)) has sqrt((S_aa S_bb + C_ab^2) / m).
  d <- drift_model()
  models <- list(drift = list(m = ou(drift = d$A, cov = d$S, mu = d$mu),
                              C = function(h) ou_lag_cov(d$A, d$S, h)),
                 tau = list(m = ou(tau = c(0.3, 4), cov = d$S, mu = d$mu),
                            C = function(h) diag(exp(-h / c(0.3, 4))) %*% d$S))
  times <- c(0, 1e-6, 0.01, 0.0100001, 0.5, 2.5, 3, 40)
  pairs <- rbind(c(1, 1), c(2, 1), c(3, 2), c(4, 3), c(5, 4), c(6, 5), c(7, 6), c(8, 7), c(6, 1))
  nsim <- 4000L
  for (name in names(models)) {
    m <- models[[name]]$m
    x <- simulate(m, nsim = nsim, times = times, seed = 99)
    expect_identical(dim(x), c(length(times), 2L, nsim))
    S <- m$cov
    for (i in seq_along(times)) {
      z <- (rowMeans(x[i, , ]) - m$mu) / sqrt(diag(S) / nsim)
      expect_lt(max(abs(z)), 5, label = sprintf("%s: mean z at time %d", name, i))
    }
    for (k in seq_len(nrow(pairs))) {
      i <- pairs[k, 1]; j <- pairs[k, 2]
      C <- models[[name]]$C(times[i] - times[j])
      xi <- x[i, , ] - m$mu
      xj <- x[j, , ] - m$mu
      est <- xi %*% t(xj) / nsim
      se <- sqrt((outer(diag(S), diag(S)) + C^2) / nsim)
      expect_lt(max(abs((est - C) / se)), 5,
                label = sprintf("%s: covariance z for times %d, %d", name, i, j))
    }
  }
})

test_that("tau-form paths follow the exact recursion on the generator's normals in draw order", {
  # The normals come time index by time index, path by path, coordinate by
  # coordinate; drawn here from a copy of the generator, the recursion
  # x_i = mu + phi (x_{i-1} - mu) + sd * (L z_i), L L' = V(gap) on the
  # correlation scale, gives the paths up to rounding. 2601 times cross the
  # blocks in which the simulation draws its numbers, a longer gap breaks the
  # run of equal gaps, and path counts leave paths outside the groups of two
  # (one path is stepped on its own).
  S5 <- 0.5 * diag(5) + 0.5 * outer(1:5, 1:5, function(i, j) 0.7^abs(i - j)) * sqrt(outer(1:5, 1:5))
  cases <- list(
    list(tau = 3, nsim = 2L),
    list(tau = c(0.5, 2, 7), nsim = 5L),
    list(tau = c(0.5, 2, 7), nsim = 1L),
    list(tau = c(0.2, 1, 3, 9, 30), nsim = 3L))
  times <- c(0:2499, 2500.5 + 0:100)
  nt <- length(times)
  for (case in cases) {
    n <- length(case$tau)
    S <- S5[seq_len(n), seq_len(n), drop = FALSE]
    mu <- seq(-1, 1, length.out = n)
    m <- ou(tau = case$tau, cov = S, mu = mu)
    x <- simulate(m, nsim = case$nsim, times = times, rng = glimmet::glimmet_rng(21))
    z <- array(glimmet::gl_rnorm(nt * case$nsim * n, rng = glimmet::glimmet_rng(21)),
               c(n, case$nsim, nt))
    sd <- sqrt(diag(S))
    R <- cov2cor(S)
    ref <- array(0, c(nt, n, case$nsim))
    prev <- (t(chol(R)) %*% z[, , 1]) * sd + mu
    ref[1, , ] <- prev
    for (i in 2:nt) {
      g <- times[i] - times[i - 1]
      V <- -expm1(outer(-g / case$tau, g / case$tau, "-")) * R
      prev <- (t(chol(V)) %*% z[, , i]) * sd + ((prev - mu) * exp(-g / case$tau) + mu)
      ref[i, , ] <- prev
    }
    expect_identical(dim(x), if (case$nsim == 1L) c(nt, n) else c(nt, n, case$nsim))
    expect_equal(as.vector(x), as.vector(ref), tolerance = 1e-12, info = paste("n =", n))
  }
})

test_that("simulate() gives the entry point's paths, time down the rows, to the last bit", {
  # Both forms, one path and several, a dimension with its own kernel and one
  # above them; the times repeat gaps (consecutively and after others).
  d <- drift_model()
  S12 <- 0.5 * diag(12) + 0.5 * outer(1:12, 1:12, function(i, j) 0.6^abs(i - j))
  models <- list(ou(tau = 2, cov = 3, mu = 1),
                 ou(tau = c(0.3, 4), cov = d$S, mu = d$mu),
                 ou(drift = d$A, cov = d$S, mu = d$mu),
                 ou(tau = seq(0.2, 3, length.out = 12), cov = S12))
  times <- c(0, 0.25, 0.5, 0.75, 2, 2.25, 2.5, 7, 7.1, 7.35)
  for (m in models)
    for (nsim in c(1L, 3L)) {
      x <- simulate(m, nsim = nsim, times = times, rng = glimmet::glimmet_rng(8))
      y <- .Call(tessaro_ou_sim_R, ou_first(m), unname(m$cov), m$mu, times, nsim,
                 glimmet::glimmet_rng(8))
      y <- aperm(y, c(2L, 1L, 3L))
      if (nsim == 1L) dim(y) <- dim(y)[1:2]
      expect_identical(as.vector(x), as.vector(y))
      expect_identical(dim(x), dim(y))
    }
})

test_that("simulate() shapes, attributes and reproducibility", {
  m <- ou(tau = c(x = 1, y = 3), cov = matrix(c(1, 0.3, 0.3, 2), 2))
  times <- c(0.5, 0.7, 2, 2.1)
  a <- simulate(m, times = times, seed = 5)
  expect_identical(dim(a), c(4L, 2L))
  expect_identical(colnames(a), c("x", "y"))
  expect_identical(attr(a, "times"), times)
  expect_equal(as.vector(attr(a, "seed")), 5)

  # the seed sets R's state for the call only; set.seed() controls rng = NULL
  set.seed(1)
  before <- .Random.seed
  expect_identical(simulate(m, times = times, seed = 5), a)
  expect_identical(.Random.seed, before)
  set.seed(77)
  b <- simulate(m, nsim = 3, times = times)
  set.seed(77)
  expect_identical(simulate(m, nsim = 3, times = times), b)
  expect_identical(dim(b), c(4L, 2L, 3L))
  expect_false(identical(b[, , 1], b[, , 2]))

  # a glimmet generator is used and advanced; two with one seed agree
  g1 <- glimmet::glimmet_rng(3)
  g2 <- glimmet::glimmet_rng(3)
  r1 <- simulate(m, times = times, rng = g1)
  expect_identical(simulate(m, times = times, rng = g2), r1)
  expect_false(identical(simulate(m, times = times, rng = g1), r1))
  expect_null(attr(r1, "seed"))

  # the generator's own failure reaches the user: R's state cannot seed it
  set.seed(1)
  saved <- .Random.seed
  assign(".Random.seed", c(10403L, 1:3), envir = globalenv())
  expect_error(simulate(m, times = times), "could not take a seed from R's random numbers")
  assign(".Random.seed", saved, envir = globalenv())

  expect_error(simulate(m, times = times, seed = 1, rng = g1), "either 'seed' or 'rng'")
  expect_error(simulate(m, times = c(0, 1, 1)), "'times' must be strictly increasing")
  expect_error(simulate(m, times = c(0, NA)), "'times' must be a vector of finite numbers")
  expect_error(simulate(m), "'times' is required")
  expect_error(simulate(m, nsim = 0, times = 1), "'nsim' must be a positive whole number")
  expect_error(simulate(m, times = 1, rng = 3), "'rng' must come from glimmet_rng()")
})
