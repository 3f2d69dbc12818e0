mvn_raw <- function(layout = "T", mean = NULL, cov, d, n, ld = d, factor = NULL, rng) {
  .Call(internal("C_mvn_raw"), layout, mean, cov, d, n, ld, factor, rng)
}

# Covariances covering the factorization paths: positive definite (plain
# Cholesky), singular (pivoted), and singular with a zero-variance first
# coordinate (pivoting must reorder the rows).
sigma_pd <- matrix(c(4, 1.2, -0.8,
                     1.2, 2, 0.5,
                     -0.8, 0.5, 1), 3)
a <- matrix(c(1, 2, 3, 4, 5, 6), 3)
sigma_rank2 <- a %*% t(a)
sigma_pivot <- matrix(c(0, 0, 0,
                        0, 4, 2,
                        0, 2, 1), 3)
covariances <- list(pd = sigma_pd, rank2 = sigma_rank2, pivot = sigma_pivot)

test_that("multivariate draws have the requested mean and covariance", {
  n <- 2e5
  mu <- c(1, -2, 0.5)
  for (name in names(covariances)) {
    s <- covariances[[name]]
    x <- gl_rmvnorm(n, mean = mu, sigma = s, rng = glimmet_rng(404))
    expect_equal(dim(x), c(n, 3))
    expect_true(all(abs(colMeans(x) - mu) <= 5 * sqrt(diag(s) / n)), info = name)
    # Var of a sample covariance of normals: (s_ii s_jj + s_ij^2) / n
    se <- sqrt((outer(diag(s), diag(s)) + s^2) / n)
    expect_true(all(abs(cov(x) - s) <= 5 * se + 1e-12), info = name)
  }
})

test_that("singular covariances hold their linear relations exactly", {
  rng <- glimmet_rng(505)
  x <- gl_rmvnorm(1000, sigma = matrix(1, 2, 2), rng = rng)
  expect_identical(x[, 1], x[, 2])
  expect_gt(sd(x[, 1]), 0.9)

  # zero variance, and coordinate 3 = coordinate 2 / 2
  y <- gl_rmvnorm(1000, mean = c(7, 0, 0), sigma = sigma_pivot, rng = rng)
  expect_true(all(y[, 1] == 7))
  expect_identical(y[, 3], y[, 2] / 2)

  # rank 2: every draw lies in the column space of a
  z <- gl_rmvnorm(1000, sigma = sigma_rank2, rng = rng)
  proj <- diag(3) - a %*% solve(crossprod(a), t(a))
  expect_lt(max(abs(z %*% proj)), 1e-10 * max(abs(z)))

  # rank 1 built in floating point (slightly off semidefinite by rounding)
  v <- c(0.3, 1.7, -2.1)
  w <- gl_rmvnorm(1000, sigma = tcrossprod(v), rng = rng)
  expect_equal(w[, 2] / w[, 1], rep(v[2] / v[1], 1000), tolerance = 1e-12)
  expect_equal(w[, 3] / w[, 1], rep(v[3] / v[1], 1000), tolerance = 1e-12)
})

test_that("a stored factor continues the stream exactly like one larger call", {
  mu <- c(1, -2, 0.5)
  for (name in names(covariances)) {
    s <- covariances[[name]]
    whole <- mvn_raw(mean = mu, cov = s, d = 3, n = 10, rng = glimmet_rng(606))
    rng <- glimmet_rng(606)
    first <- mvn_raw(mean = mu, cov = s, d = 3, n = 5, factor = numeric(9), rng = rng)
    second <- mvn_raw(mean = mu, cov = NULL, d = 3, n = 5, factor = first$factor, rng = rng)
    expect_true(whole$ok && first$ok && second$ok, info = name)
    expect_identical(cbind(first$out, second$out), whole$out, info = name)
  }
})

test_that("gl_rmvnorm returns the draws of the C routine, one per row", {
  # more draws than one internal block, so blocks and factor reuse are covered
  n <- 6000
  for (name in names(covariances)) {
    s <- covariances[[name]]
    raw <- mvn_raw(mean = c(1, 2, 3), cov = s, d = 3, n = n, rng = glimmet_rng(707))
    x <- gl_rmvnorm(n, mean = c(1, 2, 3), sigma = s, rng = glimmet_rng(707))
    expect_identical(x, t(raw$out), info = name)
  }
  # d = 1 agrees with scaled normals
  expect_equal(gl_rmvnorm(50, mean = 3, sigma = matrix(4), rng = glimmet_rng(8)),
               matrix(gl_rnorm(50, mean = 3, sd = 2, rng = glimmet_rng(8))),
               tolerance = 1e-14)
  expect_identical(gl_rmvnorm(3, mean = 2, sigma = matrix(0), rng = glimmet_rng(8)),
                   matrix(2, 3, 1))
  # exactly: a unit covariance leaves the normals as drawn, another scales them
  expect_identical(gl_rmvnorm(50, sigma = matrix(1), rng = glimmet_rng(8)),
                   matrix(gl_rnorm(50, rng = glimmet_rng(8))))
  expect_identical(gl_rmvnorm(50, sigma = matrix(6.25), rng = glimmet_rng(8)),
                   matrix(2.5 * gl_rnorm(50, rng = glimmet_rng(8))))
  # d = 1 draws go straight into the result in blocks: sizes around the block
  # length (8192) and over several blocks continue the stream exactly
  for (n in c(8191, 8192, 8193, 20000)) {
    expect_identical(gl_rmvnorm(n, mean = -1.5, sigma = matrix(6.25), rng = glimmet_rng(9)),
                     matrix(-1.5 + 2.5 * gl_rnorm(n, rng = glimmet_rng(9))), info = n)
  }
})

test_that("gl_rmvnorm keeps names and handles n = 0", {
  x <- gl_rmvnorm(2, mean = c(a = 0, b = 1), sigma = diag(2), rng = glimmet_rng(1))
  expect_identical(colnames(x), c("a", "b"))
  s <- diag(2)
  dimnames(s) <- list(c("u", "v"), c("u", "v"))
  expect_identical(colnames(gl_rmvnorm(1, sigma = s, rng = glimmet_rng(1))), c("u", "v"))
  expect_identical(dim(gl_rmvnorm(0, sigma = diag(4))), c(0L, 4L))
})

test_that("gl_rmvnorm rejects bad covariances and means", {
  cases <- list(
    list(quote(gl_rmvnorm(2, sigma = matrix(c(1, 2, 2, 1), 2))), "not positive semidefinite"),
    list(quote(gl_rmvnorm(2, sigma = 1e-3 * matrix(c(1, 2, 2, 1), 2))), "not positive semidefinite"),
    list(quote(gl_rmvnorm(2, sigma = matrix(-1))), "not positive semidefinite"),
    list(quote(gl_rmvnorm(0, sigma = matrix(c(1, 2, 2, 1), 2))), "not positive semidefinite"),
    list(quote(gl_rmvnorm(2, sigma = matrix(1:6, 2))), "square"),
    list(quote(gl_rmvnorm(2, sigma = matrix(0, 0, 0))), "square"),
    list(quote(gl_rmvnorm(2, sigma = "a")), "square"),
    list(quote(gl_rmvnorm(2)), "'sigma' is required"),
    list(quote(gl_rmvnorm(2, sigma = matrix(c(1, 0, 0.5, 1), 2))), "symmetric"),
    list(quote(gl_rmvnorm(2, sigma = matrix(c(1, NA, NA, 1), 2))), "finite"),
    list(quote(gl_rmvnorm(2, mean = 1, sigma = diag(2))), "'mean'"),
    list(quote(gl_rmvnorm(2, mean = c(0, NaN), sigma = diag(2))), "'mean'"),
    list(quote(gl_rmvnorm(-2, sigma = diag(2))), "'n'")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("the C routine validates its arguments and reports why", {
  rng <- glimmet_rng(1)
  s <- diag(2)
  cases <- list(
    list(list(layout = "N", cov = s, d = 2, n = 1), "layout"),
    list(list(layout = "", cov = s, d = 2, n = 1), "layout"),
    list(list(cov = NULL, d = 0, n = 1, ld = 1), "d must be at least 1"),
    list(list(cov = s, d = 2, n = -1), "n must be non-negative"),
    list(list(cov = s, d = 2, n = 1, ld = 1), "ld"),
    list(list(cov = NULL, d = 2, n = 1), "either cov or factor"),
    list(list(mean = c(0, NaN), cov = s, d = 2, n = 1), "mean has non-finite"),
    list(list(cov = matrix(c(1, Inf, 0, 1), 2), d = 2, n = 1), "non-finite"),
    list(list(cov = matrix(c(1, 2, 2, 1), 2), d = 2, n = 1), "not positive semidefinite"),
    list(list(cov = NULL, factor = c(1, 0, 5, 1), d = 2, n = 1), "valid factor"),
    list(list(cov = NULL, factor = c(1, 0, 0.5, 1), d = 2, n = 1), "valid factor"),
    list(list(cov = s, d = 2, n = 4, ld = 2^62), "overflow")
  )
  for (case in cases) {
    res <- do.call(mvn_raw, c(case[[1]], list(rng = rng)))
    expect_false(res$ok, info = case[[2]])
    expect_match(res$error, case[[2]], info = case[[2]])
  }

  # a failed call leaves the caller's factor buffer as it was
  res <- mvn_raw(cov = matrix(c(1, 2, 2, 1), 2), d = 2, n = 1, factor = rep(-1, 4), rng = rng)
  expect_identical(res$factor, rep(-1, 4))
  # n = 0 still factors
  res <- mvn_raw(cov = matrix(c(4, 2, 2, 4), 2), d = 2, n = 0, factor = numeric(4), rng = rng)
  expect_true(res$ok)
  expect_equal(res$factor[c(1, 2, 4)], c(2, 1, sqrt(3)))
})

test_that("the C routine reads only the lower triangle and honours ld", {
  s <- sigma_pd
  garbage <- s
  garbage[upper.tri(garbage)] <- c(NaN, Inf, -99)
  plain <- mvn_raw(layout = "T", cov = s, d = 3, n = 20, rng = glimmet_rng(9))
  lower <- mvn_raw(layout = "t", cov = garbage, d = 3, n = 20, rng = glimmet_rng(9))
  expect_identical(lower$out, plain$out)

  padded <- mvn_raw(cov = s, d = 3, n = 20, ld = 5, rng = glimmet_rng(9))
  expect_identical(padded$out[1:3, ], plain$out)
  expect_true(all(is.na(padded$out[4:5, ])))
})

test_that("an indefinite covariance near the overflow limit is rejected, not drawn from", {
  S <- matrix(c(1e308, 1.5e308, 1.5e308, 1e308), 2)
  expect_error(gl_rmvnorm(3, sigma = S, rng = glimmet_rng(1)), "covariance is not positive semidefinite")
  ok <- matrix(2^1018, 2, 2)  # singular but semidefinite, at the same scale
  x <- gl_rmvnorm(3, sigma = ok, rng = glimmet_rng(1))
  expect_true(all(is.finite(x)) && all(x[, 1] == x[, 2]))
})
