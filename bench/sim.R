# Benchmark of the VARMA simulation:
#  (a) VARMA(1, 1), r = 3, n = 1000, 100 replicates, and r = 2, 5 and 10 with
#      n = 200, 100 replicates, against statsmodels' VARMAX(...).simulate on
#      the same model (Debian's python3-statsmodels, run by
#      bench/sim_statsmodels.py), per simulated value, with the sample
#      covariances of both compared to the theoretical one;
#  (b) ARMA(1, 1), r = 1, n = 10^6 against stats::arima.sim;
#  (c) the floor: simulation time divided by the time glimmet takes to draw as
#      many standard normals, for r = 3 with 1 replicate of n = 10^5 and with
#      1000 replicates of n = 1000, through the entry point and through
#      simulate();
#  (d) memory: a series of n = 10^7, r = 2 in a fresh R process; peak resident
#      memory beyond the result.
# Repetitions are interleaved (each round times every contender once), times
# are processor seconds (both sides) and medians are reported. Targets print as PASS/MISS; a MISS does not fail the run.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/sim.R

source(file.path("bench", "record.R"))
suppressPackageStartupMessages({
  library(tessaro)
  library(glimmet)
})

python <- "/usr/bin/python3"
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
rounds <- 7L

# Processor seconds (user + system) per call of f, over reps calls: on a
# shared machine they vary far less than elapsed time.
cpu <- function() sum(proc.time()[c("user.self", "sys.self")])
per_call <- function(f, reps = 1L) {
  t0 <- cpu()
  for (i in seq_len(reps)) f()
  (cpu() - t0) / reps
}
# Each contender repeats its call within a round until about `budget` seconds
# have passed (the clock ticks in milliseconds); medians over rounds.
time_rounds <- function(contenders, budget = 0.1) {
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
entry <- function(m, n, M, rng)
  .Call(tessaro:::tessaro_sim_R, m$A, m$B, NULL, m$Sig, NULL, NULL, NULL, as.integer(n),
        as.integer(M), FALSE, rng)

cat(sprintf("R %s, %d rounds, medians\n", getRversion(), rounds))
rng <- glimmet_rng(20260101)
m3 <- varma(A = matrix(c(0.5, 0.1, 0, 0.1, 0.3, 0, 0, 0.1, 0.2), 3), B = diag(0.3, 3),
            Sig = matrix(c(1, 0.2, 0.1, 0.2, 1, 0.3, 0.1, 0.3, 1), 3))

# ---- (a) statsmodels ----------------------------------------------------------
# The same comparison for each shape: r = 3 with n = 1000 (the headline), and
# r = 2, 5 and 10 with n = 200.
sm_compare <- function(m, n, M) {
  r <- m$r
  cat(sprintf("\n(a) VARMA(1, 1), r = %d, n = %d, %d replicates: tessaro vs statsmodels VARMAX.simulate\n",
              r, n, M))
  G0 <- unname(acvf(m, lag.max = 0)[, , 1])
  work <- tempfile("sim-bench-")
  dir.create(work)
  on.exit(unlink(work, recursive = TRUE))
  writeBin(as.vector(m$A[, , 1]), file.path(work, "A.bin"))
  writeBin(as.vector(m$B[, , 1]), file.path(work, "B.bin"))
  writeBin(as.vector(m$Sig), file.path(work, "Sig.bin"))
  sm_rounds <- 3L
  peer <- tryCatch(system2(python, c(file.path(bench_dir, "sim_statsmodels.py"), work, n, M,
                                     sm_rounds), stdout = TRUE, stderr = FALSE),
                   error = function(e) character(), warning = function(w) character())
  if (length(peer) != sm_rounds + r) {
    cat("statsmodels not available: (a) skipped\n")
    return(invisible())
  }
  t_tessaro <- time_rounds(list(tessaro = function() simulate(m, nsim = M, n = n, rng = rng)))
  x <- simulate(m, nsim = M, n = n, rng = rng)
  S_tessaro <- cov(matrix(aperm(x, c(1, 3, 2)), ncol = r))
  t_sm <- median(as.numeric(peer[seq_len(sm_rounds)]))
  S_sm <- do.call(rbind, lapply(strsplit(peer[sm_rounds + seq_len(r)], " "), as.numeric))
  cat(sprintf("tessaro %.4f s, statsmodels %.4f s: %.0f times faster per simulated value\n",
              t_tessaro, t_sm, t_sm / t_tessaro))
  cat(sprintf("largest relative deviation of the lag-0 sample covariance from theory: tessaro %.3f, statsmodels %.3f\n",
              max(abs(S_tessaro - G0)) / max(abs(G0)), max(abs(S_sm - G0)) / max(abs(G0))))
  verdict("at least 30 times faster than statsmodels", t_sm / t_tessaro >= 30)
  record(sprintf("VARMA(1,1) simulation, r = %d, n = %d, %d replicates", r, n, M),
         "tessaro simulate()", "statsmodels VARMAX.simulate", t_sm / t_tessaro, "30x faster",
         t_sm / t_tessaro >= 30)
}
# A stable VARMA(1, 1) of dimension r: A_1 = 0.5 I plus small couplings.
varma11 <- function(r) {
  A <- 0.5 * diag(r) + 0.1 * outer(seq_len(r), seq_len(r), function(i, j) (j == i + 1) - (j == i - 1))
  varma(A = A, B = diag(0.3, r), Sig = 0.3^abs(outer(seq_len(r), seq_len(r), "-")))
}
sm_compare(m3, 1000, 100)
for (r in c(2L, 5L, 10L)) sm_compare(varma11(r), 200, 100)

# ---- (b) arima.sim ------------------------------------------------------------
cat("\n(b) ARMA(1, 1), r = 1, n = 10^6: tessaro vs stats::arima.sim\n")
m1 <- varma(A = 0.7, B = 0.4, Sig = 1)
n1 <- 1e6
med <- time_rounds(list(
  tessaro = function() simulate(m1, n = n1, rng = rng),
  arima.sim = function() stats::arima.sim(list(ar = 0.7, ma = 0.4), n = n1)
))
cat(sprintf("tessaro %.4f s, arima.sim %.4f s: %.1f times faster\n", med[["tessaro"]],
            med[["arima.sim"]], med[["arima.sim"]] / med[["tessaro"]]))
verdict("at least 5 times faster than arima.sim", med[["arima.sim"]] / med[["tessaro"]] >= 5)
record("ARMA(1,1) simulation, r = 1, n = 1e6", "tessaro simulate()", "stats arima.sim",
       med[["arima.sim"]] / med[["tessaro"]], "5x faster", med[["arima.sim"]] / med[["tessaro"]] >= 5)

# ---- (c) the floor ------------------------------------------------------------
cat("\n(c) r = 3: simulation time / time of glimmet's standard normals of the same count\n")
for (shape in list(c(n = 1e5, M = 1), c(n = 1000, M = 1000))) {
  n <- shape[["n"]]
  M <- shape[["M"]]
  med <- time_rounds(list(
    floor = function() gl_rnorm(3 * n * M, rng = rng),
    entry = function() entry(m3, n, M, rng),
    simulate = function() simulate(m3, nsim = M, n = n, rng = rng)
  ))
  cat(sprintf("n = %g, %g replicate(s): floor %.4f s, entry point %.2f x, simulate() %.2f x\n",
              n, M, med[["floor"]], med[["entry"]] / med[["floor"]],
              med[["simulate"]] / med[["floor"]]))
  verdict(sprintf("entry point at most 1.5 x the floor (n = %g, M = %g)", n, M),
          med[["entry"]] / med[["floor"]] <= 1.5)
  verdict(sprintf("simulate() at most 1.5 x the floor (n = %g, M = %g)", n, M),
          med[["simulate"]] / med[["floor"]] <= 1.5)
  for (k in c("entry", "simulate"))
    record(sprintf("VARMA(1,1) simulation, r = 3, n = %g, %g replicate(s)", n, M),
           if (k == "entry") "tessaro_sim_R" else "tessaro simulate()", "floor: glimmet normals",
           med[[k]] / med[["floor"]], "at most 1.5x the floor", med[[k]] / med[["floor"]] <= 1.5)
}

# ---- (d) memory ---------------------------------------------------------------
cat("\n(d) memory of a series of n = 10^7, r = 2 (fresh R process)\n")
probe <- '
suppressPackageStartupMessages(library(tessaro))
status <- function(key) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1", grep(paste0("^", key, ":"), s, value = TRUE))) * 1024
}
m <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), B = diag(0.4, 2), Sig = diag(2))
invisible(.Call(tessaro:::tessaro_sim_R, m$A, m$B, NULL, m$Sig, NULL, NULL, NULL, 10L, 1L, FALSE, NULL))
before <- status("VmRSS")
x <- .Call(tessaro:::tessaro_sim_R, m$A, m$B, NULL, m$Sig, NULL, NULL, NULL, 10000000L, 1L, FALSE, NULL)
cat(status("VmHWM") - before - 8 * length(x), "\n")
'
extra <- tryCatch(as.numeric(system2(file.path(R.home("bin"), "Rscript"),
                                     c("--vanilla", "-e", shQuote(probe)), stdout = TRUE)),
                  error = function(e) NA_real_, warning = function(w) NA_real_)
cat(sprintf("peak resident memory beyond the 160 MB result: %.1f MB\n", extra / 2^20))
verdict("no more than the result plus a few MB (8 MB)", isTRUE(extra <= 8 * 2^20))
record("VARMA simulation memory, n = 1e7, r = 2", "MB beyond the result", "-", extra / 2^20,
       "at most 8 MB", isTRUE(extra <= 8 * 2^20))
