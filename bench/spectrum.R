# Benchmark of the spectral density of a VARMA model: tessaro's spec_density()
# against the same formula written in R, S(nu) = H Sig H^* with
# H = A(z)^-1 B(z), z = exp(-2 pi i nu), and solve() per frequency, at 1000
# frequencies from 0 to 1/2:
#  - VARMA(2, 1), r = 5 (target: at least 10 times faster);
#  - VARMA(2, 1), r = 20 (for reference).
# Rounds alternate between the two sides; times are medians over rounds, and
# the values are compared. A MISS does not fail the run.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/spectrum.R

source(file.path("bench", "record.R"))
suppressPackageStartupMessages(library(tessaro))

nfreq <- 1000L
rounds <- 15L
tol <- 1e-10

# The formula in R, one solve() per frequency.
spectrum_in_r <- function(m, nu) {
  r <- m$r
  I <- diag(r)
  out <- array(0i, c(r, r, length(nu)))
  for (f in seq_along(nu)) {
    z <- exp(-2i * pi * nu[f])
    Az <- I + 0i
    for (k in seq_len(m$p)) Az <- Az - m$A[, , k] * z^k
    Bz <- I + 0i
    for (k in seq_len(m$q)) Bz <- Bz + m$B[, , k] * z^k
    H <- solve(Az, Bz)
    out[, , f] <- H %*% m$Sig %*% Conj(t(H))
  }
  out
}

# Seconds taken by one call of f (microsecond clock).
seconds_of <- function(f) {
  start <- Sys.time()
  f()
  as.numeric(Sys.time() - start, units = "secs")
}

nu <- seq(0, 0.5, length.out = nfreq)
sizes <- c(5L, 20L)
cat(sprintf("Spectral density at %d frequencies: tessaro spec_density() vs the formula in R with solve()\n",
            nfreq))
cat(sprintf("%-16s %12s %12s %9s %12s\n", "model", "tessaro", "R formula", "ratio", "rel. diff"))
ratios <- numeric(0)
for (r in sizes) {
  m <- testcase("rho", p = 2, q = 1, r = r, rho = 0.9)
  t_ours <- t_peer <- numeric(rounds)
  for (i in seq_len(rounds)) {
    t_ours[i] <- seconds_of(function() spec_density(m, nu))
    t_peer[i] <- seconds_of(function() spectrum_in_r(m, nu))
  }
  ours <- spec_density(m, nu)$matrix
  peer <- spectrum_in_r(m, nu)
  agree <- max(Mod(ours - peer)) / max(Mod(peer))
  ratio <- median(t_peer) / median(t_ours)
  label <- sprintf("VARMA(2,1) r=%d", r)
  ratios[label] <- ratio
  cat(sprintf("%-16s %9.2f ms %9.2f ms %8.1fx %12.2e\n", label, 1e3 * median(t_ours),
              1e3 * median(t_peer), ratio, agree))
  if (agree > tol) cat(sprintf("MISS values agree to %g relative (%.2e)\n", tol, agree))
  record(sprintf("spectral density VARMA(2,1) r = %d, %d frequencies", r, nfreq),
         "tessaro spec_density", "R formula with solve() per frequency", ratio,
         if (r == 5L) "10x faster" else "-", if (r == 5L) ratio >= 10 && agree <= tol else NA)
}
cat("\n")
cat(sprintf("%s spectral density of a VARMA(2,1), r = 5, at %d frequencies at least 10x faster than R with solve() (%.1fx)\n",
            if (ratios[["VARMA(2,1) r=5"]] >= 10) "PASS" else "MISS", nfreq, ratios[["VARMA(2,1) r=5"]]))
