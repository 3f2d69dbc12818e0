# Slepian process: entry points, model objects, lag covariances at real lags,
# simulation at irregular times.

slepian_pair <- function() {
  S <- matrix(c(2, 0.5, 0.5, 1), 2, dimnames = list(c("a", "b"), c("a", "b")))
  slepian(B = matrix(c(0.6, 0.3, -0.4, 0.5), 2), cov = S, mu = c(1, -2))
}

# Cov(X(t + h), X(t)) from the model's S and G1 = B Sig.
slepian_cov <- function(m, h) {
  G1 <- m$B %*% m$Sig
  a <- abs(h)
  C <- if (a <= 1) (1 - a) * unname(m$cov) + a * unname(G1) else if (a < 2) (2 - a) * unname(G1)
       else matrix(0, m$n, m$n)
  if (h < 0) t(C) else C
}

test_that("the entry points refuse arguments of the wrong type or shape", {
  B <- matrix(0.5)
  S <- matrix(1.25)
  L <- matrix(1)
  bad <- "invalid Slepian model dimensions or types"
  cases <- list(
    list(quote(.Call(tessaro_slepian_factor_R, 0.5, S, 0)), bad),  # no dim
    list(quote(.Call(tessaro_slepian_factor_R, matrix(1L), S, 0)), bad),  # integer
    list(quote(.Call(tessaro_slepian_factor_R, B, array(1.25, c(1, 1, 1)), 0)), bad),
    list(quote(.Call(tessaro_slepian_factor_R, matrix(0, 2, 2), S, 0)), bad),
    list(quote(.Call(tessaro_slepian_factor_R, B, S, c(0, 0))), bad),
    list(quote(.Call(tessaro_slepian_factor_R, B, S, NULL)), bad),
    list(quote(.Call(tessaro_slepian_factor_R, matrix(0, 0, 0), matrix(0, 0, 0), numeric(0))), bad),
    list(quote(.Call(tessaro_slepian_factor_R, list(B), S, 0)), bad),
    list(quote(.Call(tessaro_slepian_acvf_R, B, L, 0, S, 1L)),
         "lags must be a real vector of supported length"),
    # the lag argument is checked before the shape of cov
    list(quote(.Call(tessaro_slepian_acvf_R, B, L, 0, "cov", 1L)),
         "lags must be a real vector of supported length"),
    list(quote(.Call(tessaro_slepian_acvf_R, B, L, 0, S, matrix(0.5))),
         "lags must be a real vector of supported length"),
    list(quote(.Call(tessaro_slepian_acvf_R, B, L, 0, "cov", 0.5)), bad),
    list(quote(.Call(tessaro_slepian_acvf_R, B, L, 0, S, c(0.5, Inf))), "lags must be finite"),
    list(quote(.Call(tessaro_slepian_sim_R, B, L, 0, 0:1, 1L, NULL)), "invalid Slepian simulation"),
    list(quote(.Call(tessaro_slepian_sim_R, B, L, 0, numeric(0), 1L, NULL)),
         "invalid Slepian simulation"),
    list(quote(.Call(tessaro_slepian_sim_R, B, L, 0, c(0, 1), 0L, NULL)),
         "invalid Slepian simulation"),
    list(quote(.Call(tessaro_slepian_sim_R, B, L, 0, c(0, 1), NA, NULL)),
         "invalid Slepian simulation"),
    list(quote(.Call(tessaro_slepian_sim_R, B, L, 0, c(1, 1), 1L, NULL)),
         "t must be finite and strictly increasing"),
    list(quote(.Call(tessaro_slepian_sim_R, B, L, 0, c(0, 1), 1L, 42)),
         "could not obtain a Glimmet generator"),
    # n nt m above 2^52, refused before the result is allocated
    list(quote(.Call(tessaro_slepian_sim_R, B, L, 0, numeric(2^21 + 1), .Machine$integer.max, NULL)),
         "problem size too large"),
    list(quote(.Call(tessaro_slepian_factor_R, B, matrix(-1), 0)),
         "covariance is not positive semidefinite: negative marginal variance"),
    list(quote(.Call(tessaro_slepian_factor_R, B, S, NaN)), "Slepian mu must be finite")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("lag 0 copies cov as given, while interpolated lags test their values", {
  B <- matrix(0.5)
  L <- matrix(1)
  S <- matrix(Inf)
  expect_identical(as.vector(.Call(tessaro_slepian_acvf_R, B, L, 0, S, c(0, -0, 2.5))),
                   c(Inf, Inf, 0))
  expect_error(.Call(tessaro_slepian_acvf_R, B, L, 0, S, 0.5),
               "Slepian lag covariance is not representable", fixed = TRUE)
})

test_that("slepian() checks its arguments and says what to fix", {
  cases <- list(
    list(quote(slepian(B = 0.5)), "'cov' is required"),
    list(quote(slepian(cov = 1)), "'B' is required"),
    list(quote(slepian(B = 0.5, cov = matrix(c(1, 0.2, 0.3, 1), 2))), "'cov' must be symmetric"),
    list(quote(slepian(B = diag(3), cov = diag(2))), "'B' must be 2 x 2 to match 'cov' (it is 3 x 3)"),
    list(quote(slepian(B = 0.5, cov = 1, mu = c(0, 1))),
         "'mu' must be a numeric vector of length 1 (or NULL for zero)"),
    list(quote(slepian(B = 0.5, cov = 1, mu = NA_real_)), "'mu' must be finite"),
    list(quote(slepian(B = NaN, cov = 1)), "'B' must be finite"),
    list(quote(slepian(B = 0, cov = matrix(c(1, 2, 2, 1), 2))),
         "'cov' must be positive semidefinite and large enough for 'B'"),
    list(quote(acvf(slepian(B = 0, cov = 1))), "'lags' is required"),
    list(quote(acvf(slepian(B = 0, cov = 1), c(0, NA))), "'lags' must be finite"),
    list(quote(acvf(slepian(B = 0, cov = 1), "1")), "'lags' must be a numeric vector of real lags"),
    list(quote(simulate(slepian(B = 0, cov = 1))), "'times' is required"),
    list(quote(simulate(slepian(B = 0, cov = 1), times = c(0, 2, 1))),
         "'times' must be finite and strictly increasing"),
    list(quote(simulate(slepian(B = 0, cov = 1), times = c(0, Inf))),
         "'times' must be finite and strictly increasing"),
    list(quote(simulate(slepian(B = 0, cov = 1), nsim = 0, times = 1)),
         "'nsim' must be a single whole number of at least 1"),
    list(quote(simulate(slepian(B = 0, cov = 1), times = 1, seed = 1, rng = glimmet_rng(1))),
         "give either 'seed' or 'rng', not both"),
    list(quote(simulate(slepian(B = 0, cov = 1), times = 1, rng = 3)),
         "'rng' must come from glimmet_rng() (or be NULL)")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("a model holds Sig with Sig + B Sig B' = cov and a factor of Sig, and prints", {
  m <- slepian_pair()
  expect_s3_class(m, "slepian")
  expect_identical(m$series, c("a", "b"))
  expect_equal(unname(m$Sig + m$B %*% m$Sig %*% t(m$B)), unname(m$cov), tolerance = 1e-12)
  expect_equal(m$factor %*% t(m$factor), unname(m$Sig), tolerance = 1e-14)
  expect_identical(unname(m$mu), c(1, -2))
  expect_identical(slepian(B = 0, cov = diag(2))$B, matrix(0, 2, 2))
  # cov symmetric within rounding is kept exactly symmetric, from its lower triangle
  near <- slepian(B = 0.3 * diag(2), cov = matrix(c(2, 0.5, 0.5 + 1e-15, 1), 2))
  expect_identical(near$cov[1, 2], 0.5)
  expect_equal(slepian(B = 0.5, cov = 1.25)$Sig, matrix(1), tolerance = 1e-15)
  out <- capture.output(print(m))
  expect_match(out[1], "Slepian process of dimension 2", fixed = TRUE)
  expect_true(any(grepl("Series: a, b", out, fixed = TRUE)))
})

test_that("acvf() gives the interpolated MA(1) covariances at real lags, labelled by lag", {
  m <- slepian_pair()
  lags <- c(0, 0.25, 1, 1.5, 2, 3.5, -0.25, -1.5)
  G <- acvf(m, lags)
  expect_s3_class(G, "lag_array")
  expect_identical(dimnames(G)[[3]], format(lags, trim = TRUE))
  expect_identical(dimnames(G)[1:2], list(c("a", "b"), c("a", "b")))
  expect_identical(attr(G, "lags"), lags)
  for (k in seq_along(lags))
    expect_equal(unname(unclass(G)[, , k]), slepian_cov(m, lags[k]), tolerance = 1e-13,
                 info = paste("lag", lags[k]))
  expect_identical(unclass(G)[, , 7], t(unclass(G)[, , 2]), ignore_attr = TRUE)
  # the scalar model of the documentation
  expect_equal(as.vector(acvf(slepian(B = 0.5, cov = 1.25), c(0, 0.5, 1, 1.5, 2))),
               c(1.25, 0.875, 0.5, 0.25, 0), tolerance = 1e-15)
  d <- as.data.frame(G)
  expect_identical(sort(unique(d$lag)), sort(unique(lags)))
  expect_equal(d$value[d$lag == -1.5 & d$series == "a" & d$lagged == "b"], G["a", "b", "-1.50"])
  expect_match(capture.output(print(G))[1], "Autocovariance at 8 real lags", fixed = TRUE)
  expect_identical(as_acf(G)$lag[, 1, 1], lags)
})

test_that("simulated paths at irregular times have the model's mean and covariances", {
  # 20000 paths at 8 irregular times: the mean of each value and the sample
  # covariance (about the known mean) of each pair of values. For a normal
  # pair with variances a, b and covariance c the latter has standard error
  # sqrt((a b + c^2) / M); every z-score must stay below 5.
  m <- slepian_pair()
  tt <- c(0, 0.01, 0.4, 1, 1.6, 2, 2.9, 7.3)
  M <- 20000
  x <- simulate(m, nsim = M, times = tt, seed = 11)
  expect_identical(dim(x), c(8L, 2L, as.integer(M)))
  v <- matrix(x, 16, M)  # value (time i, series r) in row i + 8 (r - 1)
  tim <- rep(tt, 2)
  ser <- rep(1:2, each = 8)
  C <- matrix(0, 16, 16)
  for (u in 1:16) for (w in 1:16) C[u, w] <- slepian_cov(m, tim[u] - tim[w])[ser[u], ser[w]]
  d <- v - m$mu[ser]
  z_mean <- rowMeans(d) / sqrt(diag(C) / M)
  z_cov <- (tcrossprod(d) / M - C) / sqrt((outer(diag(C), diag(C)) + C^2) / M)
  expect_lt(max(abs(z_mean)), 5)
  expect_lt(max(abs(z_cov)), 5)
})

test_that("paths are the running window sums of the increments, to the last bit", {
  # The construction written out: boundaries t - 2, t - 1, t merged (ties:
  # starts, middles, ends), elementary intervals inside a window, one draw of
  # n k normals per path, increments sqrt(length) L z, each window's sum
  # updated by the increments that left it and those that entered, and
  # x = mu + U_B + B U_A. Dyadic times keep the boundaries exact. Hundreds of
  # times within a few time units keep many increments in the windows at
  # once; gaps of more than 2 leave windows without shared increments.
  reference <- function(m, tt, nsim, g) {
    n <- m$n
    nt <- length(tt)
    val <- c(tt - 2, tt - 1, tt)
    stream <- rep(0:2, each = nt)
    index <- rep(seq_len(nt), 3)
    k <- 0
    open <- 0
    prev <- val[1]
    lens <- numeric(0)
    bidx <- matrix(0L, 3, nt)
    for (q in order(val, stream)) {
      if (open > 0 && val[q] > prev) {
        k <- k + 1
        lens[k] <- val[q] - prev
      }
      bidx[stream[q] + 1, index[q]] <- k
      open <- open + (stream[q] == 0) - (stream[q] == 2)
      prev <- val[q]
    }
    window <- function(lo, hi, cur, Y, sum) {
      from <- cur[2]
      if (cur[2] > lo) {
        for (j in seq_len(lo - cur[1]) + cur[1]) sum <- sum - Y[, j]
      } else {
        sum <- numeric(n)
        from <- lo
      }
      for (j in seq_len(hi - from) + from) sum <- sum + Y[, j]
      list(sum = sum, cur = c(lo, hi))
    }
    out <- array(0, c(nt, n, nsim))
    for (p in seq_len(nsim)) {
      Y <- m$factor %*% matrix(glimmet::gl_rnorm(n * k, rng = g), n, k)
      for (j in seq_len(k)) Y[, j] <- sqrt(lens[j]) * Y[, j]
      A <- list(sum = numeric(n), cur = c(0, 0))
      B <- A
      for (i in seq_len(nt)) {
        A <- window(bidx[1, i], bidx[2, i], A$cur, Y, A$sum)
        B <- window(bidx[2, i], bidx[3, i], B$cur, Y, B$sum)
        for (r in seq_len(n)) {
          x <- m$mu[r] + B$sum[r]
          for (j in seq_len(n)) x <- x + m$B[r, j] * A$sum[j]
          out[i, r, p] <- x
        }
      }
    }
    out
  }
  set.seed(12)
  tt <- c(sort(sample(0:2000, 300)) / 256, 20, 21.5, 30)
  S3 <- matrix(c(2, 0.5, 0.2, 0.5, 1, 0.1, 0.2, 0.1, 1.5), 3)
  S12 <- 0.5 * diag(12) + 0.5 * outer(1:12, 1:12, function(i, j) 0.6^abs(i - j))
  models <- list(slepian(B = 0.5, cov = 1.25, mu = 3),
                 slepian(B = matrix(c(0.3, 0.1, 0, -0.2, 0.4, 0.1, 0, 0.2, 0.1), 3), cov = S3),
                 slepian(B = diag(0.2, 12), cov = S12))
  for (m in models)
    for (nsim in c(1L, 3L)) {
      x <- simulate(m, nsim = nsim, times = tt, rng = glimmet_rng(4))
      g <- glimmet_rng(4)
      ref <- reference(m, tt, nsim, g)
      expect_identical(as.vector(x), as.vector(ref), info = paste("n", m$n, "nsim", nsim))
      # the generator is left where one draw per path leaves it
      expect_identical(glimmet::gl_rnorm(2, rng = g), {
        g2 <- glimmet_rng(4)
        simulate(m, nsim = nsim, times = tt, rng = g2)
        glimmet::gl_rnorm(2, rng = g2)
      })
      y <- .Call(tessaro_slepian_sim_R, m$B, m$factor, m$mu, tt, nsim, glimmet_rng(4))
      expect_identical(as.vector(aperm(y, c(2L, 1L, 3L))), as.vector(x))
    }
})

test_that("simulate() is reproducible by seed, by set.seed() and by generator", {
  m <- slepian_pair()
  tt <- c(0, 0.5, 3, 3.25, 10)
  a <- simulate(m, times = tt, seed = 3)
  expect_identical(dim(a), c(5L, 2L))
  expect_identical(colnames(a), c("a", "b"))
  expect_identical(attr(a, "times"), tt)
  expect_identical(simulate(m, times = tt, seed = 3), a)
  # seed = s is set.seed(s) for the call, and R's state is restored after it
  set.seed(3)
  b <- simulate(m, times = tt)
  expect_identical(unclass(b)[1:10], unclass(a)[1:10])
  set.seed(99)
  u <- runif(1)
  set.seed(99)
  simulate(m, times = tt, seed = 3)
  expect_identical(runif(1), u)
  # paths come in order: the first of three is the single path
  three <- simulate(m, nsim = 3, times = tt, seed = 3)
  expect_identical(three[, , 1], unclass(a)[, ], ignore_attr = TRUE)
  expect_false(isTRUE(all.equal(three[, , 1], three[, , 2])))
  # a generator is used and advanced; equal generators give equal paths
  g1 <- glimmet_rng(5)
  g2 <- glimmet_rng(5)
  x1 <- simulate(m, times = tt, rng = g1)
  expect_null(attr(x1, "seed"))
  expect_identical(simulate(m, times = tt, rng = g2), x1)
  expect_false(identical(simulate(m, times = tt, rng = g1), x1))
})

test_that("a generator that cannot draw fails the simulation with the generator's own message", {
  old <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  assign(".Random.seed", c(10403L, 1L), envir = globalenv())
  expect_error(.Call(tessaro_slepian_sim_R, matrix(0.5), matrix(1), 0, c(0, 1), 2L, NULL),
               "could not take a seed from R's random numbers", fixed = TRUE)
})
