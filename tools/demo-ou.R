# Ornstein-Uhlenbeck processes: a model, its lag covariances at real lags, and
# a path observed at irregular times (sourced by tools/demo.R).
section <- function(title) cat("\n==", title, "==\n")

section("An Ornstein-Uhlenbeck model: persistence times 0.5 and 4")
m <- ou(tau = c(fast = 0.5, slow = 4), cov = matrix(c(1, 0.4, 0.4, 2), 2), mu = c(0, 10))
print(m)

section("Lag covariances at real lags, and what a gap leaves of a deviation")
print(acvf(m, c(0, 0.3, 2.5)))
print(spectral_radii(m, gap = c(0.1, 1, 10)))

section("A full drift: the slow component is pushed by the fast one")
A <- matrix(c(2, -0.5, 0, 0.25), 2)
md <- ou(drift = A, cov = diag(2))
G <- acvf(md, c(1, -1))
print(G)  # lag -1 is the transpose of lag 1

section("One path at 12 irregular times (exact transitions, no burn-in)")
set.seed(3)
times <- round(cumsum(rexp(12, rate = 2)), 3)
x <- simulate(m, times = times, seed = 11)
print(cbind(time = times, x))

section("10000 paths: covariance of the two components 0.3 apart vs theory")
y <- simulate(m, nsim = 10000, times = c(0, 0.3), rng = glimmet::glimmet_rng(5))
print(rbind(simulated = c(cov(y[2, 1, ], y[1, 1, ]), cov(y[2, 2, ], y[1, 2, ])),
            theory = diag(acvf(m, 0.3)[, , 1])))
