# Thin wrappers over the C calls; arguments are checked by the tests' callers.
user_acvf <- function(A, B, Sig, lag.max) .Call(user_acvf_c, A, B, Sig, as.integer(lag.max))
