# VARMA simulation: a stationary start without burn-in, and a conditioned
# continuation of given values. Sourced by tools/demo.R (section() and the
# packages come from there).
section("simulate(): 20000 replicates of 3 values of smallARMA1, started stationary")
m <- testcase("smallARMA1")
xs <- simulate(m, nsim = 20000, n = 3, seed = 1)
first <- t(xs[1, , ])
cat("covariance of the first values (sample, then theory Gamma_0):\n")
print(round(rbind(cov(first), unname(acvf(m, lag.max = 0)[, , 1])), 3))
cat(sprintf("lag-1 cross covariance of times 1 and 2: sample %s, theory %s\n",
            paste(round(cov(t(xs[2, , ]), first)[1, ], 3), collapse = " "),
            paste(round(acvf(m, lag.max = 1)[1, , "1"], 3), collapse = " ")))

section("Continuing given values: two rows of x0, mean (10, 20), five replicates")
x0 <- rbind(c(12, 19), c(11, 21))
y <- simulate(m, nsim = 5, n = 6, x0 = x0, mean = c(10, 20), seed = 2)
print(round(y[, 1, ], 2))  # series 1 of each replicate, time down the rows
cat("every replicate starts with x0; the mean of 20000 continuations at the first new time,\n",
    "and the conditional mean given x0 from the autocovariances:\n", sep = "")
yy <- simulate(m, nsim = 20000, n = 3, x0 = x0, mean = c(10, 20), seed = 3)
G <- acvf(m, lag.max = 2)
blk <- function(k) if (k >= 0) G[, , k + 1] else t(G[, , 1 - k])
S <- do.call(rbind, lapply(0:2, function(i) do.call(cbind, lapply(0:2, function(j) blk(i - j)))))
K <- S[5:6, 1:4] %*% solve(S[1:4, 1:4])
print(round(rbind(sample = rowMeans(yy[3, , ]),
                  theory = c(10, 20) + drop(K %*% as.vector(t(sweep(x0, 2, c(10, 20)))))), 3))

section("A random walk with an MA(1) term continues its values (residuals kept exactly)")
rw <- varma(A = 1, B = 0.5, Sig = 1)
z <- simulate(rw, n = 8, x0 = c(0, 1, 3), shocks = TRUE, rng = glimmet_rng(9))
e <- attr(z, "shocks")
print(round(cbind(x = z[, 1], e = e[, 1], `x_t - x_t-1 - e_t - 0.5 e_t-1` =
                    c(NA, diff(z[, 1]) - e[-1, 1] - 0.5 * e[-8, 1])), 4))
