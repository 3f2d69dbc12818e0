test_that("spectral radii of the AR and MA coefficients", {
  cases <- list(
    list(A = 0.5, B = 0.5, ar = 0.5, ma = 0.5),
    list(A = c(1, 0.5), B = c(1, 0.5), ar = (1 + sqrt(3)) / 2, ma = sqrt(0.5)),
    list(A = NULL, B = NULL, ar = 0, ma = 0)
  )
  for (cs in cases) {
    rad <- spectral_radii(varma(A = cs$A, B = cs$B, Sig = 1))
    expect_equal(unname(rad), c(cs$ar, cs$ma), tolerance = 1e-12)
    expect_named(rad, c("AR", "MA"))
  }
})

test_that("the MA radius uses the negated coefficients", {
  # companion of [B1 B2] = [1 0.5] has radius 1.366; of [-1 -0.5] 0.7071
  m <- varma(B = list(1, 0.5), Sig = 1)
  expect_equal(spectral_radii(m)[["MA"]], sqrt(0.5), tolerance = 1e-12)
})

test_that("entry points return plain doubles and raise the library's messages", {
  f <- tessaro:::tessaro_specrad_R
  expect_identical(.Call(f, NULL, diag(3)), 0)
  expect_identical(.Call(tessaro:::tessaro_ma_specrad_R, NULL, diag(3)), 0)
  expect_equal(.Call(f, array(0.5, c(1, 1, 1)), matrix(1)), 0.5)
  expect_error(.Call(f, array(c(0.5, NaN), c(1, 1, 2)), matrix(1)), "^invalid argument$")
  expect_equal(.Call(f, array(1, c(1, 1, 1)), matrix(1)), 1)  # unit root: radius 1, no error
})

test_that("entry points refuse arguments they cannot read safely", {
  f <- tessaro:::tessaro_specrad_R
  bad <- list(
    list(array(1:2, c(1, 1, 2)), matrix(1)),             # integer storage
    list(matrix(0.5, 1, 1), matrix(1)),                  # two extents only
    list(array(0.5, c(1, 1, 2)), diag(3)),               # slices smaller than r
    list(array(0.5, c(3, 3, 1)), 1),                     # second argument without dim
    list("a", diag(2)),
    list(list(1), diag(2)),
    list(array(0.5, c(2, 2, 1)), NULL)
  )
  for (args in bad) expect_error(.Call(f, args[[1]], args[[2]]), "invalid argument")
})

test_that("varma() coerces the accepted forms and rejects bad ones", {
  A <- array(c(0.5, 0.1, 0, 0.3, 0.1, 0, 0, 0.1), c(2, 2, 2))
  forms <- list(A, list(A[, , 1], A[, , 2]))
  for (a in forms) expect_identical(varma(A = a, Sig = diag(2))$A, A)
  m <- varma(A = A[, , 1], B = list(diag(2) * 0.2), Sig = diag(2))
  expect_identical(c(m$r, m$p, m$q), c(2L, 1L, 1L))
  expect_null(varma(A = list(), Sig = 1)$A)
  expect_error(varma(A = diag(3), Sig = diag(2)), "2 x 2")
  expect_error(varma(A = list(diag(2), 1), Sig = diag(2)), "element 2")
  expect_error(varma(Sig = matrix(1:6, 2)), "square")
  expect_error(varma(Sig = matrix(c(1, 2, 3, 4), 2)), "symmetric")
  expect_error(varma(A = NaN, Sig = 1), "finite")
  expect_error(varma(A = "a", Sig = 1))
  expect_error(varma(), "Sig")
  expect_error(spectral_radii(list(A = 1)), "made by varma() or ou()", fixed = TRUE)
})

test_that("printing a model shows its orders and matrices", {
  m <- varma(A = 0.5, B = 0.4, Sig = 2)
  out <- capture.output(print(m))
  expect_match(out[1], "VARMA\\(1, 1\\) model of dimension 1")
  expect_true(all(c("AR (lag 1):", "MA (lag 1):", "Sig: 2 ") %in% out))
  out2 <- capture.output(print(varma(A = diag(0.5, 2), B = diag(0.4, 2), Sig = diag(2))))
  expect_true(any(grepl("^A1:", out2)) && any(grepl("^B1:", out2)) && any(grepl("^Sig:", out2)))
})
