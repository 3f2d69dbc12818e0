# Runs the testthat suites of the installed packages named on the command line
# and prints one closing line; exits non-zero when any expectation fails.
suppressPackageStartupMessages(library(testthat))
pkgs <- commandArgs(trailingOnly = TRUE)
passed <- 0L; failed <- 0L; skipped <- 0L
for (pkg in pkgs) {
  cat("\n== testthat:", pkg, "==\n")
  res <- as.data.frame(test_dir(file.path(pkg, "tests", "testthat"), package = pkg,
                                load_package = "installed", reporter = "summary",
                                stop_on_failure = FALSE))
  passed <- passed + sum(res$passed)
  failed <- failed + sum(res$failed) + sum(res$error)
  skipped <- skipped + sum(res$skipped)
}
cat(sprintf("\ntestthat: %d passed, %d failed, %d skipped\n", passed, failed, skipped))
quit(status = if (failed > 0) 1 else 0)
