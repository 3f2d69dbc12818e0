# Slepian process at random (gamma) observation times.

section("A Slepian process of two series: MA(1) at integer times, moving windows in between")
S <- matrix(c(2, 0.5, 0.5, 1), 2, dimnames = list(c("a", "b"), c("a", "b")))
sl <- slepian(B = matrix(c(0.6, 0.3, -0.4, 0.5), 2), cov = S, mu = c(1, -2))
print(sl)

section("Its autocovariances at real lags (straight lines between integer lags, zero from lag 2)")
print(as.data.frame(acvf(sl, c(0, 0.5, 1, 1.5, 2)))[c(TRUE, FALSE, FALSE, FALSE), ])

section("Observation times with gamma gaps (shape 2, mean gap 0.4)")
tt <- gamma_times(12, shape = 2, mean_gap = 0.4, seed = 1)
print(round(tt, 3))

section("One path at those times")
x <- simulate(sl, times = tt, seed = 2)
print(cbind(time = tt, unclass(x)[, ]))

section("5000 paths: sample vs model covariance of a(t_i) with a(t_j) over a few pairs")
xs <- simulate(sl, nsim = 5000, times = tt, seed = 3)
pairs <- rbind(c(1, 1), c(2, 1), c(3, 1), c(4, 2), c(8, 5), c(12, 6))
res <- t(apply(pairs, 1, function(p) {
  h <- tt[p[1]] - tt[p[2]]
  c(lag = h, sample = mean((xs[p[1], "a", ] - 1) * (xs[p[2], "a", ] - 1)),
    model = acvf(sl, h)["a", "a", 1])
}))
print(round(res, 3))
