# Partial autocorrelations of models and data: stats::ARMAacf, stats::pacf
# and the Yule-Walker equations written out as oracles.

max_abs <- function(x, y) {
  stopifnot(length(x) == length(y))
  max(abs(as.vector(plain(x)) - as.vector(y)))
}

# The lag-k partial autocorrelation matrix as R defines it: the last
# coefficient of the order-k autoregression that solves the Yule-Walker
# equations Gamma_j = sum_i Phi_i Gamma_{j-i} (j = 1..k, Gamma_{-m} =
# Gamma_m'), solved here as one block-Toeplitz system.
pacf_by_yule_walker <- function(G, K) {
  r <- dim(G)[1]
  gam <- function(m) if (m >= 0) G[, , m + 1] else t(G[, , -m + 1])
  out <- array(0, c(r, r, K))
  for (k in seq_len(K)) {
    T <- matrix(0, r * k, r * k)
    for (i in seq_len(k)) for (j in seq_len(k))
      T[(i - 1) * r + seq_len(r), (j - 1) * r + seq_len(r)] <- gam(j - i)
    rhs <- do.call(cbind, lapply(seq_len(k), gam))
    Phi <- rhs %*% solve(T)
    out[, , k] <- Phi[, (k - 1) * r + seq_len(r)]
  }
  out
}

test_that("partial_acf of univariate ARMA models equals stats::ARMAacf(pacf = TRUE)", {
  cases <- list(
    list(ar = 0.5, ma = numeric()),
    list(ar = 0.99, ma = numeric()),
    list(ar = c(0.5, -0.3), ma = numeric()),
    list(ar = c(1.2, -0.5, 0.1), ma = numeric()),
    list(ar = numeric(), ma = 0.4),
    list(ar = numeric(), ma = c(-0.9, 0.3)),
    list(ar = c(0.5, -0.3), ma = 0.4),
    list(ar = 0.7, ma = c(0.4, 0.2, -0.3)),
    list(ar = -0.6, ma = -0.95)
  )
  for (cs in cases) {
    m <- varma(A = if (length(cs$ar)) cs$ar, B = if (length(cs$ma)) cs$ma, Sig = 2.5)
    P <- partial_acf(m, 30)
    expect_identical(dim(P), c(1L, 1L, 30L))
    ref <- ARMAacf(ar = cs$ar, ma = cs$ma, lag.max = 30, pacf = TRUE)
    expect_lt(max_abs(P, ref), 1e-12)
  }
  # white noise: all zero; an AR(p): zero beyond lag p
  expect_identical(as.vector(partial_acf(varma(Sig = 3), 4)), rep(0, 4))
  expect_lt(max(abs(partial_acf(varma(A = c(0.5, -0.3), Sig = 1), 8)[1, 1, 3:8])), 1e-15)
})

test_that("multivariate partial autocorrelations solve the Yule-Walker equations", {
  m3 <- testcase("mediumARMA1")                     # r = 3, p = q = 3
  m2 <- varma(A = list(matrix(c(0.5, 0.2, -0.1, 0.3), 2), matrix(c(0.2, 0, 0.1, -0.2), 2)),
              B = matrix(c(0.4, -0.2, 0.1, 0.3), 2), Sig = matrix(c(1, 0.6, 0.6, 2), 2))
  for (m in list(m3, m2)) {
    P <- partial_acf(m, 8)
    expect_lt(max_abs(P, pacf_by_yule_walker(plain(acvf(m, 8)), 8)), 1e-11)
  }
  # lag 1: Gamma_1 Gamma_0^-1
  G <- plain(acvf(m2, 1))
  expect_lt(max_abs(partial_acf(m2, 1), G[, , 2] %*% solve(G[, , 1])), 1e-14)
})

test_that("a VAR(p) has Phi_pp = A_p and no partial autocorrelation beyond lag p", {
  A <- array(c(0.4, 0.1, 0, -0.2, 0.3, 0.1, 0.05, 0, 0.2,
               0.1, 0, 0.05, 0, -0.1, 0, 0.1, 0, 0.15), c(3, 3, 2))
  S <- matrix(c(2, 0.5, 0.3, 0.5, 1, -0.2, 0.3, -0.2, 1.5), 3)
  P <- partial_acf(varma(A = A, Sig = S), 6)
  expect_lt(max_abs(P[, , "2"], A[, , 2]), 1e-13)
  expect_lt(max(abs(P[, , 3:6])), 1e-13)
  # one lag: Phi_11 = A_1
  expect_lt(max_abs(partial_acf(varma(A = A[, , 1], Sig = S), 3), c(A[, , 1], rep(0, 18))), 1e-13)
})

test_that("sample_pacf equals stats::pacf and acf(type = 'partial') for one and several series", {
  set.seed(3)
  var2 <- simulate(varma(A = list(matrix(c(0.5, 0.2, 0, -0.1, 0.3, 0.1, 0, 0.1, 0.4), 3),
                                  diag(c(0.2, -0.1, 0.1))),
                         Sig = matrix(c(1, 0.4, 0.2, 0.4, 1, 0.3, 0.2, 0.3, 1), 3)),
                   n = 500, seed = 11)
  returns <- diff(log(EuStockMarkets))
  cases <- list(
    list(x = lh, K = 15),
    list(x = LakeHuron, K = 20),
    list(x = as.vector(sunspot.year), K = 30),
    list(x = returns, K = 26),
    list(x = var2, K = 12),
    list(x = as.data.frame(unclass(var2)), K = 12)
  )
  for (cs in cases) {
    s <- sample_pacf(cs$x, cs$K)
    ref <- stats::pacf(cs$x, lag.max = cs$K, plot = FALSE)
    r <- NCOL(cs$x)
    expect_identical(dim(s), c(r, r, as.integer(cs$K)))
    expect_lt(max(abs(aperm(plain(s), c(3, 1, 2)) - ref$acf)), 1e-12)
    expect_lt(max(abs(aperm(plain(s), c(3, 1, 2)) -
                        stats::acf(cs$x, lag.max = cs$K, type = "partial", plot = FALSE)$acf)),
              1e-12)
    # the conversion to class "acf" carries what stats::pacf gives
    a <- as_acf(s)
    expect_s3_class(a, "acf")
    expect_identical(a$type, "partial")
    expect_equal(a$acf, ref$acf, tolerance = 1e-12, ignore_attr = TRUE)
    expect_identical(a$n.used, NROW(cs$x))
    expect_identical(as.vector(a$lag[, 1, 1]), as.double(seq_len(cs$K)))
  }
})

test_that("sample_pacf of nearly nonstationary levels agrees with stats::pacf as far as rounding allows", {
  # The levels of EuStockMarkets are close to a random walk: the prediction
  # errors are small differences of autocovariances of order 1e6, and a
  # relative change of 1e-15 in the autocovariances (the rounding of their
  # sums, which differ here and in stats::acf) moves the partial
  # autocorrelations by up to some 1e-11. stats::pacf itself is off the
  # exact sample values by 4e-11 at lag 40 (checked in exact rational
  # arithmetic); the two agree to 1e-10.
  for (K in c(12, 40)) {
    s <- sample_pacf(EuStockMarkets, K)
    ref <- stats::pacf(EuStockMarkets, lag.max = K, plot = FALSE)$acf
    expect_lt(max(abs(aperm(plain(s), c(3, 1, 2)) - ref)), 1e-10)
  }
})

test_that("sample_pacf of levels is within rounding of the exact values (rational arithmetic)", {
  # The exact sample partial autocorrelations of the first 300 values of
  # EuStockMarkets, from exact sums of products of the data (Python's
  # fractions) and the recursion in 60-digit decimals.
  python <- "/usr/bin/python3"
  skip_if_not(file.exists(python))
  x <- unclass(EuStockMarkets)[1:300, ]
  K <- 6
  script <- tempfile(fileext = ".py")
  data <- tempfile()
  on.exit(unlink(c(script, data)))
  writeLines(apply(x, 1, function(v) paste(sprintf("%a", v), collapse = " ")), data)
  writeLines(c(
    "import sys",
    "from fractions import Fraction as F",
    "from decimal import Decimal as D, getcontext",
    "getcontext().prec = 60",
    "rows = [[F(float.fromhex(v)) for v in l.split()] for l in open(sys.argv[1])]",
    "n, r, K = len(rows), len(rows[0]), int(sys.argv[2])",
    "mean = [sum(row[i] for row in rows) / n for i in range(r)]",
    "y = [[row[i] - mean[i] for i in range(r)] for row in rows]",
    "dec = lambda f: D(f.numerator) / D(f.denominator)",
    "G = [[[dec(sum(y[t + k][i] * y[t][j] for t in range(n - k)) / n) for j in range(r)]",
    "      for i in range(r)] for k in range(K + 1)]",
    "mm = lambda A, B: [[sum(A[i][l] * B[l][j] for l in range(r)) for j in range(r)] for i in range(r)]",
    "tr = lambda A: [[A[j][i] for j in range(r)] for i in range(r)]",
    "sub = lambda A, B: [[A[i][j] - B[i][j] for j in range(r)] for i in range(r)]",
    "def inv(A):",
    "    M = [row[:] + [D(int(i == j)) for j in range(r)] for i, row in enumerate(A)]",
    "    for c in range(r):",
    "        p = max(range(c, r), key=lambda i: abs(M[i][c]))",
    "        M[c], M[p] = M[p], M[c]",
    "        M[c] = [v / M[c][c] for v in M[c]]",
    "        for i in range(r):",
    "            if i != c:",
    "                f = M[i][c]",
    "                M[i] = [a - f * b for a, b in zip(M[i], M[c])]",
    "    return [row[r:] for row in M]",
    "# Yule-Walker: [Gamma_1..Gamma_k] = [Phi_1..Phi_k] T, T block (i, j) = Gamma_{j-i}",
    "gam = lambda m: G[m] if m >= 0 else tr(G[-m])",
    "for k in range(1, K + 1):",
    "    T = [[gam(j - i)[a][b] for j in range(k) for b in range(r)] for i in range(k) for a in range(r)]",
    "    rk = r * k",
    "    M = [row[:] + [D(int(i == j)) for j in range(rk)] for i, row in enumerate(T)]",
    "    for c in range(rk):",
    "        p = max(range(c, rk), key=lambda i: abs(M[i][c]))",
    "        M[c], M[p] = M[p], M[c]",
    "        M[c] = [v / M[c][c] for v in M[c]]",
    "        for i in range(rk):",
    "            if i != c:",
    "                f = M[i][c]",
    "                M[i] = [a - f * b for a, b in zip(M[i], M[c])]",
    "    Tinv = [row[rk:] for row in M]",
    "    rhs = [[gam(j // r + 1)[a][j % r] for j in range(rk)] for a in range(r)]",
    "    last = [[sum(rhs[a][l] * Tinv[l][(k - 1) * r + b] for l in range(rk)) for b in range(r)]",
    "            for a in range(r)]",
    "    print(' '.join(repr(float(last[a][b])) for b in range(r) for a in range(r)))"),
    script)
  out <- system2(python, c(shQuote(script), shQuote(data), K), stdout = TRUE)
  exact <- array(scan(text = out, quiet = TRUE), c(4, 4, K))
  s <- sample_pacf(x, K)
  expect_lt(max(abs(plain(s) - exact)), 1e-11)
  ref <- stats::pacf(x, lag.max = K, plot = FALSE)$acf
  expect_lt(max(abs(aperm(ref, c(2, 3, 1)) - exact)), 1e-11)  # R's own rounding
})

test_that("partial autocorrelation arrays are lag arrays from lag 1", {
  S <- matrix(c(1, 0.3, 0.3, 2), 2, dimnames = list(c("y", "z"), c("y", "z")))
  m <- varma(A = matrix(c(0.5, 0.2, -0.1, 0.3), 2), Sig = S)
  P <- partial_acf(m, 3)
  expect_s3_class(P, "lag_array")
  expect_identical(dimnames(P), list(c("y", "z"), c("y", "z"), c("1", "2", "3")))
  expect_identical(attr(P, "what"), "partial autocorrelation")
  out <- capture.output(print(P))
  expect_identical(out[1], "Partial autocorrelation, lags 1 to 3")
  expect_true("lag 3:" %in% out)
  d <- as.data.frame(P)
  expect_identical(names(d), c("lag", "series", "lagged", "value"))
  expect_identical(unique(d$lag), 1:3)
  expect_identical(d$value[d$lag == 1 & d$series == "z" & d$lagged == "y"], P["z", "y", "1"])
  a <- as_acf(P)
  expect_identical(a$type, "partial")
  expect_identical(a$snames, c("y", "z"))
  s <- sample_pacf(data.frame(y = rnorm(50), z = rnorm(50)), 4)
  expect_identical(attr(s, "n.used"), 50L)
  expect_identical(dimnames(s)[[3]], as.character(1:4))
  expect_error(cov2corr(P), "'S' holds partial autocorrelations, not covariances")
})

test_that("partial autocorrelations refuse what they cannot compute, with reasons", {
  m <- varma(A = 0.5, Sig = 1)
  expect_error(partial_acf(m, 0), "'lag.max' must be at least 1")
  expect_error(partial_acf(m, 1.5), "'lag.max' must be a non-negative whole number")
  expect_error(partial_acf(list(), 3), "'model' must be a varma model")
  expect_error(partial_acf(), "'model' is required")
  expect_error(partial_acf(varma(A = 1.01, Sig = 1), 3), "the model is not stationary")
  expect_error(sample_pacf(1:5, 5), "'lag.max' must be less than the number of observations")
  expect_error(sample_pacf(c(1, NA, 3, 4), 1), "missing or non-finite values")
  expect_error(sample_pacf(), "'x' is required")
  # the same shocks drive two identical series: their covariance is singular
  expect_error(partial_acf(varma(A = diag(0.5, 2), Sig = matrix(1, 2, 2)), 3),
               "the covariance matrix of the series is singular")
  # one shock moves both series, but differently: predicted without error
  # from one lag, so partial autocorrelations stop at lag 1
  single <- varma(A = matrix(c(0.5, 0.1, 0.2, -0.3), 2), Sig = matrix(1, 2, 2))
  expect_identical(dim(partial_acf(single, 1)), c(2L, 2L, 1L))
  expect_error(partial_acf(single, 2),
               "the partial autocorrelations beyond lag 1 are not defined: the series are predicted without error from 1 lag ")
  expect_error(sample_pacf(cbind(a = rnorm(20), b = 3), 2),
               "the covariance matrix of the series is singular \\(for instance a constant series")
})

test_that("a user's script plots sample partial autocorrelations over the model's at top level", {
  code <- paste(
    "library(tessaro)",
    "m <- varma(A = list(0.6, -0.3), Sig = 1)",
    "x <- simulate(m, n = 300, seed = 1)",
    "pdf(NULL)",
    "plot(sample_pacf(x, 12), theory = partial_acf(m, 12))",
    "print(round(partial_acf(m, 3)[1, 1, ], 6))",
    "print(all.equal(as_acf(sample_pacf(lh, 8))$acf, pacf(lh, 8, plot = FALSE)$acf, tolerance = 1e-12))",
    sep = "; ")
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)),
                 stdout = TRUE, stderr = TRUE)
  expect_null(attr(out, "status"))
  expect_true(any(grepl("0.461538 -0.300000  0.000000", out, fixed = TRUE)))
  expect_true("[1] TRUE" %in% out)
})
