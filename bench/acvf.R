# Benchmark of the autocovariance functions against their peers:
#  - theoretical autocovariances (10 lags) of stationary VAR(p) models,
#    r = 3, 10, 20 and p = 1, 2, against statsmodels' VARProcess.acf
#    (Debian's python3-statsmodels, run by bench/acvf_statsmodels.py);
#  - sample autocovariances of r = 3 series of length 10^5 (20 lags) against
#    stats::acf.
# Repetitions are interleaved (rounds of tessaro, then peer), times are
# medians over rounds, and values are compared. Targets are reported as
# PASS/MISS lines; a MISS does not fail the run.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/acvf.R

source(file.path("bench", "record.R"))
suppressPackageStartupMessages(library(tessaro))

python <- "/usr/bin/python3"  # Debian's, which has python3-statsmodels
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
peer_script <- file.path(bench_dir, "acvf_statsmodels.py")

nlags <- 10L
rounds <- 5L
budget <- 0.05  # seconds of timed calls per model and round, on each side
tol <- 1e-10

work <- tempfile("acvf-bench-")
dir.create(work)
on.exit(unlink(work, recursive = TRUE), add = TRUE)

# ---- models: random coefficients scaled to companion spectral radius 0.9 ----
# Multiplying A_i by c^i multiplies every companion eigenvalue by c.
set.seed(20240611)
make_model <- function(r, p) {
  A <- array(rnorm(r * r * p), c(r, r, p))
  rho <- spectral_radii(varma(A = A, Sig = diag(r)))[["AR"]]
  for (i in seq_len(p)) A[, , i] <- A[, , i] * (0.9 / rho)^i
  M <- matrix(rnorm(r * r), r)
  varma(A = A, Sig = crossprod(M) / r + diag(r))
}
sizes <- expand.grid(p = 1:2, r = c(3L, 10L, 20L))
models <- lapply(seq_len(nrow(sizes)), function(i) make_model(sizes$r[i], sizes$p[i]))
names(models) <- sprintf("r%02d_p%d", sizes$r, sizes$p)
for (nm in names(models)) {
  writeBin(as.vector(models[[nm]]$A), file.path(work, paste0(nm, ".A.bin")), endian = "little")
  writeBin(as.vector(models[[nm]]$Sig), file.path(work, paste0(nm, ".Sig.bin")), endian = "little")
}
writeLines(sprintf("%s %d %d", names(models), sizes$r, sizes$p), file.path(work, "manifest.txt"))

# Seconds per call of f over at least `budget` seconds.
time_per_call <- function(f, budget) {
  calls <- 0L
  start <- proc.time()[[3]]
  repeat {
    f()
    calls <- calls + 1L
    elapsed <- proc.time()[[3]] - start
    if (elapsed >= budget) break
  }
  elapsed / calls
}

# Seconds taken by one call of f (microsecond clock).
seconds_of <- function(f) {
  start <- Sys.time()
  f()
  as.numeric(Sys.time() - start, units = "secs")
}

run_peer <- function(write) {
  out <- system2(python, c(shQuote(peer_script), shQuote(work), nlags, budget, if (write) 1 else 0),
                 stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("statsmodels run failed:\n", paste(out, collapse = "\n"))
  fields <- strsplit(grep("^r[0-9]", out, value = TRUE), " ")
  setNames(vapply(fields, function(f) as.numeric(f[2]), 0), vapply(fields, `[`, "", 1))
}

cat(sprintf("Theoretical autocovariances, %d lags: tessaro acvf() vs statsmodels VARProcess.acf\n", nlags))
ours <- peer <- matrix(NA_real_, rounds, length(models), dimnames = list(NULL, names(models)))
for (round in seq_len(rounds)) {
  for (nm in names(models)) {
    m <- models[[nm]]
    ours[round, nm] <- time_per_call(function() acvf(m, nlags), budget)
  }
  p_times <- run_peer(write = round == 1L)
  peer[round, names(p_times)] <- p_times
}

# ---- values: statsmodels' acf[k] against Gamma_k (and its transpose) ----
rel <- function(x, y) max(abs(x - y)) / max(abs(y))
agree <- numeric(0)
orientation <- character(0)
for (nm in names(models)) {
  m <- models[[nm]]
  S <- acvf(m, nlags)
  sm <- array(readBin(file.path(work, paste0(nm, ".sm.bin")), "double", m$r * m$r * (nlags + 1),
                      endian = "little"), c(m$r, m$r, nlags + 1))
  direct <- rel(S, sm)
  transposed <- rel(S, aperm(sm, c(2, 1, 3)))
  agree[nm] <- min(direct, transposed)
  orientation[nm] <- if (direct <= transposed) "acf[k] = Gamma_k" else "acf[k] = t(Gamma_k)"
}

t_ours <- apply(ours, 2, median)
t_peer <- apply(peer, 2, median)
cat(sprintf("%-8s %12s %14s %9s %12s  %s\n", "model", "tessaro", "statsmodels", "ratio", "rel. diff", "convention"))
for (nm in names(models))
  cat(sprintf("%-8s %10.1f us %12.1f us %8.1fx %12.2e  %s\n", nm, 1e6 * t_ours[nm], 1e6 * t_peer[nm],
              t_peer[nm] / t_ours[nm], agree[nm], orientation[nm]))

# ---- sample autocovariances: r = 3, n = 10^5, 20 lags, against stats::acf ----
n <- 1e5L
slag <- 20L
# three autocorrelated AR(1) series, mixed so that they are cross-correlated
x <- apply(matrix(rnorm(3 * n), n), 2, stats::filter, filter = 0.6, method = "recursive") %*%
  matrix(c(1, 0.5, 0, 0, 1, 0.3, 0.2, 0, 1), 3)
colnames(x) <- c("a", "b", "c")
# One call each in turn, so that both sides see the same machine load.
srounds <- 40L
s_ours <- s_peer <- numeric(srounds)
for (i in seq_len(srounds)) {
  s_ours[i] <- seconds_of(function() sample_acvf(x, slag))
  s_peer[i] <- seconds_of(function() stats::acf(x, lag.max = slag, type = "covariance", plot = FALSE,
                                                demean = TRUE))
}
# stats::acf's $acf[k + 1, i, j] pairs series i at t + k with series j at t,
# as slice k + 1 of sample_acvf() does.
ref <- aperm(stats::acf(x, lag.max = slag, type = "covariance", plot = FALSE, demean = TRUE)$acf, c(2, 3, 1))
s_agree <- rel(unname(sample_acvf(x, slag)), ref)
cat(sprintf("\nSample autocovariances, r = 3, n = %d, %d lags: tessaro sample_acvf() vs stats::acf\n", n, slag))
cat(sprintf("tessaro %.2f ms, stats::acf %.2f ms, ratio %.1fx, rel. diff %.2e\n",
            1e3 * median(s_ours), 1e3 * median(s_peer), median(s_peer) / median(s_ours), s_agree))

# ---- targets ----
verdict <- function(ok, text) cat(sprintf("%s %s\n", if (ok) "PASS" else "MISS", text))
ratios <- t_peer / t_ours
cat("\n")
verdict(all(ratios >= 1), sprintf("tessaro at least as fast as statsmodels at every size (smallest ratio %.1fx, %s)",
                                  min(ratios), names(which.min(ratios))))
r20 <- grep("^r20", names(ratios), value = TRUE)
verdict(all(ratios[r20] >= 50), sprintf("at least 50x faster than statsmodels at r = 20 (%s)",
                                       paste(sprintf("%s %.1fx", r20, ratios[r20]), collapse = ", ")))
verdict(median(s_peer) / median(s_ours) >= 3,
        sprintf("sample autocovariances at least 3x faster than stats::acf (%.1fx)", median(s_peer) / median(s_ours)))
for (nm in names(ratios))
  record(sprintf("theoretical autocovariances %s, %d lags", nm, nlags), "tessaro acvf",
         "statsmodels VARProcess.acf", ratios[[nm]],
         if (startsWith(nm, "r20")) "50x faster" else "at least as fast",
         ratios[[nm]] >= if (startsWith(nm, "r20")) 50 else 1)
record(sprintf("sample autocovariances r = 3, n = %d, %d lags", n, slag), "tessaro sample_acvf",
       "stats acf", median(s_peer) / median(s_ours), "3x faster",
       median(s_peer) / median(s_ours) >= 3)
verdict(all(agree <= tol), sprintf("theoretical autocovariances agree with statsmodels to %g relative (worst %.2e)",
                                   tol, max(agree)))
verdict(s_agree <= tol, sprintf("sample autocovariances agree with stats::acf to %g relative (%.2e)", tol, s_agree))
