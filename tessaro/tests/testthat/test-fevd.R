# Forecast-error variance decomposition and the impulse responses of an
# ordering of the series: statsmodels' VAR and the definitions written out.

# Shares written out from the psi weights and a Cholesky factor of Sig in
# the given order (o: series numbers), as [horizon, shock, response].
fevd_by_definition <- function(m, H, o) {
  r <- m$r
  L <- matrix(0, r, r)
  L[o, o] <- t(chol(m$Sig[o, o]))
  psi <- plain(psi_weights(m, H - 1))
  out <- array(0, c(H, r, r))
  acc <- matrix(0, r, r)
  for (h in seq_len(H)) {
    acc <- acc + (psi[, , h] %*% L)^2
    out[h, , ] <- t(acc / rowSums(acc))
  }
  out
}

test_that("fevd and the ordered responses equal statsmodels' VAR fevd and irf", {
  python <- "/usr/bin/python3"
  skip_if_not(file.exists(python))
  ok <- suppressWarnings(system2(python, c("-c", shQuote("import statsmodels")),
                                 stdout = FALSE, stderr = FALSE))
  skip_if_not(ok == 0, "statsmodels is not installed")
  script <- normalizePath(test_path("var_fevd.py"))
  series <- c("gdp", "cpi", "rate")
  S <- matrix(c(1, 0.5, 0.3, 0.5, 2, -0.4, 0.3, -0.4, 1.5), 3, dimnames = list(series, series))
  truth <- varma(A = list(matrix(c(0.5, 0.2, 0, -0.1, 0.3, 0.1, 0.1, 0.1, 0.4), 3),
                          diag(c(0.2, -0.1, 0.1))), Sig = S)
  y <- simulate(truth, n = 400, seed = 5)
  data <- tempfile()
  on.exit(unlink(data))
  writeBin(as.vector(t(unclass(y))), data, endian = "little")
  H <- 12
  for (o in list(1:3, c(3L, 1L, 2L), c(2L, 3L, 1L))) {
    out <- system2(python, c(shQuote(script), shQuote(data), 2, H, paste(o - 1L, collapse = ",")),
                   stdout = TRUE)
    vals <- lapply(out, function(l) scan(text = l, quiet = TRUE))
    # the fitted model, in the reordered series of statsmodels, back in ours
    A <- aperm(array(vals[[1]], c(3, 3, 2)), c(2, 1, 3))
    Sig <- matrix(vals[[2]], 3, byrow = TRUE)
    back <- order(o)
    Sig <- Sig[back, back]
    dimnames(Sig) <- list(series, series)
    m <- varma(A = A[back, back, ], Sig = Sig)
    fv <- fevd(m, H, order = series[o])
    sm <- aperm(array(vals[[3]], c(3, H, 3)), c(2, 1, 3))   # horizon, shock, response
    expect_lt(max(abs(plain(fv)[, o, o] - sm)), 1e-12)
    expect_identical(attr(fv, "order"), series[o])
    ir <- irf(m, H - 1, order = series[o])
    expect_lt(max(abs(plain(ir)[o, o, ] - aperm(array(vals[[4]], c(3, 3, H)), c(2, 1, 3)))), 1e-12)
    cu <- irf(m, H - 1, order = o, cumulative = TRUE)
    expect_lt(max(abs(plain(cu)[o, o, ] - aperm(array(vals[[5]], c(3, 3, H)), c(2, 1, 3)))), 1e-12)
  }
})

test_that("fevd of VARMA models follows its definition; shares add up to one", {
  m3 <- testcase("mediumARMA1")   # r = 3, p = q = 3
  unit <- varma(A = diag(2), B = matrix(c(0.3, 0.1, 0, 0.2), 2),
                Sig = matrix(c(1, -0.4, -0.4, 2), 2))  # unit roots: finite horizons still
  for (cs in list(list(m = m3, o = 1:3), list(m = m3, o = c(2L, 3L, 1L)),
                  list(m = unit, o = 2:1))) {
    fv <- fevd(cs$m, 15, order = cs$o)
    expect_identical(dim(fv), c(15L, cs$m$r, cs$m$r))
    expect_lt(max(abs(plain(fv) - fevd_by_definition(cs$m, 15, cs$o))), 1e-13)
    expect_lt(max(abs(apply(plain(fv), c(1, 3), sum) - 1)), 1e-14)
    # at horizon 1 the first series of the ordering owns its forecast error
    expect_identical(plain(fv)[1, cs$o[1], cs$o[1]], 1)
  }
  # a diagonal Sig: no ordering changes anything
  d <- varma(A = matrix(c(0.5, 0.3, 0.1, 0.6), 2), Sig = diag(c(1, 3)))
  expect_identical(as.vector(fevd(d, 6)), as.vector(fevd(d, 6, order = 2:1)))
  # one series: all its variance is its own shock's
  expect_identical(as.vector(fevd(varma(A = 0.9, B = 0.5, Sig = 2), 5)), rep(1, 5))
})

test_that("irf keeps its calls and adds orderings and cumulative responses", {
  S <- matrix(c(4, 2, 2, 3), 2, dimnames = list(c("y", "z"), c("y", "z")))
  m <- varma(A = matrix(c(0.5, 0.2, 0, 0.4), 2), B = diag(0.3, 2), Sig = S)
  base <- irf(m, 6)
  # the model's order gives the same numbers as before, now as a Cholesky
  # factor in that order
  expect_lt(max(abs(plain(irf(m, 6, order = c("y", "z"))) - plain(base))), 1e-15)
  expect_null(attr(base, "order"))
  expect_identical(attr(base, "what"), "impulse responses")
  zy <- irf(m, 6, order = c("z", "y"))
  expect_identical(attr(zy, "order"), c("z", "y"))
  expect_identical(capture.output(print(zy))[1:2],
                   c("Impulse responses, lags 0 to 6", "Cholesky ordering: z, y"))
  L <- matrix(0, 2, 2)
  L[2:1, 2:1] <- t(chol(S[2:1, 2:1]))
  psi <- plain(psi_weights(m, 6))
  for (s in 0:6) expect_lt(max(abs(plain(zy)[, , s + 1] - psi[, , s + 1] %*% L)), 1e-14)
  expect_identical(unclass(zy)[2, 1, 1], 0)  # the shock of y does not move z at once
  cu <- irf(m, 6, cumulative = TRUE)
  expect_lt(max(abs(plain(cu) - aperm(apply(plain(base), 1:2, cumsum), c(2, 3, 1)))), 1e-14)
  expect_identical(attr(cu, "what"), "cumulative impulse responses")
  expect_identical(capture.output(print(cu))[1], "Cumulative impulse responses, lags 0 to 6")
  # a singular Sig: responses without an ordering still work, cumulative too
  sing <- varma(A = diag(0.5, 2), Sig = matrix(1, 2, 2))
  expect_lt(max(abs(plain(irf(sing, 3, cumulative = TRUE))[, , 4] -
                      apply(plain(irf(sing, 3)), 1:2, sum))), 1e-15)
})

test_that("fevd prints, converts to a data frame, and refuses bad arguments", {
  S <- matrix(c(1, 0.5, 0.5, 2), 2, dimnames = list(c("y", "z"), c("y", "z")))
  m <- varma(A = matrix(c(0.5, 0.3, 0.1, 0.6), 2), Sig = S)
  fv <- fevd(m, 4, order = c("z", "y"))
  expect_s3_class(fv, "varma_fevd")
  expect_identical(names(dimnames(fv)), c("horizon", "shock", "response"))
  out <- capture.output(print(fv))
  expect_identical(out[1:2], c("Forecast-error variance decomposition, horizons 1 to 4",
                               "Cholesky ordering: z, y"))
  expect_true("Shares of the shocks in the forecast-error variance of z:" %in% out)
  d <- as.data.frame(fv)
  expect_identical(names(d), c("response", "horizon", "shock", "share"))
  expect_identical(nrow(d), 16L)
  expect_identical(d$share[d$response == "y" & d$horizon == 3 & d$shock == "z"],
                   unclass(fv)[3, "z", "y"])
  expect_equal(tapply(d$share, list(d$response, d$horizon), sum), matrix(1, 2, 4),
               ignore_attr = TRUE, tolerance = 1e-14)
  # without series names: numbers
  u <- fevd(varma(A = diag(0.5, 2), Sig = diag(2)), 2, order = 2:1)
  expect_identical(attr(u, "order"), 2:1)
  expect_identical(unique(as.data.frame(u)$shock), c("Series 1", "Series 2"))

  expect_error(fevd(m, 0), "'horizon' must be at least 1")
  expect_error(fevd(m, 2.5), "'horizon' must be a non-negative whole number")
  expect_error(fevd(m, 3, order = "z"), "'order' must give every series once")
  expect_error(fevd(m, 3, order = c("z", "z")), "'order' must give every series once")
  expect_error(fevd(m, 3, order = c(1, 3)), "'order' must give every series once")
  expect_error(fevd(varma(A = diag(0.5, 2), Sig = diag(2)), 3, order = c("a", "b")),
               "the model's series have no names")
  expect_error(irf(m, 3, cumulative = NA), "'cumulative' must be TRUE or FALSE")
  expect_error(fevd(varma(A = diag(0.5, 2), Sig = matrix(1, 2, 2)), 3),
               "'Sig' must be positive definite")
  expect_error(fevd(), "'model' is required")
  expect_error(fevd(list()), "'model' must be a varma model")
})

test_that("a user's script decomposes a fitted VAR at top level", {
  code <- paste(
    "library(tessaro)",
    "fit <- ar(EuStockMarkets[, 1:2], order.max = 1, aic = FALSE)",
    "m <- as_varma(fit)",
    "fv <- fevd(m, 5, order = c(\"SMI\", \"DAX\"))",
    "print(fv)",
    "pdf(NULL); plot(fv); plot(irf(m, 10, order = 2:1, cumulative = TRUE))",
    sep = "; ")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  expect_true("Cholesky ordering: SMI, DAX" %in% out)
  expect_true("Shares of the shocks in the forecast-error variance of DAX:" %in% out)
})
