# Benchmark of the matrix exponential and the OU simulation:
#  - exp(A) for n = 40 and 200 against scipy.linalg.expm (Debian's
#    python3-scipy, run by bench/ou_expm_scipy.py) and expm::expm (Debian's
#    r-cran-expm). The library's exponential is SLICOT's MB05OD as linked into
#    it (with its own XERBLA), called through .C on a private copy of the
#    library: the exported wrapper only adds O(n^2) checks and copies;
#  - OU simulation per value against the floor, glimmet's time for the same
#    number of standard normals (gl_rnorm): persistence times on a regular grid
#    (n = 3, 10^5 times, 1 path and 100 paths), through the entry point;
#  - the drift form at irregular gamma-distributed times against a direct R
#    implementation (a matrix exponential per gap and a multivariate normal draw);
#  - glimmet's d = 1 multivariate path (gl_rmvnorm, and glimmet_mvn into an array
#    the caller allocated) against its plain normals (gl_rnorm).
# Repetitions are interleaved (each round times every contender once), times are
# medians over rounds, and results are compared. Times are CPU times of this
# process (user + system; everything here runs on one thread), which other
# load on a shared machine disturbs far less than the wall clock; the first
# round is a warm-up and not counted. Targets are reported as
# PASS/MISS lines; a MISS does not fail the run.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/ou.R

source(file.path("bench", "record.R"))
suppressPackageStartupMessages({
  library(tessaro)
  library(glimmet)
  library(expm)
})

python <- "/usr/bin/python3"  # Debian's, which has python3-scipy
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
peer_script <- file.path(bench_dir, "ou_expm_scipy.py")

rounds <- 6L
budget <- 0.2  # seconds of timed calls per contender and round (exponential)

work <- tempfile("ou-bench-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)

verdict <- function(label, ok) cat(sprintf("%-4s %s\n", if (ok) "PASS" else "MISS", label))

cpu <- function() sum(proc.time()[1:2])

# CPU seconds per call of f over at least `budget` seconds.
time_per_call <- function(f, budget) {
  calls <- 0L
  start <- cpu()
  repeat {
    f()
    calls <- calls + 1L
    used <- cpu() - start
    if (used >= budget) break
  }
  used / calls
}

# The same, with the CPU time of R's garbage collections during the calls
# (gc.time()) taken out: net and gc seconds per call.
time_per_call_nogc <- function(f, budget) {
  calls <- 0L
  start <- cpu()
  gc0 <- sum(gc.time()[1:2])
  repeat {
    f()
    calls <- calls + 1L
    used <- cpu() - start
    if (used >= budget) break
  }
  collected <- sum(gc.time()[1:2]) - gc0
  c(net = (used - collected) / calls, gc = collected / calls)
}

elapsed <- function(expr) {
  t0 <- cpu()
  force(expr)
  cpu() - t0
}

# Median over the rounds after the first.
med_after_warmup <- function(x) if (NROW(x) > 1L) median(x[-1]) else median(x)

# ---- matrix exponential ----

lib <- system.file("libs", paste0("tessaro", .Platform$dynlib.ext), package = "tessaro")
copy <- file.path(work, paste0("tessaro_bench", .Platform$dynlib.ext))
invisible(file.copy(lib, copy))
dyn.load(copy)

mb05od <- function(A) {
  n <- nrow(A)
  ldwork <- if (n > 1L) n * (2L * n + 10L) + 9L else 1L
  r <- .C("mb05od_", charToRaw("S"), n, 9L, 1, A = A, n, 0L, 0L, integer(n), double(ldwork),
          as.integer(ldwork), 0L, info = 0L, PACKAGE = "tessaro_bench")
  if (r$info != 0L) stop("MB05OD failed with INFO = ", r$info)
  r$A
}

set.seed(20261215)
sizes <- c(40L, 200L)
mats <- lapply(sizes, function(n) matrix(rnorm(n * n), n) / sqrt(n))
names(mats) <- sizes
for (n in sizes) writeBin(as.vector(mats[[as.character(n)]]), file.path(work, sprintf("expm_%d.bin", n)),
                          endian = "little")
writeLines(as.character(sizes), file.path(work, "sizes.txt"))

run_scipy <- function() {
  out <- system2(python, c(shQuote(peer_script), shQuote(work), budget), stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("scipy run failed:\n", paste(out, collapse = "\n"))
  fields <- strsplit(out[grepl("^[0-9]+ ", out)], " ")
  setNames(vapply(fields, function(f) as.numeric(f[2]), 0), vapply(fields, `[`, "", 1))
}

cat("Matrix exponential exp(A), A with N(0, 1/n) entries: tessaro (MB05OD) vs scipy and expm::expm\n")
times <- array(NA_real_, c(rounds, length(sizes), 3),
               dimnames = list(NULL, sizes, c("tessaro", "scipy", "expm")))
for (round in seq_len(rounds)) {
  for (n in as.character(sizes)) {
    A <- mats[[n]]
    times[round, n, "tessaro"] <- time_per_call(function() mb05od(A), budget)
    times[round, n, "expm"] <- time_per_call(function() expm::expm(A), budget)
  }
  times[round, , "scipy"] <- run_scipy()[as.character(sizes)]
}
for (n in as.character(sizes)) {
  A <- mats[[n]]
  E <- mb05od(A)
  S <- matrix(readBin(file.path(work, sprintf("expm_%s.scipy.bin", n)), "double", as.integer(n)^2,
                      endian = "little"), as.integer(n))
  R <- as.matrix(expm::expm(A))
  med <- apply(times[, n, ], 2, med_after_warmup)
  cat(sprintf("n = %3s: tessaro %8.1f us, scipy %8.1f us, expm %8.1f us; scipy/tessaro %.2f, expm/tessaro %.2f; max rel diff vs scipy %.1e, vs expm %.1e\n",
              n, 1e6 * med[["tessaro"]], 1e6 * med[["scipy"]], 1e6 * med[["expm"]],
              med[["scipy"]] / med[["tessaro"]], med[["expm"]] / med[["tessaro"]],
              max(abs(E - S)) / max(abs(S)), max(abs(E - R)) / max(abs(R))))
  verdict(sprintf("exponential n = %s no slower than scipy's", n), med[["tessaro"]] <= med[["scipy"]])
  record(sprintf("matrix exponential, n = %s", n), "tessaro mb05odGateway", "scipy expm",
         med[["scipy"]] / med[["tessaro"]], "at least as fast", med[["tessaro"]] <= med[["scipy"]])
  record(sprintf("matrix exponential, n = %s", n), "tessaro mb05odGateway", "R expm::expm",
         med[["expm"]] / med[["tessaro"]], "reference", NA)
}
dyn.unload(copy)

# ---- OU simulation against the floor ----

sim_entry <- function(model, times, nsim, rng) {
  first <- if (is.null(model$drift)) model$tau else unname(model$drift)
  .Call(tessaro:::tessaro_ou_sim_R, first, unname(model$cov), model$mu, times, as.integer(nsim), rng)
}

cat("\nOU simulation, persistence times, n = 3, regular grid of 10^5 times: entry point vs the floor\n")
m3 <- ou(tau = c(0.5, 2, 10), cov = matrix(c(1, 0.3, 0.1, 0.3, 1, 0.2, 0.1, 0.2, 1), 3))
grid <- as.double(0:(1e5 - 1))  # gaps exactly equal: one transition in all
for (nsim in c(1L, 100L)) {
  values <- 3 * length(grid) * nsim
  sim_rounds <- if (nsim == 1L) 9L else rounds
  tt <- matrix(NA_real_, sim_rounds, 2, dimnames = list(NULL, c("tessaro", "floor")))
  g1 <- glimmet_rng(1)
  g2 <- glimmet_rng(2)
  gc_share <- matrix(0, sim_rounds, 2, dimnames = dimnames(tt))
  for (round in seq_len(sim_rounds)) {
    # The order alternates between rounds, and R's own garbage collections
    # are taken out of both sides: a 3e7-element result makes R's allocator
    # run a full collection or not depending on how its heap limit was left
    # by the previous calls, which charged it to whichever contender came
    # first after gc() (about 0.1 s per call, more than the floor itself).
    for (who in if (round %% 2L) c("tessaro", "floor") else c("floor", "tessaro")) {
      gc(verbose = FALSE)
      f <- if (who == "tessaro") function() sim_entry(m3, grid, nsim, g1) else
        function() gl_rnorm(values, rng = g2)
      r <- time_per_call_nogc(f, budget)
      tt[round, who] <- r[["net"]]
      gc_share[round, who] <- r[["gc"]]
    }
  }
  med <- apply(tt, 2, med_after_warmup)
  gcm <- apply(gc_share, 2, med_after_warmup)
  cat(sprintf("%3d path(s), %.0e values: tessaro %.2f ns/value, floor %.2f ns/value, ratio %.2f (R's collections taken out: median %.1f and %.1f ms per call)\n",
              nsim, values, 1e9 * med[["tessaro"]] / values, 1e9 * med[["floor"]] / values,
              med[["tessaro"]] / med[["floor"]], 1e3 * gcm[["tessaro"]], 1e3 * gcm[["floor"]]))
  record(sprintf("OU simulation, tau form, n = 3, 1e5 regular times, %d path(s)", nsim),
         "tessaro_ou_sim_R", "floor: glimmet normals", med[["tessaro"]] / med[["floor"]],
         "at most 2x the floor", med[["tessaro"]] <= 2 * med[["floor"]])
  verdict(sprintf("tau-form simulation, %d path(s), at most 2 times the floor", nsim),
          med[["tessaro"]] <= 2 * med[["floor"]])
}
x <- simulate(m3, times = grid, seed = 1)
cat(sprintf("check: lag-1 sample autocorrelations %s vs theory %s\n",
            paste(sprintf("%.3f", diag(cor(x[-1, ], x[-nrow(x), ]))), collapse = " "),
            paste(sprintf("%.3f", exp(-1 / m3$tau)), collapse = " ")))

cat("\nOU simulation, full drift, n = 3, irregular gamma times (shape 2, mean gap 1): vs direct R\n")
A <- matrix(c(1, -0.3, 0.2, 0.4, 0.8, 0, 0, 0.3, 1.5), 3)
Q <- diag(3) + 0.2
Sigma <- matrix(solve(diag(3) %x% A + A %x% diag(3), as.vector(Q)), 3)
Sigma <- (Sigma + t(Sigma)) / 2
md <- ou(drift = A, cov = Sigma, mu = c(1, 2, 3))
set.seed(5)
gtimes <- cumsum(rgamma(2000, shape = 2, rate = 2))

# The direct version: one exponential and one normal draw per gap.
direct_ou <- function(A, Sigma, mu, times) {
  n <- nrow(A)
  x <- matrix(0, length(times), n)
  x[1, ] <- mu + drop(rnorm(n) %*% chol(Sigma))
  for (i in seq_along(times)[-1]) {
    Phi <- as.matrix(expm::expm(-A * (times[i] - times[i - 1])))
    V <- Sigma - Phi %*% Sigma %*% t(Phi)
    x[i, ] <- mu + drop(Phi %*% (x[i - 1, ] - mu)) + drop(rnorm(n) %*% chol((V + t(V)) / 2))
  }
  x
}
td <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("tessaro", "R")))
gd <- glimmet_rng(3)
for (round in seq_len(rounds)) {
  # one call takes well under the clock's millisecond: many calls are timed
  td[round, "tessaro"] <- time_per_call(function() sim_entry(md, gtimes, 1L, gd), 0.05)
  td[round, "R"] <- elapsed(direct_ou(A, Sigma, md$mu, gtimes))
}
med <- apply(td, 2, med_after_warmup)
cat(sprintf("%d times: tessaro %.2f us/time, direct R %.1f us/time, speed-up %.0f\n",
            length(gtimes), 1e6 * med[["tessaro"]] / length(gtimes), 1e6 * med[["R"]] / length(gtimes),
            med[["R"]] / med[["tessaro"]]))
record(sprintf("OU simulation, drift form, n = 3, %d gamma times", length(gtimes)),
       "tessaro_ou_sim_R", "direct R (expm + normal draw per gap)", med[["R"]] / med[["tessaro"]],
       "20x faster", med[["R"]] >= 20 * med[["tessaro"]])
verdict("drift form at irregular times at least 20 times faster than direct R",
        med[["R"]] >= 20 * med[["tessaro"]])

# ---- glimmet's d = 1 multivariate path against its plain normals ----
# gl_rmvnorm lays its draws out as an n x d matrix; the path the OU simulation
# takes is glimmet_mvn with d = 1 and covariance 1.0 into an array its caller
# allocated. gl_rmvnorm is timed against gl_rnorm from R (both results come
# from glimmet's allocation); the C path through a tiny .Call compiled here,
# which times glimmet_mvn and glimmet_norm alternately into one array of the
# caller's, already in memory, so that the ratio is that of the draws alone.
mvn_src <- file.path(work, "bench_mvn1.c")
writeLines(c(
  "#include <R.h>",
  "#include <Rinternals.h>",
  "#include <R_ext/Rdynload.h>",
  "#include <stdint.h>",
  "#include <stdlib.h>",
  "#include <time.h>",
  "#include \"glimmet.h\"",
  "static double now(void) {",
  "  struct timespec ts;",
  "  clock_gettime(CLOCK_MONOTONIC, &ts);",
  "  return ts.tv_sec + 1e-9 * ts.tv_nsec;",
  "}",
  "static int cmp(const void *a, const void *b) {",
  "  double x = *(const double *)a, y = *(const double *)b;",
  "  return (x > y) - (x < y);",
  "}",
  "/* n draws into x through glimmet_mvn (d = 1, covariance 1) or glimmet_norm. */",
  "static void draw(int through_mvn, double *x, int64_t n, glimmet_rng *g) {",
  "  static glimmet_mvn_fn mvn = NULL;",
  "  static glimmet_norm_fn norm = NULL;",
  "  if (!mvn) {",
  "    mvn = (glimmet_mvn_fn)R_GetCCallable(\"glimmet\", \"glimmet_mvn\");",
  "    norm = (glimmet_norm_fn)R_GetCCallable(\"glimmet\", \"glimmet_norm\");",
  "  }",
  "  const double one = 1.0;",
  "  if (through_mvn) mvn(\"T\", NULL, &one, 1, n, x, 1, NULL, g);",
  "  else norm(x, n, g);",
  "}",
  "/* The draws of glimmet_mvn (d = 1) into a new vector, as gl_rnorm draws them. */",
  "SEXP bench_mvn1(SEXP n_, SEXP rng) {",
  "  glimmet_rng_from_R_fn from_R = (glimmet_rng_from_R_fn)R_GetCCallable(\"glimmet\", \"glimmet_rng_from_R\");",
  "  glimmet_rng *g = from_R(rng);",
  "  if (!g) error(\"not a glimmet generator\");",
  "  R_xlen_t n = (R_xlen_t)asReal(n_);",
  "  SEXP out = PROTECT(allocVector(REALSXP, n));",
  "  draw(1, REAL(out), (int64_t)n, g);",
  "  UNPROTECT(1);",
  "  return out;",
  "}",
  "/* Median seconds of glimmet_mvn and of glimmet_norm over rounds, alternating, into x. */",
  "SEXP bench_mvn_vs_norm(SEXP x_, SEXP rounds_, SEXP rng) {",
  "  glimmet_rng_from_R_fn from_R = (glimmet_rng_from_R_fn)R_GetCCallable(\"glimmet\", \"glimmet_rng_from_R\");",
  "  glimmet_rng *g = from_R(rng);",
  "  if (!g) error(\"not a glimmet generator\");",
  "  int rounds = asInteger(rounds_);",
  "  double *t = (double *)R_alloc(2 * (size_t)rounds, sizeof(double));",
  "  for (int k = 0; k < rounds; ++k)",
  "    for (int w = 0; w < 2; ++w) {",
  "      int through_mvn = (k + w) % 2;",
  "      double t0 = now();",
  "      draw(through_mvn, REAL(x_), (int64_t)XLENGTH(x_), g);",
  "      t[(1 - through_mvn) * rounds + k] = now() - t0;",
  "    }",
  "  qsort(t, rounds, sizeof(double), cmp);",
  "  qsort(t + rounds, rounds, sizeof(double), cmp);",
  "  SEXP out = PROTECT(allocVector(REALSXP, 2));",
  "  REAL(out)[0] = t[rounds / 2];",
  "  REAL(out)[1] = t[rounds + rounds / 2];",
  "  UNPROTECT(1);",
  "  return out;",
  "}"), mvn_src)
mvn_so <- file.path(work, paste0("bench_mvn1", .Platform$dynlib.ext))
shlib <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(mvn_so), shQuote(mvn_src)),
                 env = paste0("PKG_CPPFLAGS=-I", shQuote(system.file("include", package = "glimmet"))),
                 stdout = TRUE, stderr = TRUE)
if (!file.exists(mvn_so)) stop("could not build the glimmet_mvn harness:\n", paste(shlib, collapse = "\n"))
dyn.load(mvn_so)
mvn1 <- getNativeSymbolInfo("bench_mvn1", PACKAGE = "bench_mvn1")
stopifnot(identical(.Call(mvn1, 1000, glimmet_rng(6)), gl_rnorm(1000, rng = glimmet_rng(6))))

cat("\nglimmet: 2e6 normals through the multivariate path (d = 1, covariance 1) vs gl_rnorm\n")
g4 <- glimmet_rng(4)
g5 <- glimmet_rng(5)
mvn_rounds <- 15L  # each call takes a few milliseconds: more rounds steady the medians
tm <- matrix(NA_real_, mvn_rounds, 2, dimnames = list(NULL, c("mvn", "norm")))
mvn_calls <- list(mvn = function() gl_rmvnorm(2e6, mean = 0, sigma = matrix(1), rng = g4),
                  norm = function() gl_rnorm(2e6, rng = g5))
for (round in seq_len(mvn_rounds)) {
  # alternating order, R's collections left out (as for the OU simulation above)
  for (who in names(mvn_calls)[(seq_along(mvn_calls) + round) %% 2L + 1L]) {
    gc(verbose = FALSE)
    tm[round, who] <- time_per_call_nogc(mvn_calls[[who]], budget)[["net"]]
  }
}
med <- apply(tm, 2, med_after_warmup)
caller <- numeric(2e6)
c_med <- .Call(getNativeSymbolInfo("bench_mvn_vs_norm", PACKAGE = "bench_mvn1"), caller, 41L,
               glimmet_rng(6))
cat(sprintf("gl_rmvnorm %.2f ms, gl_rnorm %.2f ms: ratio %.2f; into the caller's array glimmet_mvn %.2f ms, glimmet_norm %.2f ms: ratio %.2f\n",
            1e3 * med[["mvn"]], 1e3 * med[["norm"]], med[["mvn"]] / med[["norm"]],
            1e3 * c_med[1], 1e3 * c_med[2], c_med[1] / c_med[2]))
verdict("d = 1 multivariate draws (C path, caller's array) at most 1.2 times plain normal draws",
        c_med[1] <= 1.2 * c_med[2])
verdict("d = 1 multivariate draws (gl_rmvnorm) at most 1.2 times plain normal draws",
        med[["mvn"]] <= 1.2 * med[["norm"]])
record("glimmet normals through mvn, d = 1, 2e6", "glimmet_mvn into caller's array",
       "floor: glimmet_norm into the same array", c_med[1] / c_med[2], "at most 1.2x",
       c_med[1] <= 1.2 * c_med[2])
record("glimmet normals through mvn, d = 1, 2e6", "glimmet gl_rmvnorm", "floor: glimmet gl_rnorm",
       med[["mvn"]] / med[["norm"]], "at most 1.2x", med[["mvn"]] <= 1.2 * med[["norm"]])
dyn.unload(mvn_so)
