# The main job, shown on small examples: what a new user sees after `make demo`.
suppressPackageStartupMessages({
  library(tessaro)
  library(glimmet)
})
options(digits = 5)
section <- function(title) cat("\n==", title, "==\n")

section("A VARMA(2, 1) model of two series")
m <- varma(A = list(matrix(c(0.5, 0.1, 0.2, 0.3), 2), matrix(c(0.2, 0, 0, 0.1), 2)),
           B = matrix(c(0.4, 0, 0.1, 0.3), 2),
           Sig = matrix(c(1, 0.3, 0.3, 2), 2))
print(m)

section("Spectral radii (stationary when AR < 1, invertible when MA < 1)")
print(spectral_radii(m))

section("glimmet: reproducible draws from a seeded generator")
rng <- glimmet_rng(seed = 42, stream = 1)
print(rng)
z <- gl_rnorm(1e6, rng = rng)
cat(sprintf("normal draws: n = %d, mean = %.4f, sd = %.4f, P(|Z| > 3) = %.5f (theory %.5f)\n",
            length(z), mean(z), sd(z), mean(abs(z) > 3), 2 * pnorm(-3)))
u <- gl_runif(1e6, rng = rng)
cat(sprintf("uniform draws: min = %.2e, max = 1 - %.2e, mean = %.4f\n", min(u), 1 - max(u), mean(u)))
S <- matrix(c(1, 1, 1, 1), 2)  # singular: both coordinates of every draw are equal
x <- gl_rmvnorm(5, mean = c(10, 10), sigma = S, rng = rng)
print(x)

section("The test-model catalogue")
print(testcases())
mm <- testcase("smallARMA1")
print(mm)

section("Theoretical autocovariances of smallARMA1, lags 0..3")
G <- acvf(mm, lag.max = 3)
print(G)

section("The innovation covariance behind its lag-0 covariance (recovers Sig)")
print(innovation_cov(mm, G[, , "0"]))

section("Psi weights and orthogonalised impulse responses, lags 0..2")
print(psi_weights(mm, lag.max = 2))
print(irf(mm, lag.max = 2))

section("A large model on the Lyapunov route: r = 16, p = 1")
big <- varma(A = 0.5 * diag(16) + 0.02, Sig = diag(16))
cat(sprintf("AR radius %.4f; Gamma_0[1:3, 1:3] =\n", spectral_radii(big)[["AR"]]))
print(acvf(big, lag.max = 1)[1:3, 1:3, "0"])

section("Sample autocovariances of glimmet draws vs the model (n = 1e5)")
# x_t = 0.5 x_{t-1} + e_t, simulated by the recursion from glimmet normals
e <- gl_rnorm(1e5, rng = glimmet_rng(7))
x <- as.numeric(stats::filter(e, 0.5, method = "recursive"))
print(rbind(sample = drop(sample_acvf(x, lag.max = 3)),
            theory = drop(acvf(varma(A = 0.5, Sig = 1), lag.max = 3))))

# The simulation, fitted models and continuous-time families show themselves in
# files of their own.
for (f in c("tools/demo-sim.R", "tools/demo-fit.R", "tools/demo-ou.R", "tools/demo-slepian.R"))
  if (file.exists(f)) source(f, local = new.env())
