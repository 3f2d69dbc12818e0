# Replicates over parallel workers: the result depends on the seed and the
# block size only, never on the workers.

m <- varma(A = array(c(0.5, 0.1, 0, 0.3), c(2, 2, 1)), B = array(diag(0.4, 2), c(2, 2, 1)),
           Sig = matrix(c(1, 0.3, 0.3, 2), 2))

test_that("blocks are the streams of one seed, combined in order", {
  x <- simulate_parallel(m, nsim = 5, seed = 11, n = 20, block = 2)
  expect_equal(dim(x), c(20, 2, 5))
  expect_identical(attr(x, "seed"), list(seed = 11, block = 2L))
  # block 2 holds replicates 3 and 4 and draws from stream 2
  b2 <- simulate(m, nsim = 2, n = 20, rng = glimmet::glimmet_rng(11, stream = 2))
  expect_identical(unclass(x)[, , 3:4], unclass(b2)[, , 1:2])
  # the last, smaller block
  b3 <- simulate(m, nsim = 1, n = 20, rng = glimmet::glimmet_rng(11, stream = 3))
  expect_identical(unclass(x)[, , 5], unclass(b3)[, ])
  one <- simulate_parallel(m, nsim = 1, seed = 11, n = 20)
  expect_equal(dim(one), c(20, 2))
})

test_that("the same numbers from forked and socket workers as in this process", {
  seq_x <- simulate_parallel(m, nsim = 7, seed = 3, n = 15, block = 2, shocks = TRUE)
  if (.Platform$OS.type == "unix") {
    for (k in c(1, 2, 7))
      expect_identical(simulate_parallel(m, nsim = 7, seed = 3, n = 15, block = 2,
                                         shocks = TRUE, workers = k), seq_x)
  }
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(simulate_parallel(m, nsim = 7, seed = 3, n = 15, block = 2, shocks = TRUE,
                                     workers = cl), seq_x)
  # the shocks travel with their series
  expect_equal(dim(attr(seq_x, "shocks")), c(15, 2, 7))
  expect_identical(unclass(attr(seq_x, "shocks"))[, , 7],
                   unclass(attr(simulate(m, n = 15, shocks = TRUE,
                                         rng = glimmet::glimmet_rng(3, stream = 4)),
                                "shocks"))[, ])
})

test_that("bad arguments are named", {
  expect_error(simulate_parallel(m, nsim = 0, seed = 1, n = 5), "'nsim'")
  expect_error(simulate_parallel(m, nsim = 2, seed = -1, n = 5), "'seed'")
  expect_error(simulate_parallel(m, nsim = 2, seed = 1, n = 5, block = 0.5), "'block'")
  expect_error(simulate_parallel(m, nsim = 2, seed = 1, n = 5, workers = "many"), "'workers'")
  expect_error(simulate_parallel(m, nsim = 2, seed = 1, n = 5, rng = glimmet::glimmet_rng(1)))
})

test_that("futures give the same numbers", {
  skip_if_not_installed("future")
  expect_identical(simulate_parallel(m, nsim = 5, seed = 9, n = 10, block = 2, workers = "future"),
                   simulate_parallel(m, nsim = 5, seed = 9, n = 10, block = 2))
})
