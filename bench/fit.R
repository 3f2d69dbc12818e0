# Benchmarks of models from fits, continuing their data:
#  (a) 1000 continuation paths of 24 steps of the airline model
#      ARIMA(0,1,1)(0,1,1)_12 fitted to log(AirPassengers) by forecast::Arima:
#      tessaro simulate(as_varma(fit), future = TRUE) against a loop of
#      forecast::simulate(fit, future = TRUE) (Debian's r-cran-forecast);
#  (b) 1000 paths of 20 steps of a VAR(2) of dimension 3 fitted by ar(method
#      = "ols") to the log returns of three EuStockMarkets indices, continuing
#      them: against statsmodels VARMAX.simulate(anchor = "end", repetitions =
#      1000) (Debian's python3-statsmodels, bench/fit_statsmodels.py);
#  (c) predict() of 10 values after 10^5 observations of an ARMA(2,1) against
#      stats::KalmanRun + KalmanForecast on the same data and model.
# Processor seconds, medians over rounds; ratios are peer time / tessaro time.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/fit.R

source(file.path("bench", "record.R"))
suppressPackageStartupMessages({
  library(tessaro)
  library(glimmet)
})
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
rng <- glimmet_rng(2026)

# ---- (a) forecast::simulate ---------------------------------------------------
cat("\n(a) airline model on log(AirPassengers): 1000 paths of 24 steps after the data\n")
if (requireNamespace("forecast", quietly = TRUE)) {
  y <- log(AirPassengers)
  fit <- forecast::Arima(y, order = c(0, 1, 1), seasonal = c(0, 1, 1))
  m <- as_varma(fit)
  ours <- function() simulate(m, nsim = 1000, n = 24, x0 = y, future = TRUE, rng = rng)
  # the loop of the peer is timed over 100 paths and scaled to 1000
  peer <- function() for (i in 1:100) forecast:::simulate.Arima(fit, nsim = 24, future = TRUE)
  med <- time_rounds(list(tessaro = ours, forecast = peer))
  ratio <- 10 * med[["forecast"]] / med[["tessaro"]]
  cat(sprintf("tessaro %.4f s, forecast loop %.3f s (scaled to 1000 paths): %.0f times faster\n",
              med[["tessaro"]], 10 * med[["forecast"]], ratio))
  # both continue the data with the same law: compare the spread at step 24
  x <- ours()[24, 1, ]
  z <- replicate(1000, forecast:::simulate.Arima(fit, nsim = 24, future = TRUE)[24])
  cat(sprintf("sd of the 24th value: tessaro %.4f, forecast %.4f, forecast's own interval %.4f\n",
              sd(x), sd(z), (forecast::forecast(fit, h = 24)$upper[24, 2] -
                               forecast::forecast(fit, h = 24)$mean[24]) / qnorm(0.975)))
  verdict("at least 50 times faster than a loop of forecast::simulate(future = TRUE)", ratio >= 50)
  record("ARIMA(0,1,1)(0,1,1)12 continuation, 1000 paths x 24", "tessaro simulate(future = TRUE)",
         "forecast simulate() loop", ratio, "50x faster", ratio >= 50)
} else {
  cat("forecast not installed: (a) skipped\n")
}

# ---- (b) statsmodels VARMAX.simulate(anchor = "end") --------------------------
cat("\n(b) VAR(2), r = 3, fitted to EuStockMarkets returns: 1000 paths of 20 steps after the data\n")
dat <- diff(log(EuStockMarkets))[, 1:3]
fit <- ar(dat, method = "ols", order.max = 2, aic = FALSE, demean = FALSE, intercept = FALSE)
m <- as_varma(fit)
ours <- function() simulate(m, nsim = 1000, n = 20, x0 = dat, future = TRUE, rng = rng)
t_ours <- time_rounds(list(tessaro = ours))[["tessaro"]]
work <- tempfile("fit-bench-")
dir.create(work)
writeBin(as.vector(m$A), file.path(work, "A.bin"), endian = "little")
writeBin(as.vector(m$Sig), file.path(work, "Sig.bin"), endian = "little")
writeBin(as.vector(t(unclass(dat))), file.path(work, "Y.bin"), endian = "little")
peer <- tryCatch(system2(python, c(file.path(bench_dir, "fit_statsmodels.py"), work, 2, 20, 1000,
                                   3), stdout = TRUE, stderr = FALSE),
                 error = function(e) character(), warning = function(w) character())
unlink(work, recursive = TRUE)
if (length(peer) == 3L) {
  t_sm <- median(as.numeric(peer))
  ratio <- t_sm / t_ours
  cat(sprintf("tessaro %.4f s, statsmodels %.4f s: %.0f times faster\n", t_ours, t_sm, ratio))
  verdict("at least 30 times faster than statsmodels", ratio >= 30)
  record("VAR(2) continuation, r = 3, 1000 paths x 20", "tessaro simulate(future = TRUE)",
         "statsmodels VARMAX.simulate(anchor = 'end')", ratio, "30x faster", ratio >= 30)
} else {
  cat("statsmodels not available: (b) skipped\n")
}

# ---- (c) KalmanRun + KalmanForecast -------------------------------------------
cat("\n(c) ARMA(2,1), 10^5 observations: predict() against KalmanRun + KalmanForecast\n")
phi <- c(0.6, 0.2)
theta <- 0.4
m <- varma(A = as.list(phi), B = theta, Sig = 1)
y <- as.vector(simulate(m, n = 1e5, rng = rng))
kalman <- function() {
  mod <- stats::makeARIMA(phi, theta, Delta = numeric(0))
  mod <- attr(stats::KalmanRun(y, mod, update = TRUE), "mod")
  stats::KalmanForecast(10, mod)
}
med <- time_rounds(list(tessaro = function() predict(m, y, n.ahead = 10), kalman = kalman))
ratio <- med[["kalman"]] / med[["tessaro"]]
cat(sprintf("tessaro %.4f s, Kalman %.4f s: %.2f times as fast\n", med[["tessaro"]],
            med[["kalman"]], ratio))
verdict("at most as slow as KalmanRun + KalmanForecast", ratio >= 1)
record("ARMA(2,1) forecasts after 1e5 observations", "tessaro predict()",
       "stats KalmanRun + KalmanForecast", ratio, "at least 1x", ratio >= 1)
