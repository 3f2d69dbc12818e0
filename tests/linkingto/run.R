# Builds and installs the test package tessarouser (LinkingTo: tessaro) into a
# temporary library, then checks that its calls through R's registry of
# C-callable routines agree with tessaro's own R functions.
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
lib <- tempfile("tessarouser-lib")
dir.create(lib)
libs <- paste(c(lib, .libPaths()), collapse = .Platform$path.sep)
out <- system2(file.path(R.home("bin"), "R"),
               c("CMD", "INSTALL", "--no-multiarch", "--no-test-load", paste0("--library=", lib),
                 shQuote(file.path(here, "tessarouser"))),
               stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", libs))
if (!is.null(attr(out, "status"))) {
  writeLines(out)
  stop("installing the test package tessarouser failed")
}
.libPaths(c(lib, .libPaths()))
library(testthat)
library(tessaro)
library(tessarouser)

test_that("the autocovariance through the registry equals acvf()", {
  A <- array(c(0.5, 0.1, -0.2, 0.3, 0.1, 0, 0, 0.1), c(2, 2, 2))
  B <- array(c(0.4, 0, 0.2, 0.3), c(2, 2, 1))
  Sig <- matrix(c(1, 0.3, 0.3, 2), 2)
  m <- varma(A, B, Sig)
  expect_identical(as.vector(user_acvf(A, B, Sig, 6)), as.vector(acvf(m, lag.max = 6)))
  expect_error(user_acvf(array(c(1.5, 0, 0, 1.5), c(2, 2, 1)), NULL, Sig, 3),
               "nonstationary model")
})

test_that("the simulation through the registry equals simulate() with the same generator", {
  A <- array(c(0.5, 0.1, -0.2, 0.3), c(2, 2, 1))
  B <- array(c(0.4, 0, 0.2, 0.3), c(2, 2, 1))
  Sig <- matrix(c(1, 0.3, 0.3, 2), 2)
  X <- user_sim(A, B, Sig, n = 30, nsim = 3, seed = 5)
  x <- simulate(varma(A, B, Sig), nsim = 3, n = 30, rng = glimmet::glimmet_rng(5))
  expect_identical(as.vector(aperm(X, c(2, 1, 3))), as.vector(x))
})

test_that("the OU simulation through the registry equals simulate() with the same generator", {
  tau <- c(0.5, 2)
  cov <- matrix(c(1, 0.4, 0.4, 1), 2)
  times <- c(0, 0.1, 0.5, 2, 2.01, 7)
  X <- user_ou_sim(tau, cov, times, seed = 8)
  x <- simulate(ou(tau = tau, cov = cov), times = times, rng = glimmet::glimmet_rng(8))
  expect_identical(as.vector(t(X)), as.vector(x))
})
