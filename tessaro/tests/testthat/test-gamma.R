# Gamma observation times: entry point, checks, distribution of the gaps,
# failures on vanishing gaps, reproducibility.

test_that("the entry point reports bad arguments before it needs a generator", {
  cases <- list(
    list(quote(.Call(tessaro_gamma_times_R, 0L, 1, 1, NULL)), "invalid Gamma times argument"),
    list(quote(.Call(tessaro_gamma_times_R, 3L, 0, 1, NULL)), "invalid Gamma times argument"),
    list(quote(.Call(tessaro_gamma_times_R, 3L, NA, 1, NULL)), "invalid Gamma times argument"),
    list(quote(.Call(tessaro_gamma_times_R, 3L, 1, Inf, NULL)), "invalid Gamma times argument"),
    # a bad generator argument is not reached when the other arguments are bad
    list(quote(.Call(tessaro_gamma_times_R, 3L, -1, 1, "not a generator")),
         "invalid Gamma times argument"),
    list(quote(.Call(tessaro_gamma_times_R, 3L, 1, 1, "not a generator")),
         "could not obtain a Glimmet generator"),
    list(quote(.Call(tessaro_gamma_times_R, -1L, 1, 1, NULL)), "negative length"),
    list(quote(.Call(tessaro_gamma_times_R, 4L, Inf, 1e308, NULL)),
         "Gamma observation time is not representable")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  expect_identical(.Call(tessaro_gamma_times_R, 1L, 2, 1, NULL), 0)
})

test_that("gamma_times() checks its arguments and explains vanishing gaps", {
  cases <- list(
    list(quote(gamma_times(0, 1)), "'n' must be a single whole number of at least 1"),
    list(quote(gamma_times(2.5, 1)), "'n' must be a single whole number of at least 1"),
    list(quote(gamma_times(5)), "'shape' is required"),
    list(quote(gamma_times(5, -1)), "'shape' must be a single positive number (or Inf for a regular grid)"),
    list(quote(gamma_times(5, NA)), "'shape' must be a single positive number"),
    list(quote(gamma_times(5, 1, mean_gap = 0)), "'mean_gap' must be a single positive finite number"),
    list(quote(gamma_times(5, 1, mean_gap = Inf)), "'mean_gap' must be a single positive finite number"),
    list(quote(gamma_times(5, 1, seed = 1, rng = glimmet_rng(1))), "give either 'seed' or 'rng', not both"),
    list(quote(gamma_times(3, Inf, mean_gap = 1e308)),
         "the observation times grow beyond the largest double"),
    # Shape 0.001 makes gaps that vanish: some underflow to zero, others are
    # too small to change the time reached.
    list(quote(gamma_times(200, 0.001, seed = 1)),
         "use a larger 'shape' or 'mean_gap', or fewer times")
  )
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("gaps have the gamma mean and variance; an infinite shape gives the regular grid", {
  # 20000 gaps of shape k and mean mu: variance mu^2 / k, fourth central
  # moment sigma^4 (3 + 6 / k). z-scores of the sample mean and variance
  # from their theoretical standard errors stay below 5.
  for (case in list(c(2.5, 3), c(0.7, 0.5), c(1, 1))) {
    k <- case[1]
    mu <- case[2]
    tt <- gamma_times(20001, k, mean_gap = mu, seed = 21)
    expect_identical(tt[1], 0)
    g <- diff(tt)
    expect_true(all(g > 0))
    N <- length(g)
    s2 <- mu^2 / k
    expect_lt(abs(mean(g) - mu) / sqrt(s2 / N), 5)
    expect_lt(abs(var(g) - s2) / sqrt(s2^2 * (2 + 6 / k) / N), 5)
    expect_gt(stats::ks.test(g, "pgamma", shape = k, scale = mu / k)$p.value, 1e-6)
  }
  expect_identical(gamma_times(5, Inf, mean_gap = 0.25), c(0, 0.25, 0.5, 0.75, 1))
  expect_identical(gamma_times(1, 0.5), 0)
})

test_that("gamma_times() is reproducible by seed, by set.seed() and by generator", {
  a <- gamma_times(50, 1.5, seed = 4)
  expect_identical(gamma_times(50, 1.5, seed = 4), a)
  set.seed(4)
  expect_identical(gamma_times(50, 1.5), a)
  set.seed(8)
  u <- runif(1)
  set.seed(8)
  gamma_times(50, 1.5, seed = 4)
  expect_identical(runif(1), u)
  g1 <- glimmet_rng(6)
  g2 <- glimmet_rng(6)
  x <- gamma_times(30, 0.8, rng = g1)
  expect_identical(gamma_times(30, 0.8, rng = g2), x)
  expect_false(identical(gamma_times(30, 0.8, rng = g1), x))
  # times from gamma_times() feed the simulation
  y <- simulate(slepian(B = 0.5, cov = 1.25), times = a, seed = 1)
  expect_identical(attr(y, "times"), a)
})

test_that("a generator that cannot draw fails the call with the generator's own message", {
  # A new generator takes its seed from R's random numbers at its first draw;
  # a broken .Random.seed makes that draw fail.
  old <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  assign(".Random.seed", c(10403L, 1L), envir = globalenv())
  expect_error(.Call(tessaro_gamma_times_R, 3L, 1, 1, NULL),
               "could not take a seed from R's random numbers", fixed = TRUE)
  # no draw is needed for one time or an infinite shape
  expect_identical(.Call(tessaro_gamma_times_R, 3L, Inf, 2, NULL), c(0, 2, 4))
})

test_that("the gaps are the Marsaglia-Tsang transcription of the uniform stream, over grids of thousands of times", {
  # The sampler written out in R: each attempt takes four uniform numbers from
  # the generator (radius, angle, acceptance, boost). Long grids cross any
  # batching of the draws; the generator must end where the transcription
  # ends, so that its next numbers are the same.
  reference <- function(count, shape, mean_gap, g) {
    a <- if (shape < 1) shape + 1 else shape
    d <- a - 0.3333333333333333
    c <- 0.3333333333333333 / sqrt(d)
    out <- numeric(count)
    for (i in seq_len(count)[-1]) {
      repeat {
        u <- glimmet::gl_runif(4, rng = g)
        z <- sqrt(-2 * log1p(-u[1])) * cos(6.283185307179586 * u[2])
        v <- c * z
        if (v <= -1) next
        V <- ((v + 1) * (v + 1)) * (v + 1)
        if (u[3] <= 1 - (((0.0331 * z) * z) * z) * z ||
            log(u[3]) <= (3 * log1p(v) - (V - 1)) * d + (z * z) * 0.5) break
      }
      gap <- if (shape >= 1) ((d / shape) * V) * mean_gap else
        exp(log1p(-u[4]) / shape + (((log(mean_gap) + log(d)) - log(shape)) + 3 * log1p(v)))
      out[i] <- out[i - 1] + gap
    }
    out
  }
  cases <- list(c(0.3, 600, 2), c(0.7, 2500, 0.5), c(1, 2500, 1), c(2, 3000, 3), c(10, 2500, 0.1))
  for (case in cases) {
    shape <- case[1]
    count <- case[2]
    g1 <- glimmet_rng(31)
    g2 <- glimmet_rng(31)
    got <- gamma_times(count, shape, mean_gap = case[3], rng = g1)
    expect_identical(got, reference(count, shape, case[3], g2), info = paste("shape", shape))
    expect_identical(glimmet::gl_runif(3, rng = g1), glimmet::gl_runif(3, rng = g2), info = paste("shape", shape))
  }
})
