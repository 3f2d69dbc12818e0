# Messages a new user meets: missing arguments are named (with what to give)
# without an internal helper's call, and a covariance that is no covariance
# is called that.

test_that("missing arguments are named without an internal helper's call", {
  m <- varma(A = 0.5, Sig = 1)
  calls <- list(quote(acvf()), quote(psi_weights()), quote(irf()), quote(innovation_cov(m)),
                quote(innovation_cov()), quote(sample_acvf()), quote(cov2corr()), quote(as_acf()),
                quote(spectral_radii()), quote(gamma_times()), quote(varma()), quote(ou()),
                quote(slepian(B = 1)), quote(simulate(m)), quote(predict(m)))
  for (cl in calls) {
    e <- tryCatch(eval(cl), error = function(e) e)
    expect_s3_class(e, "error")
    expect_null(conditionCall(e))
    expect_match(conditionMessage(e), "'[A-Za-z0-9.]+' is required", label = deparse(cl))
  }
  expect_match(tryCatch(innovation_cov(m), error = conditionMessage), "acvf\\(model, 0\\)")
})

test_that("an OU covariance that is not positive semidefinite is called so", {
  expect_error(ou(tau = c(1, 5), cov = matrix(c(1, 2, 2, 1), 2)),
               "'cov' must be positive semidefinite .* smallest eigenvalue is -1")
  expect_error(ou(drift = diag(2), cov = matrix(c(1, 2, 2, 1), 2)), "positive semidefinite")
  # a covariance that is one, but not that of these persistence times, keeps
  # its own message
  expect_error(ou(tau = c(0.01, 100), cov = matrix(c(1, 0.999, 0.999, 1), 2)),
               "cannot be the stationary covariance")
})

test_that("the model methods refuse arguments they do not have, instead of dropping them", {
  m <- varma(A = 0.5, Sig = 1)
  o <- ou(tau = 1, cov = 1)
  s <- slepian(B = 0.5, cov = 1.25)
  cases <- list(
    list(quote(acvf(m, lags = 3)), "unknown argument(s) 'lags' for acvf() of a varma model"),
    list(quote(acvf(o, 1:2, "days")),
         "unknown argument(s) an unnamed argument (\"days\") for acvf() of an ou model"),
    list(quote(acvf(s, 1:2, unit = "days")), "unknown argument(s) 'unit' for acvf() of a slepian model"),
    list(quote(spectral_radii(m, 3)),
         "unknown argument(s) an unnamed argument (3) for spectral_radii() of a varma model"),
    list(quote(spectral_radii(o, 1, lag = 2)), "unknown argument(s) 'lag' for spectral_radii() of an ou model"),
    list(quote(residuals(m, lh, h = 2)), "unknown argument(s) 'h' for residuals() of a varma model")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
  # what the methods do have still matches, by full or partial name
  expect_identical(dim(acvf(m, lag = 3)), c(1L, 1L, 4L))
  expect_identical(dim(acvf(o, 1:2, units = NULL)), c(1L, 1L, 2L))
})
