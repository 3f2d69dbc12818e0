# The conventions of the R layer: labelled results, checked models, messages
# that say what to fix.

test_that("bad input gets a message that names the argument and what to fix", {
  m <- varma(A = 0.5, Sig = 1)
  m2 <- varma(A = diag(c(0.5, 0.2)), Sig = diag(2))
  eu <- EuStockMarkets[1:50, ]
  eu[7, "CAC"] <- NA
  cases <- list(
    list(quote(varma(A = diag(2), Sig = matrix(c(1, 2, 2, 1), 2))),
         "'Sig' must be positive semidefinite, but its smallest eigenvalue is -1"),
    list(quote(varma(Sig = -1)), "'Sig' must be positive semidefinite, but its smallest eigenvalue is -1"),
    list(quote(varma(A = array(0, c(3, 2, 2)), Sig = diag(2))),
         "'A' is 3 x 2 x 2, which looks lag-first; coefficient arrays are r x r x k with the lag last: use aperm(A, c(2, 3, 1))"),
    list(quote(varma(A = 0.5)), "'Sig' is required"),
    list(quote(acvf(varma(A = 1, Sig = 1))),
         "the model is not stationary: its AR spectral radius is 1 (it must be below 1); see spectral_radii()"),
    list(quote(acvf(m2, 3e9)), "'lag.max' must be at most 536870910 for a model of dimension 2"),
    list(quote(irf(m2, 1.5)), "'lag.max' must be a non-negative whole number"),
    list(quote(sample_acvf(1:10, 10)),
         "'lag.max' must be less than the number of observations (at most 9 here)"),
    list(quote(sample_acvf(eu, 2)),
         "column 3 ('CAC') of 'x' has missing or non-finite values; remove them first (for instance with na.omit(x))"),
    list(quote(sample_acvf(c(1e200, -1e200, 3e200), 1)),
         "the sample autocovariances of 'x' overflow; rescale 'x' (for instance divide it by a power of 10)"),
    list(quote(testcase("tinyar")), NA),
    list(quote(testcase("smallAR")), "unknown test model 'smallAR'; did you mean 'smallAR1'"),
    list(quote(testcase(0, p = 1, q = 0, r = 1, rng = 42)), "'rng' must come from glimmet_rng() (or be NULL)"),
    list(quote(acvf(list(A = 1))), "'model' must be a model made by varma(), ou() or slepian(), not an object of class \"list\"")
  )
  for (case in cases) {
    if (is.na(case[[2]])) expect_no_error(eval(case[[1]])) else
      expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("lag arrays are labelled by lag and series, and convert to data frames and acf objects", {
  S <- matrix(c(4, 2, 2, 3), 2, dimnames = list(c("y", "z"), c("y", "z")))
  m <- varma(A = matrix(c(0.5, 0.2, 0, 0.4), 2), Sig = S)
  expect_identical(m$series, c("y", "z"))
  expect_identical(varma(A = array(0.1 * diag(2), c(2, 2, 1), list(c("a", "b"), c("a", "b"), NULL)),
                         Sig = diag(2))$series, c("a", "b"))
  G <- acvf(m, 3)
  expect_s3_class(G, "lag_array")
  expect_identical(dimnames(G), list(c("y", "z"), c("y", "z"), c("0", "1", "2", "3")))
  expect_equal(G[, , "3"], G[, , 4])
  ir <- irf(m, 2)
  expect_identical(names(dimnames(ir)), c("response", "shock", "lag"))
  expect_identical(dimnames(psi_weights(m, 1))[[3]], c("0", "1"))
  d <- as.data.frame(G)
  expect_named(d, c("lag", "series", "lagged", "value"))
  expect_identical(nrow(d), 16L)
  expect_equal(d$value[d$lag == 2 & d$series == "z" & d$lagged == "y"], G["z", "y", "2"])
  expect_named(as.data.frame(ir), c("lag", "response", "shock", "value"))

  x <- EuStockMarkets[1:400, ]
  s <- sample_acvf(x, 5, type = "correlation")
  a <- as_acf(s)
  ref <- stats::acf(x, lag.max = 5, plot = FALSE)
  expect_s3_class(a, "acf")
  expect_equal(a$acf, unclass(ref$acf), ignore_attr = TRUE, tolerance = 1e-12)
  expect_identical(a$n.used, 400L)
  expect_identical(a$snames, colnames(x))
  expect_error(as_acf(ir), "must be autocovariances")

  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(s))
  expect_invisible(plot(cov2corr(G)))
  expect_invisible(plot(ir))
})

test_that("summary() gives orders, radii, stationarity and invertibility", {
  s <- summary(varma(A = list(0.5, 0.3), B = 1, Sig = 1))
  expect_identical(c(s$p, s$q), c(2L, 1L))
  expect_true(s$stationary)
  expect_false(s$invertible)
  expect_equal(s$radii[["MA"]], 1)
  out <- capture.output(print(s))
  expect_match(out, "not invertible", all = FALSE)
})

test_that("the fixed catalogue model leaves R's random-number state alone", {
  set.seed(1)
  before <- .Random.seed
  testcase("largeAR")
  expect_identical(.Random.seed, before)
  # and works with a corrupt state, which it never reads
  old <- .Random.seed
  on.exit(assign(".Random.seed", old, envir = globalenv()))
  assign(".Random.seed", "corrupt", envir = globalenv())
  expect_identical(testcase("largeAR")$r, testcase(15)$r)
})

test_that("size checks hold for sizes whose products overflow integers", {
  # n, r and nsim are integers: their products are formed in doubles (in
  # integers they became NA with a warning)
  cases <- list(
    list(quote(simulate(varma(A = 0.5, Sig = 1), n = 3e8, nsim = 2e7)),
         "'n' and 'nsim' are too large: the result would not fit in memory"),
    list(quote(simulate(varma(Sig = diag(2)), n = 2e9)),
         "'n' and 'nsim' are too large: the result would not fit in memory"),
    list(quote(simulate(ou(tau = 1:2, cov = diag(2)), nsim = 2e9, times = as.double(1:2e6))),
         "the simulation would hold more values than an R array can"),
    list(quote(simulate(slepian(B = diag(0.5, 2), cov = diag(2)), nsim = 2e9,
                        times = as.double(1:2e6))),
         "the result would be too large: length(times) * n * nsim is above 2^52")
  )
  for (case in cases)
    expect_error(withCallingHandlers(eval(case[[1]]), warning = function(w) stop(w)),
                 case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("a generator reloaded from disk is refused with glimmet's reason", {
  path <- tempfile(fileext = ".rds")
  saveRDS(glimmet::glimmet_rng(1), path)
  g <- readRDS(path)
  reason <- "'rng' is no longer valid (generators do not survive saving and reloading)"
  calls <- list(
    quote(simulate(varma(A = 0.5, Sig = 1), n = 5, rng = g)),
    quote(simulate(varma(A = 0.5, Sig = 1), n = 5, x0 = 1, xreg = 1:5, xcoef = 1, rng = g)),
    quote(simulate(ou(tau = 1, cov = 1), times = 1:3, rng = g)),
    quote(simulate(slepian(B = 0.5, cov = 1), times = 1:3, rng = g)),
    quote(gamma_times(5, shape = 2, rng = g)),
    quote(testcase(0, p = 1, q = 0, r = 2, rng = g))
  )
  for (cl in calls) expect_error(eval(cl), reason, fixed = TRUE, info = deparse(cl))
  # glimmet's own functions say the same
  expect_error(glimmet::gl_runif(1, rng = g), reason, fixed = TRUE)
})
