# VARMA simulation: simulate.varma() and its entry point. Statistical checks
# use fixed seeds and z-scores formed from theoretical standard errors: for
# zero-mean normal u, v with known covariances, mean(u v) has variance
# (s_uu s_vv + s_uv^2) / M over M independent replicates, and |z| < 5 is
# exceeded by chance with probability below 1e-6 per entry.

# Covariance of the stacked x_0..x_{h-1} (time-major) from acvf().
stacked_cov <- function(m, h) {
  G <- plain(acvf(m, lag.max = h - 1))
  r <- m$r
  S <- matrix(0, r * h, r * h)
  for (i in 1:h) for (j in 1:h) {
    k <- abs(i - j)
    S[(i - 1) * r + 1:r, (j - 1) * r + 1:r] <- if (i >= j) G[, , k + 1] else t(G[, , k + 1])
  }
  S
}

# Largest |z| of the second moments of the rows of U (one replicate per
# column, known mean zero) against the covariance Sigma.
max_cov_z <- function(U, Sigma) {
  M <- ncol(U)
  S <- tcrossprod(U) / M
  se <- sqrt((outer(diag(Sigma), diag(Sigma)) + Sigma^2) / M)
  max(abs(S - Sigma) / se)
}

# The replicates' first h values stacked into columns (time-major).
stack_values <- function(x, h) {
  apply(x[seq_len(h), , , drop = FALSE], 3, function(v) as.vector(t(v)))
}

test_that("the first values have the stationary covariance from the start", {
  models <- list(
    AR = varma(A = list(matrix(c(0.5, 0.1, -0.2, 0.3), 2), diag(0.2, 2)),
               Sig = matrix(c(1, 0.4, 0.4, 2), 2)),
    MA = varma(B = list(matrix(c(0.5, 0.2, 0, 0.4), 2), diag(-0.3, 2)),
               Sig = matrix(c(2, -0.5, -0.5, 1), 2)),
    ARMA = testcase("smallARMA2"),
    r1 = varma(A = 0.8, B = 0.5, Sig = 1.5)
  )
  h <- 4
  for (nm in names(models)) {
    m <- models[[nm]]
    x <- simulate(m, nsim = 20000, n = h, seed = 101)
    if (m$r == 1) x <- array(x, c(h, 1, 20000))
    expect_lt(max_cov_z(stack_values(x, h), stacked_cov(m, h)), 5, label = nm)
  }
})

test_that("returned shocks satisfy the recursion and have the start-up law with the values", {
  m <- varma(A = matrix(c(0.5, 0.1, -0.2, 0.3), 2),
             B = list(matrix(c(0.4, 0, 0.1, 0.2), 2), diag(0.3, 2)),
             Sig = matrix(c(1, 0.4, 0.4, 2), 2))
  M <- 20000
  x <- simulate(m, nsim = M, n = 6, shocks = TRUE, seed = 7)
  e <- attr(x, "shocks")
  # x_t = A_1 x_{t-1} + e_t + B_1 e_{t-1} + B_2 e_{t-2} for t >= h = 2
  for (t in 3:6) {
    pred <- m$A[, , 1] %*% x[t - 1, , ] + e[t, , ] + m$B[, , 1] %*% e[t - 1, , ] +
      m$B[, , 2] %*% e[t - 2, , ]
    expect_lt(max(abs(pred - x[t, , ])), 1e-12)
  }
  # joint covariance of (x_0, x_1, e_0, e_1): E[x_i e_j'] = Psi_{i-j} Sig for i >= j
  h <- 2
  P <- plain(psi_weights(m, lag.max = 1))
  CC <- matrix(0, 4, 4)
  CC[1:2, 1:2] <- CC[3:4, 3:4] <- m$Sig
  CC[3:4, 1:2] <- P[, , 2] %*% m$Sig
  J <- rbind(cbind(stacked_cov(m, h), CC), cbind(t(CC), kronecker(diag(h), m$Sig)))
  U <- rbind(stack_values(x, h), stack_values(e, h))
  expect_lt(max_cov_z(U, J), 5)
})

test_that("initial values are continued with the conditional law of a stationary model", {
  m <- varma(A = matrix(c(0.6, 0.2, -0.1, 0.4), 2), B = diag(0.5, 2),
             Sig = matrix(c(1, 0.3, 0.3, 1.5), 2))
  mu <- c(10, -5)
  x0 <- rbind(c(11, -4), c(12.5, -6))  # with its mean
  k0 <- 2; L <- 2; M <- 20000
  x <- simulate(m, nsim = M, n = k0 + L, x0 = x0, mean = mu, seed = 11)
  # Independent computation: partition the stacked covariance of k0 + L times.
  S <- stacked_cov(m, k0 + L)
  a <- 1:(2 * k0); b <- (2 * k0 + 1):(2 * (k0 + L))
  y0 <- as.vector(t(sweep(x0, 2, mu)))
  K <- S[b, a] %*% solve(S[a, a])
  cmean <- as.vector(K %*% y0) + rep(mu, L)
  ccov <- S[b, b] - K %*% S[a, b]
  Y <- apply(x[k0 + 1:L, , , drop = FALSE], 3, function(v) as.vector(t(v)))
  zmean <- (rowMeans(Y) - cmean) / sqrt(diag(ccov) / M)
  expect_lt(max(abs(zmean)), 5)
  expect_lt(max_cov_z(Y - cmean, ccov), 5)
  # the given values are the first rows of every replicate
  expect_equal(x[1:k0, , 17], x0, tolerance = 1e-13, ignore_attr = TRUE)
})

test_that("a unit root with an MA term reproduces the start-up residuals exactly", {
  cases <- list(
    list(m = varma(A = 1, B = 0.5, Sig = 2), x0 = matrix(c(1, 3, 2, 4), ncol = 1)),
    list(m = varma(A = diag(2), B = list(matrix(c(0.3, 0.1, 0, 0.2), 2), diag(0.2, 2)),
                   Sig = matrix(c(1, 0.5, 0.5, 1), 2)),
         x0 = rbind(c(1, 0), c(2, 1), c(0, 0)))
  )
  for (cs in cases) {
    m <- cs$m
    k0 <- nrow(cs$x0)
    x <- simulate(m, nsim = 5, n = 8, x0 = cs$x0, shocks = TRUE, seed = 5)
    e <- attr(x, "shocks")
    if (m$r == 1) {
      x <- array(x, c(8, 1, 5))
      e <- array(e, c(8, 1, 5))
    }
    # from time q on every shock of the residual is returned (earlier ones
    # also involve pre-sample shocks)
    for (rep in 1:5) for (t in (m$q + 1):8) {
      w <- x[t, , rep] - x[t - 1, , rep]
      ma <- e[t, , rep]
      for (j in seq_len(min(m$q, t - 1))) ma <- ma + m$B[, , j] %*% e[t - j, , rep]
      expect_lt(max(abs(w - ma)), 1e-12)
    }
  }
})

test_that("exogenous inputs enter as distributed lags, per replicate or shared", {
  # x_t = gamma + e_t from a constant input: mean and variance.
  M <- 20000
  x <- simulate(varma(Sig = 2), nsim = M, n = 2, xreg = rep(1, 2), xcoef = 3, seed = 3)
  v <- x[2, 1, ]
  expect_lt(abs(mean(v) - 3) / sqrt(2 / M), 5)
  expect_lt(abs(mean((v - 3)^2) - 2) / sqrt(2 * 4 / M), 5)

  # identity with the inputs of each replicate: A = 0.5, B = 0.3, C_0..C_2, r = 2, nz = 1
  m <- varma(A = diag(0.5, 2), B = diag(0.3, 2), Sig = diag(2))
  n <- 12
  z <- array(rnorm(n * 3), c(n, 1, 3))
  Cz <- list(matrix(c(1, 2), 2), matrix(c(-0.5, 0), 2), matrix(c(0.25, 1), 2))
  x0 <- rbind(c(1, 2), c(0, 1), c(3, 3))
  x <- simulate(m, nsim = 3, n = n, x0 = x0, xreg = z, xcoef = Cz, shocks = TRUE, seed = 9)
  e <- attr(x, "shocks")
  for (rep in 1:3) for (t in 3:n) {
    pred <- 0.5 * x[t - 1, , rep] + e[t, , rep] + 0.3 * e[t - 1, , rep]
    for (k in 1:3) pred <- pred + Cz[[k]] * z[t - k + 1, 1, rep]
    expect_lt(max(abs(pred - x[t, , rep])), 1e-12)
  }
  expect_equal(x[1:3, , 2], x0, ignore_attr = TRUE)
  # one shared path equals the same path given per replicate
  shared <- simulate(m, nsim = 3, n = n, x0 = x0, xreg = z[, , 1], xcoef = Cz, seed = 9)
  per <- simulate(m, nsim = 3, n = n, x0 = x0, xreg = z[, , c(1, 1, 1), drop = FALSE],
                  xcoef = Cz, seed = 9)
  expect_identical(shared, per)
})

test_that("results are reproducible by seed, by generator stream and by set.seed()", {
  m <- testcase("smallARMA1")
  a <- simulate(m, nsim = 2, n = 20, seed = 42)
  expect_identical(simulate(m, nsim = 2, n = 20, seed = 42), a)
  set.seed(42)
  b <- simulate(m, nsim = 2, n = 20)
  expect_identical(unclass(b)[seq_along(b)], unclass(a)[seq_along(a)])
  # a seed leaves R's random-number state as it was
  set.seed(1); before <- .Random.seed
  simulate(m, n = 5, seed = 3)
  expect_identical(.Random.seed, before)

  # with a seed, the seed and the kinds, in one line; set.seed() with it repeats the call
  expect_match(capture.output(print(attr(a, "seed"))), "^<seed 42 for set.seed\\(\\), generator kinds ")
  set.seed(attr(a, "seed"))
  expect_identical(unclass(simulate(m, nsim = 2, n = 20))[seq_along(a)], unclass(a)[seq_along(a)])
  # without a seed, R's state before the call: printed in one line, and
  # restoring it repeats the call
  set.seed(8)
  s1 <- simulate(m, n = 6)
  st <- attr(s1, "seed")
  expect_s3_class(st, "rng_state")
  out <- capture.output(print(s1))
  # the ts header (4 lines), the column names, 6 rows, the attribute's name and one line
  expect_length(out, 4 + 1 + 6 + 2)
  expect_match(out[13], "random-number state before the simulation, 626 integers", fixed = TRUE)
  assign(".Random.seed", unclass(st), envir = globalenv())
  expect_identical(simulate(m, n = 6)[, 1], s1[, 1])

  g1 <- simulate(m, n = 20, rng = glimmet::glimmet_rng(5, stream = 1))
  g2 <- simulate(m, n = 20, rng = glimmet::glimmet_rng(5, stream = 1))
  g3 <- simulate(m, n = 20, rng = glimmet::glimmet_rng(5, stream = 2))
  expect_identical(g1, g2)
  expect_false(isTRUE(all.equal(g1, g3)))
  expect_null(attr(g1, "seed"))
  # a generator is advanced: two calls continue the stream
  g <- glimmet::glimmet_rng(5, stream = 1)
  expect_identical(simulate(m, n = 20, rng = g), g1)
  expect_false(isTRUE(all.equal(simulate(m, n = 20, rng = g), g1)))
})

test_that("shapes, names and the mean follow the documented layout", {
  S <- matrix(c(1, 0.2, 0.2, 1), 2, dimnames = list(c("a", "b"), c("a", "b")))
  m <- varma(A = diag(0.5, 2), Sig = S)
  x <- simulate(m, n = 7, seed = 1)
  expect_identical(dim(x), c(7L, 2L))
  expect_identical(colnames(x), c("a", "b"))
  xs <- simulate(m, nsim = 3, n = 7, seed = 1, shocks = TRUE)
  expect_identical(dim(xs), c(7L, 2L, 3L))
  expect_identical(dim(attr(xs, "shocks")), c(7L, 2L, 3L))
  # a mean path whose last row repeats shifts the series and not the shocks
  path <- rbind(c(1, 2), c(3, 4))
  y <- simulate(m, nsim = 3, n = 7, seed = 1, shocks = TRUE, mean = path)
  shift <- rbind(path, matrix(c(3, 4), 5, 2, byrow = TRUE))
  for (rep in 1:3) expect_equal(unname(y[, , rep] - xs[, , rep]), shift, tolerance = 1e-13)
  expect_identical(attr(y, "shocks"), attr(xs, "shocks"))

  # one set of initial values per replicate, each continued by its own replicate
  x0 <- array(c(1, 2, 3, 4, 5, 6), c(1, 2, 3))
  z <- simulate(m, nsim = 3, n = 4, x0 = x0, seed = 2)
  for (rep in 1:3) expect_equal(unname(z[1, , rep]), x0[1, , rep])
  # one series: a plain vector of means is a path whose last value repeats
  w0 <- simulate(varma(A = 0.5, Sig = 1), n = 5, seed = 4)
  w1 <- simulate(varma(A = 0.5, Sig = 1), n = 5, seed = 4, mean = c(1, 2, 3))
  expect_equal(as.vector(w1 - w0), c(1, 2, 3, 3, 3), tolerance = 1e-13)
})

test_that("bad arguments are refused with messages that name them", {
  m <- varma(A = diag(0.5, 2), B = diag(0.2, 2), Sig = diag(2))
  cases <- list(
    list(quote(simulate(m)), "'n' is required"),
    list(quote(simulate(m, 10)), "(the second argument is 'nsim', the number of replicates)"),
    list(quote(simulate(m, n = 0)), "'n' must be a whole number of at least 1"),
    # fewer values than the orders: the stationary start draws max(p, q) together
    list(quote(simulate(varma(A = array(c(0.5, 0.2), c(1, 1, 2)), B = array(0.3, c(1, 1, 3)),
                              Sig = 1), n = 2)),
         "'n' must be at least 3 for this model"),
    list(quote(simulate(m, n = 5, nsim = 1.5)), "'nsim' must be a whole number"),
    list(quote(simulate(m, n = 5, shocks = NA)), "'shocks' must be TRUE or FALSE"),
    list(quote(simulate(m, n = 5, rng = 1)), "'rng' must come from glimmet_rng()"),
    list(quote(simulate(m, n = 5, seed = 1, rng = glimmet::glimmet_rng(1))), "either 'seed' or 'rng'"),
    list(quote(simulate(m, n = 5, mean = 1:3)), "'mean' must have length 2"),
    list(quote(simulate(m, n = 2, mean = matrix(0, 3, 2))), "'mean' has 3 rows"),
    list(quote(simulate(m, n = 5, x0 = matrix(0, 1, 3))), "'x0' must be a k0 x 2 matrix"),
    list(quote(simulate(m, n = 5, x0 = matrix(0, 0, 2))), "'x0' must have at least 1 rows"),
    list(quote(simulate(m, n = 2, x0 = matrix(0, 3, 2))), "'x0' has 3 rows"),
    list(quote(simulate(m, n = 5, nsim = 3, x0 = array(0, c(1, 2, 2)))), "nsim = 3 sets"),
    list(quote(simulate(m, n = 5, xreg = 1:5)), "give 'xreg' and 'xcoef' together"),
    list(quote(simulate(m, n = 5, xreg = 1:4, xcoef = matrix(1, 2, 1), x0 = diag(2))),
         "'xreg' must be an n x nz matrix"),
    list(quote(simulate(m, n = 5, xreg = 1:5, xcoef = matrix(1, 3, 1), x0 = diag(2))),
         "'xcoef' must be an 2 x nz x s array"),
    list(quote(simulate(m, n = 5, xreg = 1:5, xcoef = matrix(1, 2, 1))),
         "give 'x0' with at least 1 rows"),
    list(quote(simulate(varma(A = 1, Sig = 1), n = 5)), "the model is not stationary"),
    list(quote(simulate(varma(Sig = matrix(1, 2, 2)), n = 5, x0 = diag(2))),
         "cannot continue 'x0': under this model the given values have a singular joint law"),
    list(quote(simulate(varma(A = diag(2), B = diag(2), Sig = matrix(1, 2, 2)), n = 5,
                        x0 = diag(2))),
         "cannot continue 'x0' with this nonstationary model: its start-up shocks are drawn")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("the entry point refuses malformed arguments before it draws", {
  sim <- function(A = NULL, B = NULL, Cz = NULL, Sig = diag(2), mu = NULL, X0 = NULL, Z = NULL,
                  n = 5L, M = 2L, shocks = FALSE, rng = NULL)
    .Call(tessaro:::tessaro_sim_R, A, B, Cz, Sig, mu, X0, Z, n, M, shocks, rng)
  bad <- list(
    list(Sig = c(1, 0, 0, 1)), list(Sig = matrix(1L, 2, 2)), list(A = matrix(0.5, 2, 2)),
    list(A = array(0.5, c(2, 3, 1))), list(mu = c(1, 2)), list(mu = matrix(0, 3, 1)),
    list(X0 = matrix(0, 3, 2)), list(X0 = array(0, c(2, 2, 2, 1))), list(X0 = "a"),
    list(Cz = matrix(1, 2, 1)), list(Cz = array(1, c(2, 1, 1)), Z = matrix(1, 1, 4)),
    list(Cz = array(1, c(2, 1, 1)), Z = matrix(1, 2, 5)), list(Cz = array(1, c(2, 1, 1)), Z = 1:5),
    list(n = NA_integer_), list(n = -1L), list(M = 0L), list(n = "x"),
    list(Cz = array(1, c(2, 1, 1)), Z = NULL)
  )
  for (args in bad) expect_error(do.call(sim, args), "invalid argument", fixed = TRUE)
  expect_error(sim(rng = list()), "could not obtain a Glimmet random number generator", fixed = TRUE)
  expect_error(sim(n = 2e9L, M = 3e6L), "problem size too large", fixed = TRUE)
  # NA as the shock flag counts as a request
  out <- sim(shocks = NA)
  expect_identical(names(out), c("X", "E"))
  expect_identical(dim(out$X), c(2L, 5L, 2L))
  expect_identical(out$X, out$E)
})

test_that("the result with time down the rows is the transposed result, bit for bit", {
  # simulate() asks the entry point for n x r x nsim directly; every path of
  # the simulation must give the same numbers as the r x n x nsim result.
  coef <- function(r, k, s) if (k == 0) NULL else
    array(0.2 / (k * r) * sin(s * seq_len(r * r * k)), c(r, r, k))
  unit <- array(c(1, 0.1, 0, 1), c(2, 2, 1))
  cases <- list(
    list(what = "white noise", r = 3, p = 0, q = 0, n = 40, M = 5),
    list(what = "white noise, several chunks", r = 2, p = 0, q = 0, n = 9000, M = 3),
    list(what = "ARMA(1,1) one replicate, several chunks", r = 3, p = 1, q = 1, n = 25000, M = 1),
    list(what = "ARMA(2,1) many replicates, several chunks", r = 2, p = 2, q = 1, n = 100, M = 450),
    list(what = "ARMA(3,2) r = 4 (orders read at run time)", r = 4, p = 3, q = 2, n = 60, M = 6),
    list(what = "general kernel r = 5", r = 5, p = 2, q = 1, n = 50, M = 2),
    list(what = "kernel for any r, r = 9, many replicates", r = 9, p = 1, q = 2, n = 30, M = 10),
    list(what = "kernel for any r, r = 13, orders 4", r = 13, p = 4, q = 4, n = 30, M = 3),
    list(what = "means per time", r = 2, p = 1, q = 1, n = 30, M = 3,
         mu = matrix(1:8 / 2, 2)),
    list(what = "initial values, exact conditioning", r = 3, p = 1, q = 2, n = 40, M = 4,
         X0 = array(sin(1:36), c(3, 3, 4)), mu = matrix(c(1, 2, 3), 3)),
    list(what = "unit root with MA, initial values", r = 2, p = 1, q = 1, n = 30, M = 3,
         A = unit, X0 = matrix(c(1, 2, 0.5, 1), 2)),
    list(what = "initial values cover the series", r = 2, p = 1, q = 0, n = 3, M = 2,
         X0 = matrix(1:6 / 2, 2)),
    list(what = "exogenous inputs", r = 2, p = 1, q = 1, n = 20, M = 3,
         Cz = array(c(1, 2, -0.5, 0), c(2, 1, 2)), Z = matrix(sin(1:20), 1), X0 = matrix(0, 2, 1)),
    list(what = "one series", r = 1, p = 1, q = 1, n = 50, M = 4)
  )
  for (c in cases) {
    A <- if (is.null(c$A)) coef(c$r, c$p, 1.3) else c$A
    B <- coef(c$r, c$q, 0.7)
    Sig <- diag(c$r) + 0.3 * (c$r > 1)
    run <- function(entry, shocks) .Call(entry, A, B, c$Cz, Sig, c$mu, c$X0, c$Z,
                                         as.integer(c$n), as.integer(c$M), shocks,
                                         glimmet::glimmet_rng(11))
    for (shocks in c(FALSE, TRUE)) {
      plain <- run(tessaro:::tessaro_sim_R, shocks)
      rows <- run(tessaro:::tessaro_sim_rows_R, shocks)
      if (shocks) {
        expect_identical(rows$E, plain$E, label = c$what)
        plain <- plain$X
        rows <- rows$X
      }
      expect_identical(rows, aperm(plain, c(2L, 1L, 3L)), label = c$what)
    }
  }
})

test_that("the processor's vector kernels and the kernels for any processor give the same numbers", {
  # TESSARO_KERNEL=base makes a fresh R process use the recursion kernels
  # written for any processor, TESSARO_KERNEL=avx2 the AVX2 ones without the
  # AVX-512 kernel for r > 4; this process uses the widest the processor
  # has. All must agree bit for bit: same seed, same series on every
  # machine. Cases cover r = 1..4 (the kernels' sizes), r = 5, 9, 14 and 17
  # (the kernel for any r: vectors of 4 and 8 with a partial last one), 40
  # (one block of ten vectors of 4) and 45 (blocks), orders on both sides of
  # the unrolled ones, one and many replicates (the loop orders, replicates
  # in pairs and an odd one left), initial values and returned shocks.
  cases_code <- quote({
    coef <- function(r, k, s) lapply(seq_len(k), function(i)
      matrix(0.2 / (k * r) * sin(s * seq_len(r * r) + i), r))
    all_orders <- list(c(1, 1), c(2, 2), c(0, 2), c(3, 1), c(1, 0), c(2, 3), c(4, 4), c(5, 0))
    cases <- list()
    for (r in c(1:5, 9, 14, 17, 40, 45))
      for (pq in if (r < 40) all_orders else all_orders[c(1, 6, 7)])
      for (M in c(1, 3, 20)) {
        m <- varma(A = coef(r, pq[1], 1.3), B = coef(r, pq[2], 0.7),
                   Sig = diag(r) + 0.3 * (r > 1))
        cases[[length(cases) + 1]] <- simulate(m, nsim = M, n = 57, seed = r * 100 + M)
      }
    m <- varma(A = coef(3, 1, 1.1), B = coef(3, 1, 0.9), Sig = diag(3) + 0.2)
    cases$x0 <- simulate(m, nsim = 5, n = 40, x0 = matrix(1:6 / 3, 2), shocks = TRUE, seed = 7)
    m <- varma(A = coef(9, 2, 1.1), B = coef(9, 1, 0.9), Sig = diag(9) + 0.2)
    cases$x0_9 <- simulate(m, nsim = 7, n = 40, x0 = matrix(1:27 / 9, 3), shocks = TRUE, seed = 8)
    cases
  })
  libs <- paste(deparse(.libPaths()), collapse = " ")
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(%s)", libs), "suppressPackageStartupMessages(library(tessaro))",
               paste(deparse(call("<-", quote(cases), cases_code)), collapse = "\n"),
               "saveRDS(cases, commandArgs(TRUE)[1])"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  here <- eval(cases_code)
  for (kernel in c("base", "avx2")) {
    out <- tempfile(fileext = ".rds")
    status <- system2(rscript, c("--vanilla", shQuote(script), shQuote(out)),
                      env = paste0("TESSARO_KERNEL=", kernel), stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L, label = kernel)
    expect_identical(readRDS(out), here, label = kernel)
  }
})

test_that("large results released by R do not pile up in memory", {
  # Results of 2 MiB or more live outside R's heap, which R's collector does
  # not count; a loop that drops such results must still stay near its
  # working size (here 60 results of 24 MB from each package: 2.9 GB if
  # nothing were collected).
  libs <- paste(deparse(.libPaths()), collapse = " ")
  code <- sprintf('
    .libPaths(%s)
    suppressPackageStartupMessages(library(tessaro))
    rng <- glimmet::glimmet_rng(1)
    m <- varma(A = diag(0.5, 3), Sig = diag(3))
    for (i in 1:60) {
      x <- simulate(m, nsim = 1000, n = 1000, rng = rng)
      y <- glimmet::gl_rnorm(3e6, rng = rng)
    }
    hwm <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    cat(as.numeric(gsub("[^0-9]", "", hwm)) / 1024, "\\n")', libs)
  skip_if_not(file.exists("/proc/self/status"))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 stdout = TRUE, stderr = FALSE)
  peak_mb <- as.numeric(tail(out, 1))
  expect_lt(peak_mb, 1000)
})

test_that("white noise is glimmet's normal draws in order, over many chunks of one stream", {
  # The library draws white noise chunk by chunk (so that a long call can be
  # interrupted between chunks); the draws must be those of one call of
  # glimmet's own multivariate normal sampler with the same generator state.
  for (r in c(1, 3)) {
    Sig <- diag(r) + 0.4 * (r > 1)
    n <- 30000
    M <- 3
    oracle <- t(glimmet::gl_rmvnorm(n * M, sigma = Sig, rng = glimmet::glimmet_rng(8)))
    plain <- .Call(tessaro:::tessaro_sim_R, NULL, NULL, NULL, Sig, NULL, NULL, NULL,
                   as.integer(n), as.integer(M), FALSE, glimmet::glimmet_rng(8))
    expect_identical(as.vector(plain), as.vector(oracle), label = paste("r =", r))
    x <- simulate(varma(Sig = Sig), n = n, nsim = M, rng = glimmet::glimmet_rng(8))
    expect_identical(as.vector(aperm(unclass(x), c(2L, 1L, 3L))), as.vector(oracle),
                     label = paste("simulate(), r =", r))
  }
})

test_that("the recursion's shocks are glimmet's multivariate normal draws, for any r", {
  # For r <= 4 and for larger r the kernels turn glimmet's standard normals
  # into shocks with the factor of Sig themselves; the shocks must be those of
  # glimmet's own sampler with the same generator state, in the recursion's
  # order (time by time, the replicates of one time together). A unit root
  # continued from one given time draws no start-up shocks, so the
  # recursion's draws are the first.
  for (r in c(1, 3, 5, 8, 13, 40)) {
    Sig <- 0.4^abs(outer(seq_len(r), seq_len(r), "-")) + diag(r)
    n <- 30
    M <- 3
    out <- .Call(tessaro:::tessaro_sim_R, array(diag(r), c(r, r, 1)), NULL, NULL, Sig, NULL,
                 matrix(0.5, r, 1), NULL, as.integer(n), as.integer(M), TRUE,
                 glimmet::glimmet_rng(5))
    draws <- glimmet::gl_rmvnorm((n - 1) * M, sigma = Sig, rng = glimmet::glimmet_rng(5))
    oracle <- aperm(array(t(draws), c(r, M, n - 1)), c(1L, 3L, 2L))
    expect_identical(out$E[, -1, , drop = FALSE], oracle, label = paste("r =", r))
    # the unit root adds each shock to the last value
    expect_equal(out$X[, -1, , drop = FALSE] - out$X[, -n, , drop = FALSE], oracle,
                 tolerance = 1e-12, label = paste("increments, r =", r))
  }
})
