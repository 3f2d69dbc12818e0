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
