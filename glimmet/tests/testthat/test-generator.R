test_that("draws match an independent PCG64-DXSM computation", {
  # Computed outside the package from the algorithm itself: splitmix64
  # seeding, the DXSM output, jumps of stream * 2^96 + substream * 2^64 steps,
  # and (k + 0.5) / 2^52 from the top 52 bits.
  expect_identical(gl_runif(3, glimmet_rng(42)),
                   c(0.096431566482707454, 0.34210809066976811, 0.21895536850457298))
  expect_identical(gl_runif(2, glimmet_rng(42, stream = 3, substream = 5)),
                   c(0.52575520632016126, 0.59491367629714242))
})

test_that("the state depends only on seed, stream and substream", {
  keys <- rbind(c(1, 0, 0), c(2, 0, 0), c(1, 1, 0), c(1, 0, 1), c(2^53, 2^32 - 1, 2^32 - 1))
  draws <- apply(keys, 1, function(k) gl_rnorm(4, rng = glimmet_rng(k[1], k[2], k[3])))
  again <- apply(keys, 1, function(k) gl_rnorm(4, rng = glimmet_rng(k[1], k[2], k[3])))
  expect_identical(draws, again)
  expect_equal(anyDuplicated(draws[1, ]), 0L)
})

test_that("split calls continue the sequence of one call", {
  one <- glimmet_rng(77)
  split <- glimmet_rng(77)
  expect_identical(gl_rnorm(1000, rng = one),
                   c(gl_rnorm(1, rng = split), gl_rnorm(499, rng = split),
                     gl_rnorm(500, rng = split)))
  expect_identical(gl_runif(10, one), c(gl_runif(3, split), gl_runif(7, split)))
})

test_that("jumping ahead agrees with drawing, and streams are the documented jumps", {
  skip_ahead <- function(rng, delta) invisible(.Call(internal("C_rng_skip"), rng, delta))

  drawn <- gl_runif(1000, glimmet_rng(9))
  jumped <- glimmet_rng(9)
  skip_ahead(jumped, 600)
  expect_identical(gl_runif(400, jumped), drawn[601:1000])

  # (stream, substream) against explicit jumps from (0, 0) of the same seed;
  # the last case is split in two jumps, each exact as a double.
  cases <- list(
    list(stream = 0, substream = 1, jumps = 2^64),
    list(stream = 1, substream = 0, jumps = 2^96),
    list(stream = 2, substream = 3, jumps = 2 * 2^96 + 3 * 2^64),
    list(stream = 2^32 - 1, substream = 2^32 - 1, jumps = c((2^32 - 1) * 2^96, (2^32 - 1) * 2^64))
  )
  for (case in cases) {
    rng <- glimmet_rng(1234)
    for (j in case$jumps) skip_ahead(rng, j)
    expect_identical(gl_runif(5, rng),
                     gl_runif(5, glimmet_rng(1234, case$stream, case$substream)),
                     info = sprintf("stream %g, substream %g", case$stream, case$substream))
  }
})

test_that("without a generator, set.seed() makes results reproducible", {
  set.seed(11)
  first <- list(gl_runif(3), gl_rnorm(3), gl_rmvnorm(2, sigma = diag(2)))
  set.seed(11)
  second <- list(gl_runif(3), gl_rnorm(3), gl_rmvnorm(2, sigma = diag(2)))
  expect_identical(first, second)
  # each call seeds a fresh generator from R's stream, which moves on
  expect_false(identical(gl_runif(3), first[[1]]))
  set.seed(11)
  r_only <- runif(1)
  set.seed(11)
  gl_runif(1)
  expect_false(runif(1) == r_only)
})

test_that("generators print their kind and origin", {
  expect_output(print(glimmet_rng(42, 1, 2)),
                "^<glimmet generator: PCG64-DXSM, seed 42, stream 1, substream 2; 0 outputs used>$")
  rng <- glimmet_rng(2^53)
  gl_runif(10, rng)
  expect_match(format(rng), "seed 9007199254740992, .* 10 outputs used")
})

test_that("a generator restored from a saved session is refused, not used", {
  rng <- unserialize(serialize(glimmet_rng(1), NULL))
  expect_error(gl_runif(1, rng), "no longer valid")
  expect_output(print(rng), "no longer valid")
})

test_that("bad arguments give clear errors", {
  cases <- list(
    list(quote(glimmet_rng(-1)), "'seed' must be a single whole number"),
    list(quote(glimmet_rng(1.5)), "'seed'"),
    list(quote(glimmet_rng(NA)), "'seed'"),
    list(quote(glimmet_rng("1")), "'seed'"),
    list(quote(glimmet_rng(c(1, 2))), "'seed'"),
    list(quote(glimmet_rng(2^53 + 2)), "'seed'"),
    list(quote(glimmet_rng(Inf)), "'seed'"),
    list(quote(glimmet_rng(1, stream = 2^32)), "'stream'"),
    list(quote(glimmet_rng(1, substream = -1)), "'substream'"),
    list(quote(gl_runif(-1)), "'n'"),
    list(quote(gl_runif(2.5)), "'n'"),
    list(quote(gl_runif(NA_real_)), "'n'"),
    list(quote(gl_rnorm("3")), "'n'"),
    list(quote(gl_runif(2, rng = 1)), "'rng' must be NULL or a generator"),
    list(quote(gl_rnorm(2, sd = -1)), "'sd'"),
    list(quote(gl_rnorm(2, sd = numeric(0))), "'sd'"),
    list(quote(gl_rnorm(2, mean = NA)), "'mean'"),
    list(quote(gl_rnorm(2, mean = Inf)), "'mean'")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("entry points refuse arguments of the wrong type instead of crashing", {
  rng <- glimmet_rng(1)
  sym <- function(name) internal(name)
  cases <- list(
    quote(.Call(sym("C_rng_new"), list(), 0, 0)),
    quote(.Call(sym("C_rng_new"), 1, "0", 0)),
    quote(.Call(sym("C_rng_new"), 1, 0, 2^40)),
    quote(.Call(sym("C_rng_format"), NULL)),
    quote(.Call(sym("C_rng_format"), environment())),
    quote(.Call(sym("C_runif"), "a", rng)),
    quote(.Call(sym("C_runif"), -1, rng)),
    quote(.Call(sym("C_runif"), 1, NULL)),
    quote(.Call(sym("C_rnorm"), 1, 0, -1, rng)),
    quote(.Call(sym("C_rnorm"), 1, NULL, 1, rng)),
    quote(.Call(sym("C_rmvnorm"), 1, 0, "x", rng)),
    quote(.Call(sym("C_rmvnorm"), 1, 0, c(1, 2), rng)),
    quote(.Call(sym("C_rmvnorm"), 1, c(0, 0, 0), diag(2), rng)),
    quote(.Call(sym("C_rmvnorm"), 1, 0, matrix(1, 1, 2), rng)),
    quote(.Call(sym("C_mvn_raw"), 1, NULL, NULL, 2, 1, 2, NULL, rng)),
    quote(.Call(sym("C_mvn_raw"), "T", NULL, c(1, 0), 2, 1, 2, NULL, rng)),
    quote(.Call(sym("C_mvn_raw"), "T", NULL, diag(2), 2, 1, 2, 1:4, rng)),
    quote(.Call(sym("C_rng_skip"), rng, -1))
  )
  for (call in cases) expect_error(eval(call), info = deparse(call))
})

test_that("all C routines are registered for other packages", {
  routines <- c("glimmet_create", "glimmet_free", "glimmet_rng_from_R", "glimmet_seed",
                "glimmet_u01", "glimmet_norm", "glimmet_mvn", "glimmet_last_error")
  expect_true(all(.Call(internal("C_has_callable"), routines)))
  expect_error(.Call(internal("C_has_callable"), "glimmet_nothing"))
})

test_that("a copy is independent and continues the same sequence", {
  a <- glimmet_rng(11, stream = 2)
  gl_runif(3, rng = a)
  b <- glimmet_rng_copy(a)
  x <- gl_rnorm(5, rng = a)
  expect_identical(gl_rnorm(5, rng = b), x)
  expect_false(identical(gl_rnorm(5, rng = a), x))
  expect_error(glimmet_rng_copy(42), "must come from glimmet_rng()")
})

test_that("a generator made without a seed reads R's state only when it draws", {
  set.seed(5)
  x <- gl_rnorm(4)
  set.seed(5)
  expect_identical(gl_rnorm(4), x)
  set.seed(5)
  before <- .Random.seed
  g <- .Call(glimmet:::C_rng_from_r)  # what rng = NULL makes
  expect_identical(.Random.seed, before)
  expect_match(format(g), "seeded from R's random numbers at its first draw")
  y <- gl_rnorm(4, rng = g)
  expect_false(identical(.Random.seed, before))
  expect_identical(y, x)
})

test_that("a generator without a seed takes it from R's random numbers", {
  set.seed(5)
  a <- gl_rnorm(3, rng = glimmet_rng())
  set.seed(5)
  b <- gl_rnorm(3, rng = glimmet_rng(stream = 2))
  set.seed(5)
  expect_identical(gl_rnorm(3, rng = glimmet_rng()), a)
  expect_false(identical(a, b))
  # the documented seed: two uniforms of R, 32 and 21 bits
  set.seed(5)
  u <- runif(2)
  set.seed(5)
  expect_identical(a, gl_rnorm(3, rng = glimmet_rng(floor(u[1] * 2^32) * 2^21 +
                                                      floor(u[2] * 2^21))))
})

test_that("missing arguments are named, without an internal helper's call", {
  calls <- list(quote(gl_rnorm()), quote(gl_runif()), quote(gl_rmvnorm(sigma = diag(2))),
                quote(gl_rmvnorm(2)), quote(glimmet_rng_copy()))
  for (cl in calls) {
    e <- tryCatch(eval(cl), error = function(e) e)
    expect_null(conditionCall(e))
    expect_match(conditionMessage(e), "is required|must come from glimmet_rng")
  }
})
