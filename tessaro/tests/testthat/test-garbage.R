# Entry points called with arguments of the wrong type or shape: each call
# returns a value or raises an R error, never crashes.

test_that("array checks refuse extents whose product overflows before comparing it", {
  # The product of the first three extents overflows any 64-bit count; the
  # zero extent last makes the object itself empty and valid for R.
  huge <- array(numeric(0), c(2147483647, 2147483647, 2147483647, 0))
  cases <- list(
    list(tessaro:::tessaro_cov2corr_R, list(huge)),
    list(tessaro:::tessaro_autocov_R, list(huge, 0L, "covariance")),
    list(tessaro:::tessaro_cov2corr_R, list(array(numeric(0), c(2147483647, 2147483647, 0)))),
    list(tessaro:::tessaro_autocov_R, list(array(numeric(0), c(2147483647, 0)), 0L, "covariance"))
  )
  for (case in cases)
    expect_error(do.call(.Call, c(list(case[[1]]), case[[2]])), "invalid argument", fixed = TRUE)
})

test_that("every entry point survives random garbage arguments in a child R process", {
  driver <- test_path("garbage-driver.R")
  skip_if_not(file.exists(driver))
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(driver), "150", "9"),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  expect_null(status, label = paste(c("driver exit status", status, tail(out, 20)), collapse = "\n"))
  summary <- grep("^garbage: ", out, value = TRUE)
  expect_length(summary, 1L)
  # Both outcomes occur: the driver reaches computations, not only checks.
  counts <- as.integer(regmatches(summary, gregexpr("[0-9]+", summary))[[1]])
  expect_true(counts[2] > 0 && counts[3] > 0, label = summary)
})
