entry <- function(name = "", index = 0L, rho = 0, p = 0L, q = 0L, r = 0L, rng = NULL)
  .Call(tessaro:::tessaro_testcase_R, name, index, rho, p, q, r, rng)

hilbert <- function(r) outer(seq_len(r), seq_len(r), function(i, j) 1 / (i + j - 1))

test_that("testcases() lists the sixteen models with their dimensions", {
  tc <- testcases()
  expect_s3_class(tc, "data.frame")
  expect_named(tc, c("index", "name", "p", "q", "r"))
  expect_identical(tc$index, 1:16)
  expect_type(tc$name, "character")
  expect_identical(tc$name[c(1, 4, 13, 15, 16)],
                   c("tinyAR", "smallAR1", "mediumARMA2", "largeAR", "largeARMA"))
  expect_identical(unlist(tc[14, c("p", "q", "r")], use.names = FALSE), c(0L, 2L, 3L))
  expect_identical(unlist(tc[15, c("p", "q", "r")], use.names = FALSE), c(5L, 0L, 7L))

  raw <- .Call(tessaro:::tessaro_testcases_R)
  expect_type(raw, "list")
  expect_named(raw, c("index", "name", "p", "q", "r"))
})

test_that("every catalogue model is a stationary varma model, the same by name and index", {
  tc <- testcases()
  for (i in tc$index) {
    m <- testcase(tc$name[i])
    expect_s3_class(m, "varma")
    expect_identical(c(m$p, m$q, m$r), c(tc$p[i], tc$q[i], tc$r[i]))
    expect_identical(testcase(i), m)
    expect_lt(spectral_radii(m)[["AR"]], 1)
    expect_true(all(eigen(m$Sig, symmetric = TRUE, only.values = TRUE)$values > 0))
  }
})

test_that("literal values come out exactly, in R's matrix orientation", {
  m <- testcase("smallAR1")
  expect_identical(m$A[2, 2, 1], 0.100000001)
  expect_identical(m$A[1, 2, 1], 0.1)
  expect_identical(m$Sig, matrix(c(2, 1, 1, 3), 2))
  expect_identical(testcase("mediumARMA2")$A[1, 1, 2], 0.17 + 0.01)
  expect_identical(testcase("smallARMA1")$A[, , 1], matrix(c(0.3, 0.4, 0.1, 0.2), 2))
  expect_identical(testcase("mediumMA1")$B[1, 2, 1], 0.25)
  expect_null(testcase("tinyMA")$A)
  expect_null(testcase("tinyAR")$B)
})

test_that("largeAR does not depend on R's random-number state", {
  set.seed(1)
  a <- testcase("largeAR")
  set.seed(2)
  b <- testcase("largeAR")
  expect_identical(a, b)
  expect_true(all(a$A > 0 & a$A < 0.05))
  expect_equal(a$Sig, hilbert(7) + diag(7))
})

test_that("the rho model has the requested spectral radius", {
  m <- testcase("rho", p = 1, q = 1, r = 2, rho = 0.5)
  expect_equal(m$Sig, hilbert(2) + 0.2 * diag(2))
  expect_identical(m$B, array(0.5, c(2, 2, 1)))
  expect_equal(m$A[, , 1] / m$A[1, 1, 1], matrix(c(1, 0.5, 0.5, 1), 2))
  expect_lt(abs(spectral_radii(m)[["AR"]] - 0.5), 1e-6)

  m <- testcase("rho", p = 3, q = 2, r = 4, rho = 0.95)
  expect_lt(abs(spectral_radii(m)[["AR"]] - 0.95), 1e-6)
  expect_true(all(testcase("rho", p = 2, q = 0, r = 3, rho = 0)$A == 0))
  expect_null(testcase("rho", p = 0, q = 1, r = 2, rho = 0)$A)
})

test_that("the constant model has the documented entries", {
  m <- testcase(-1, p = 2, q = 1, r = 2)
  expect_true(all(m$A == 0.125))
  expect_true(all(m$B == 0.5))
  expect_equal(m$Sig, hilbert(2) + 0.2 * diag(2))
})

test_that("the random model follows set.seed() and a given generator", {
  set.seed(42)
  a <- testcase(0, p = 2, q = 1, r = 3)
  set.seed(42)
  b <- testcase(0, p = 2, q = 1, r = 3)
  expect_identical(a, b)
  set.seed(43)
  expect_false(identical(testcase(0, p = 2, q = 1, r = 3)$A, a$A))
  expect_lt(spectral_radii(a)[["AR"]], 1)
  expect_true(all(a$A > 0 & a$A < 0.5 / 6))
  expect_true(all(a$B > 0 & a$B < 1 / 3))

  g1 <- glimmet::glimmet_rng(7)
  g2 <- glimmet::glimmet_rng(7)
  expect_identical(testcase(0, p = 1, q = 1, r = 2, rng = g1),
                   testcase(0, p = 1, q = 1, r = 2, rng = g2))
})

test_that("testcase() validates its arguments", {
  cases <- list(
    list(quote(testcase()), "required"),
    list(quote(testcase(c("tinyAR", "tinyMA"))), "single name or index"),
    list(quote(testcase(NA_character_)), "single name or index"),
    list(quote(testcase(1.5)), "single name or index"),
    list(quote(testcase(NA_real_)), "single name or index"),
    list(quote(testcase(TRUE)), "single name or index"),
    list(quote(testcase(list(1))), "single name or index"),
    list(quote(testcase("tinyAR", p = 1)), "'p' not used"),
    list(quote(testcase("tinyAR", rng = glimmet::glimmet_rng(1))), "only by the random model"),
    list(quote(testcase(-1, p = 1, q = 1, r = 2, rho = 0.5)), "'rho' not used"),
    list(quote(testcase("rho", p = 1, q = 1, r = 2)), "'rho' required"),
    list(quote(testcase(0, p = 1, r = 2)), "'q' required"),
    list(quote(testcase(-1, p = -1, q = 0, r = 2)), "'p' must be a whole number, 0 or more"),
    list(quote(testcase(-1, p = 1, q = 0, r = 0)), "'r' must be a whole number, 1 or more"),
    list(quote(testcase(-1, p = "1", q = 0, r = 2)), "'p' must be a whole number"),
    list(quote(testcase("rho", p = 1, q = 0, r = 2, rho = -1)), "'rho' must be a single finite"),
    list(quote(testcase("rho", p = 1, q = 0, r = 2, rho = Inf)), "'rho' must be a single finite"),
    list(quote(testcase("rho", p = 0, q = 1, r = 2, rho = 0.5)), "'rho' must be 0 when 'p' is 0"),
    list(quote(testcase("nosuchmodel")), "unknown test model 'nosuchmodel'; known names: tinyAR"),
    list(quote(testcase(17)), "unknown test model index 17"),
    list(quote(testcase(-2)), "unknown test model index -2"),
    list(quote(testcase(0, p = 1, q = 0, r = 2, rng = "not a generator")),
         "'rng' must come from glimmet_rng() (or be NULL)")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
})

test_that("the entry point selects models like the public function", {
  m <- entry("mediumMA2")
  expect_named(m, c("A", "B", "Sig"))
  expect_null(m$A)
  expect_identical(dim(m$B), c(3L, 3L, 2L))
  expect_identical(dim(m$Sig), c(3L, 3L))
  expect_identical(entry(index = 14L), m)

  expect_error(entry("max"), "unknown testcase", fixed = TRUE)
  expect_error(entry("rho", index = 2L, p = 1L, q = 1L, r = 2L, rho = 0.5),
               "invalid argument", fixed = TRUE)
  expect_error(entry(index = -5L, p = 1L, q = 1L, r = 2L), "unknown testcase", fixed = TRUE)
  expect_error(entry(strrep("a", 32)), "testcase name is too long", fixed = TRUE)
  expect_error(entry(strrep("a", 31)), "unknown testcase", fixed = TRUE)
  expect_error(entry(index = -1L, p = 1073741824L, r = 1073741824L),
               "problem size too large", fixed = TRUE)
  expect_error(entry(index = 0L, p = 1L, r = 2L, rng = list()),
               "could not obtain a Glimmet random number generator", fixed = TRUE)
})

test_that("the entry points never crash on arguments of the wrong kind", {
  bad <- list(NULL, NA_character_, character(0), 1, list("tinyAR"), TRUE, as.raw(1), quote(x),
              new.env(), sum, NA_integer_, -1L, 1e10)
  # Whatever each call returns or raises, R must survive it.
  for (x in bad) suppressWarnings({
    try(entry(name = x), silent = TRUE)
    try(entry("tinyAR", index = x), silent = TRUE)
    try(entry(index = -1L, p = x, q = 0L, r = 2L), silent = TRUE)
    try(entry(index = -1L, p = 1L, q = x, r = 2L), silent = TRUE)
    try(entry(index = -1L, p = 1L, q = 0L, r = x), silent = TRUE)
    try(entry("rho", p = 1L, q = 0L, r = 2L, rho = x), silent = TRUE)
    try(entry(index = 0L, p = 1L, q = 0L, r = 2L, rng = x), silent = TRUE)
  })
  for (x in list(NULL, NA_character_, character(0), 1, list("tinyAR"), sum))
    expect_error(entry(name = x), "invalid argument", fixed = TRUE)
  expect_error(entry("tinyAR", index = NULL), "invalid argument", fixed = TRUE)
  expect_error(entry(index = -1L, p = -1L, q = 0L, r = 2L), "invalid argument", fixed = TRUE)
  expect_error(entry(index = -1L, p = NA_integer_, q = 0L, r = 2L), "invalid argument",
               fixed = TRUE)
  expect_error(entry(index = -1L, p = 1L, q = 0L, r = 0L), "invalid argument", fixed = TRUE)
  expect_error(entry("rho", p = 1L, q = 0L, r = 2L, rho = NA_real_), "invalid argument",
               fixed = TRUE)
  expect_error(.Call(tessaro:::tessaro_testcases_R, 1))
  # results whose element counts do not fit the library's 32-bit counts
  expect_error(entry("rho", p = 100000L, q = 0L, r = 100000L, rho = 0.9), "^problem size too large$")
  expect_error(entry(index = -1L, p = 1L, q = 1000L, r = 2000L), "^problem size too large$")
})
