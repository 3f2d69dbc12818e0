# Bounds for the statistical tests. Every check uses a fixed seed, so a run
# is deterministic; the bounds come from theory at a small error rate, not
# from the observed values.

# Dvoretzky-Kiefer-Wolfowitz: P(D_n > eps) <= 2 exp(-2 n eps^2) for any n.
ks_bound <- function(n, alpha = 1e-6) sqrt(log(2 / alpha) / (2 * n))

# Kolmogorov-Smirnov distance between a sample and a continuous cdf.
ks_distance <- function(x, cdf) {
  n <- length(x)
  p <- cdf(sort(x))
  max(seq_len(n) / n - p, p - (seq_len(n) - 1) / n)
}

# Pearson chi-square of bin counts against expected counts.
chisq_stat <- function(counts, expected) sum((counts - expected)^2 / expected)
chisq_bound <- function(bins, alpha = 1e-6) qchisq(alpha, bins - 1, lower.tail = FALSE)

# Is a count within 5 standard deviations of a binomial expectation?
within_binom <- function(count, n, p) abs(count - n * p) <= 5 * sqrt(n * p * (1 - p))

internal <- function(name) get(name, envir = asNamespace("glimmet"))
