# Benchmarks of the exact log-likelihood:
#  (a) VARMA(1,1), r = 3, n = 1000: tessaro loglik() against statsmodels
#      VARMAX(...).loglike(params) with stationary initialization (Debian's
#      python3-statsmodels, bench/loglik_statsmodels.py); both values printed;
#  (b) ARMA(2,1), n = 10^5: loglik() against stats::arima with every
#      coefficient fixed (its one evaluation of the likelihood and what
#      surrounds it, as users call it).
# Processor seconds, medians over rounds; ratios are peer time / tessaro time.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/likelihood.R

source(file.path("bench", "record.R"))
suppressPackageStartupMessages(library(tessaro))
python <- "/usr/bin/python3"
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
rounds <- 5L
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
per_call <- function(f, reps = 1L) {
  t0 <- cpu()
  for (i in seq_len(reps)) f()
  (cpu() - t0) / reps
}
time_rounds <- function(contenders, budget = 0.2) {
  reps <- vapply(contenders, function(f) {
    max(1L, as.integer(ceiling(budget / max(per_call(f), 1e-3))))
  }, 1L)
  times <- matrix(NA_real_, rounds, length(contenders), dimnames = list(NULL, names(contenders)))
  for (i in seq_len(rounds))
    for (k in names(contenders)) {
      gc(verbose = FALSE)
      times[i, k] <- per_call(contenders[[k]], reps[[k]])
    }
  apply(times, 2, median)
}
verdict <- function(label, ok) cat(sprintf("%-4s %s\n", if (ok) "PASS" else "MISS", label))

cat("\n(a) VARMA(1,1), r = 3, n = 1000: loglik() against statsmodels VARMAX.loglike\n")
m <- varma(A = matrix(c(0.5, 0.1, 0.05, 0.6, 0, 0.1, 0.2, 0, 0.3), 3),
           B = matrix(c(0.4, 0, 0.1, 0.2, 0.3, 0, 0, 0.1, 0.2), 3),
           Sig = matrix(c(2, 0.5, 0.2, 0.5, 1, 0.3, 0.2, 0.3, 1.5), 3))
y <- unclass(simulate(m, n = 1000, seed = 1))[, ]
t_ours <- time_rounds(list(tessaro = function() loglik(m, y)))[["tessaro"]]
work <- tempfile("loglik-bench-")
dir.create(work)
writeBin(as.vector(m$A), file.path(work, "A.bin"), endian = "little")
writeBin(as.vector(m$B), file.path(work, "B.bin"), endian = "little")
writeBin(as.vector(m$Sig), file.path(work, "Sig.bin"), endian = "little")
writeBin(as.vector(t(y)), file.path(work, "Y.bin"), endian = "little")
peer <- tryCatch(system2(python, c(file.path(bench_dir, "loglik_statsmodels.py"), work, 1, 1,
                                   rounds, 5), stdout = TRUE, stderr = FALSE),
                 error = function(e) character(), warning = function(w) character())
unlink(work, recursive = TRUE)
if (length(peer) == rounds + 1L) {
  t_sm <- median(as.numeric(peer[-1]))
  ratio <- t_sm / t_ours
  cat(sprintf("log-likelihood: tessaro %.10f, statsmodels %.10f\n", loglik(m, y),
              as.numeric(peer[1])))
  cat(sprintf("tessaro %.5f s, statsmodels %.5f s: %.0f times faster\n", t_ours, t_sm, ratio))
  verdict("at least 20 times faster than statsmodels", ratio >= 20)
  record("VARMA(1,1) log-likelihood, r = 3, n = 1000", "tessaro loglik()",
         "statsmodels VARMAX.loglike", ratio, "20x faster", ratio >= 20)
} else {
  cat("statsmodels not available: (a) skipped\n")
}

cat("\n(b) ARMA(2,1), n = 10^5: loglik() against stats::arima with fixed coefficients\n")
m1 <- varma(A = list(0.6, 0.2), B = 0.4, Sig = 1)
x <- as.vector(simulate(m1, n = 1e5, seed = 2))
med <- time_rounds(list(
  tessaro = function() loglik(m1, x),
  arima = function() stats::arima(x, c(2, 0, 1), include.mean = FALSE, fixed = c(0.6, 0.2, 0.4),
                                  transform.pars = FALSE, method = "ML")
))
ratio <- med[["arima"]] / med[["tessaro"]]
cat(sprintf("tessaro %.4f s, arima %.4f s: %.2f times as fast\n", med[["tessaro"]],
            med[["arima"]], ratio))
verdict("at least as fast as stats::arima's likelihood with fixed coefficients", ratio >= 1)
record("ARMA(2,1) log-likelihood, n = 1e5", "tessaro loglik()", "stats arima (fixed)", ratio,
       "at least 1x", ratio >= 1)
