test_that("uniform draws are uniform on the open interval (0, 1)", {
  n <- 1e6
  u <- gl_runif(n, glimmet_rng(101))
  expect_true(all(u > 0 & u < 1))
  expect_lt(ks_distance(u, punif), ks_bound(n))
  expect_lt(chisq_stat(tabulate(ceiling(u * 1000), 1000), n / 1000), chisq_bound(1000))

  # consecutive pairs on a 32 x 32 grid: catches dependence between draws
  cell <- (ceiling(u[c(TRUE, FALSE)] * 32) - 1) * 32 + ceiling(u[c(FALSE, TRUE)] * 32)
  expect_lt(chisq_stat(tabulate(cell, 1024), n / 2 / 1024), chisq_bound(1024))

  # values are cell midpoints (k + 0.5) / 2^52, and the lowest bit of k is random
  k <- u * 2^52 - 0.5
  expect_true(all(k == floor(k)))
  expect_true(within_binom(sum(k %% 2), n, 0.5))
})

test_that("normal draws follow the standard normal distribution", {
  n <- 1e6
  z <- gl_rnorm(n, rng = glimmet_rng(202))
  expect_lt(ks_distance(z, pnorm), ks_bound(n))

  # equiprobable bins resolve the ziggurat layers and wedges
  bins <- 500
  counts <- tabulate(findInterval(z, qnorm(seq_len(bins - 1) / bins)) + 1, bins)
  expect_lt(chisq_stat(counts, n / bins), chisq_bound(bins))

  # sample moments within 5 standard errors
  m <- mean(z)
  c2 <- mean((z - m)^2)
  expect_lt(abs(m), 5 / sqrt(n))
  expect_lt(abs(c2 - 1), 5 * sqrt(2 / n))
  expect_lt(abs(mean((z - m)^3) / c2^1.5), 5 * sqrt(6 / n))
  expect_lt(abs(mean((z - m)^4) / c2^2 - 3), 5 * sqrt(24 / n))
})

test_that("normal tails have the right frequencies and shape", {
  # Beyond r the ziggurat leaves its layers for a separate tail method, used
  # by about 2.6e-4 of the draws: 4e7 draws give some 10^4 tail values.
  r <- 3.6541528853610088
  thresholds <- c(2, 3, 3.5, r, 4, 4.5)
  rng <- glimmet_rng(303)
  n <- 0
  counts <- numeric(length(thresholds))
  tail <- numeric(0)
  for (chunk in 1:4) {
    a <- abs(gl_rnorm(1e7, rng = rng))
    n <- n + length(a)
    counts <- counts + vapply(thresholds, function(t) sum(a > t), 0)
    tail <- c(tail, a[a > r])
  }
  for (i in seq_along(thresholds)) {
    expect_true(within_binom(counts[i], n, 2 * pnorm(-thresholds[i])),
                info = paste("|Z| >", thresholds[i]))
  }

  # conditioned on |Z| > r, the excess |Z| - r has the truncated normal law
  q <- pnorm(r, lower.tail = FALSE)
  tail_cdf <- function(x) 1 - pnorm(x, lower.tail = FALSE) / q
  expect_lt(ks_distance(tail, tail_cdf), ks_bound(length(tail)))
  excess_mean <- dnorm(r) / q - r
  excess_var <- 1 - (r + excess_mean) * excess_mean
  expect_lt(abs(mean(tail - r) - excess_mean), 5 * sqrt(excess_var / length(tail)))
})

test_that("mean and sd shift and scale the standard draws", {
  z <- gl_rnorm(1000, rng = glimmet_rng(5))
  expect_equal(gl_rnorm(1000, mean = 5, sd = 2, rng = glimmet_rng(5)), 5 + 2 * z,
               tolerance = 1e-14)
  expect_equal(gl_rnorm(6, mean = c(-1, 1), sd = c(1, 3), rng = glimmet_rng(5)),
               c(-1, 1) + c(1, 3) * z[1:6], tolerance = 1e-14)
  expect_identical(gl_rnorm(4, mean = c(0, 100), sd = 0), c(0, 100, 0, 100))
  expect_identical(gl_rnorm(0), numeric(0))
  expect_identical(gl_runif(0), numeric(0))
})

test_that("gamma and chi-square draws follow their laws", {
  # Kolmogorov-Smirnov against pgamma / pchisq; with 20000 draws the 1e-6
  # quantile of the statistic is about sqrt(-log(1e-6 / 2) / 2) / sqrt(n).
  n <- 20000
  crit <- sqrt(-log(0.5e-6) / 2) / sqrt(n)
  for (a in c(0.3, 1, 2.5, 30)) {
    x <- gl_rgamma(n, shape = a, rate = 2, rng = glimmet_rng(11))
    expect_lt(suppressWarnings(ks.test(x, "pgamma", shape = a, rate = 2))$statistic, crit,
              label = paste("shape", a))
  }
  x <- gl_rchisq(n, df = 5, rng = glimmet_rng(12))
  expect_lt(suppressWarnings(ks.test(x, "pchisq", df = 5))$statistic, crit)
})

test_that("gamma draws continue the stream and are reproducible", {
  one <- glimmet_rng(4)
  split <- glimmet_rng(4)
  expect_identical(gl_rgamma(100, 0.7, rng = one),
                   c(gl_rgamma(30, 0.7, rng = split), gl_rgamma(70, 0.7, rng = split)))
  set.seed(3); a <- gl_rchisq(3, 4)
  set.seed(3); expect_identical(gl_rchisq(3, 4), a)
  expect_error(gl_rgamma(2, shape = -1), "'shape' must be a single positive")
  expect_error(gl_rgamma(2), "'shape' is required")
})
