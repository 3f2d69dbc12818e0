# Speed of glimmet's generators against base R and the peer packages.
# Run: R_LIBS=build/Rlib Rscript --vanilla bench/rng.R
# Repetitions are interleaved (each round times every contender once) and
# the median per contender is reported, so drift in machine load affects all
# alike. Targets are reported as PASS/MISS; the run itself never fails.
# Every call allocates its result (80 MB for 10^7 doubles); where first-touch
# page faults are expensive, as on many virtual machines, they can cost more
# than the generation itself, for all contenders alike. glimmet asks the
# kernel for transparent huge pages on large results, which cuts that cost.
source(file.path("bench", "record.R"))
suppressPackageStartupMessages({
  library(glimmet)
  library(dqrng)
  library(mvtnorm)
})

rounds <- 15L
n_norm <- 1e7
n_mvn <- 1e6
seed <- 20260101

elapsed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

time_rounds <- function(contenders, rounds) {
  times <- matrix(NA_real_, rounds, length(contenders),
                  dimnames = list(NULL, names(contenders)))
  for (r in seq_len(rounds)) {
    for (k in names(contenders)) {
      gc(verbose = FALSE)
      times[r, k] <- elapsed(contenders[[k]]())
    }
  }
  apply(times, 2, median)
}

verdict <- function(label, ok) {
  cat(sprintf("%-4s %s\n", if (ok) "PASS" else "MISS", label))
}

cat(sprintf("R %s, %d rounds, medians\n\n", getRversion(), rounds))

# Univariate normals -------------------------------------------------------
set.seed(seed)
dqset.seed(seed)
rng <- glimmet_rng(seed)
med <- time_rounds(list(
  glimmet = function() gl_rnorm(n_norm, rng = rng),
  rnorm   = function() rnorm(n_norm),
  dqrnorm = function() dqrnorm(n_norm)
), rounds)
cat(sprintf("normals, n = %g\n", n_norm))
for (k in names(med)) cat(sprintf("  %-8s %7.2f ns/value\n", k, 1e9 * med[[k]] / n_norm))
r_dq <- med[["glimmet"]] / med[["dqrnorm"]]
r_base <- med[["glimmet"]] / med[["rnorm"]]
cat(sprintf("  glimmet/dqrnorm = %.3f, glimmet/rnorm = %.3f\n", r_dq, r_base))
verdict("normals: glimmet time <= dqrnorm time", r_dq <= 1)
record("normals, n = 1e7", "glimmet gl_rnorm", "dqrng dqrnorm", 1 / r_dq, "at least as fast", r_dq <= 1)
record("normals, n = 1e7", "glimmet gl_rnorm", "stats rnorm", 1 / r_base, "3x faster", r_base <= 1 / 3)
verdict("normals: glimmet time <= 1/3 of rnorm time", r_base <= 1 / 3)

# Uniforms, for reference ----------------------------------------------------
med_u <- time_rounds(list(
  glimmet = function() gl_runif(n_norm, rng = rng),
  runif   = function() runif(n_norm),
  dqrunif = function() dqrunif(n_norm)
), 5L)
cat(sprintf("\nuniforms, n = %g (reference only)\n", n_norm))
for (k in names(med_u)) cat(sprintf("  %-8s %7.2f ns/value\n", k, 1e9 * med_u[[k]] / n_norm))

# Multivariate normal, d = 3 ------------------------------------------------
sigma <- matrix(c(4, 1.2, -0.8,
                  1.2, 2, 0.5,
                  -0.8, 0.5, 1), 3)
mu <- c(1, -2, 0.5)
set.seed(seed)
med_m <- time_rounds(list(
  glimmet = function() gl_rmvnorm(n_mvn, mean = mu, sigma = sigma, rng = rng),
  mvtnorm = function() rmvnorm(n_mvn, mean = mu, sigma = sigma)
), rounds)
cat(sprintf("\nmultivariate normal, d = 3, n = %g draws\n", n_mvn))
for (k in names(med_m)) cat(sprintf("  %-8s %7.2f ms\n", k, 1e3 * med_m[[k]]))
speedup <- med_m[["mvtnorm"]] / med_m[["glimmet"]]
cat(sprintf("  glimmet/mvtnorm = %.3f (%.1fx faster)\n", 1 / speedup, speedup))
verdict("mvn: glimmet >= 10x faster than mvtnorm::rmvnorm", speedup >= 10)
record("multivariate normal, d = 3, n = 1e6", "glimmet gl_rmvnorm", "mvtnorm rmvnorm", speedup,
       "10x faster", speedup >= 10)
