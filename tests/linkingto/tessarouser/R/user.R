# Thin wrappers over the C calls; arguments are checked by the tests' callers.
user_acvf <- function(A, B, Sig, lag.max) .Call(user_acvf_c, A, B, Sig, as.integer(lag.max))
user_sim <- function(A, B, Sig, n, nsim, seed)
  .Call(user_sim_c, A, B, Sig, as.integer(n), as.integer(nsim), seed)
user_ou_sim <- function(tau, cov, times, seed) .Call(user_ou_sim_c, tau, cov, times, seed)
