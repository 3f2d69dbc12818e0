# Garbage driver: calls every registered .Call entry point of tessaro many
# times with arguments of random wrong (and some right) types, shapes, lengths
# and attributes. Every call must return a value or raise an R error; a crash
# ends the process with a nonzero status, which is what the caller checks.
#
#   Rscript garbage-driver.R <rounds> <seed>
#
# One round calls each entry point once. The entry points come from the
# registration table, so new ones are covered without changes here. Prints one
# line: calls, values, R errors.

args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args) >= 1) as.integer(args[1]) else 50L
seed <- if (length(args) >= 2) as.integer(args[2]) else 1L
suppressPackageStartupMessages(library(tessaro))
# A huge result asked for by an absurd size becomes an R error, not an
# attempt to fill gigabytes.
invisible(mem.maxVSize(2048))
set.seed(seed)

routines <- getDLLRegisteredRoutines("tessaro")$.Call
rng <- glimmet::glimmet_rng(7)

# Dimension shared by the arguments of one call, so that some calls get
# consistent shapes and reach past the argument checks.
r <- 2L

one <- function(x) x[[sample.int(length(x), 1L)]]

values <- c(0, 0.1, -0.2, 0.5, 0.99, 1, 2, -1, 1e-310, 1e300, -1e300, NaN, Inf, -Inf, NA)

# An array of random type, extents and attributes; often r x r or r x r x k.
random_array <- function() {
  dims <- switch(sample.int(5L, 1L),
    c(r, r), c(r, r, sample(0:3, 1L)), c(r, sample(0:40, 1L)),
    sample(0:3, sample(0:4, 1L), replace = TRUE), sample(c(1L, 2L, r), 1L))
  dims <- as.integer(dims)
  n <- prod(dims)
  x <- if (runif(1) < 0.6) round(runif(n, -0.4, 0.4), 2) else sample(values, n, replace = TRUE)
  if (runif(1) < 0.3 && length(dims) >= 2 && dims[1] == dims[2] && n > 0) {
    k <- if (length(dims) == 3) dims[3] else 1L
    x <- as.vector(replicate(k, diag(runif(dims[1], 0.5, 2), dims[1])))  # definite blocks
  }
  if (length(dims) == 0) return(x)
  x <- array(x, dims)
  if (runif(1) < 0.15) {
    x <- switch(sample.int(4L, 1L),
      array(as.integer(x), dims), array(as.logical(x), dims),
      array(as.character(x), dims), array(as.complex(x), dims))
  }
  if (runif(1) < 0.1) class(x) <- "garbage"
  if (runif(1) < 0.1 && length(dims) > 0) dimnames(x) <- lapply(dims, function(d) rep("a", d))
  if (runif(1) < 0.05) attr(x, "dim") <- NULL
  x
}

# Empty arrays whose other extents are huge: the product of the extents
# overflows unless the checks compare before multiplying.
huge_empty <- function() {
  k <- sample(2:5, 1L)
  dims <- sample(c(2147483647L, 65536L, 46341L, 3L, 1L), k, replace = TRUE)
  dims[sample.int(k, 1L)] <- 0L
  array(numeric(0), dims)
}

garbage <- function() {
  switch(sample.int(14L, 1L),
    NULL,
    one(list(NA, NA_integer_, NA_real_, NA_character_, TRUE, FALSE)),
    as.raw(sample(0:255, sample(0:3, 1L))),
    list(1, "a", NULL),
    function(x) x,
    new.env(),
    one(list(numeric(0), integer(0), character(0), logical(0), complex(0))),
    one(list(-2147483647L, -2L, -1L, 0L, 1L, 2L, 3L, 7L, 2147483647L, r)),
    one(list(-Inf, -1, -0.5, 0, 1e-310, 0.3, 0.5, 0.98, 1, 1.5, 2, 5, 3e9, Inf, NaN)),
    one(list("", "rho", "largeAR", "largeARMA", "tinyAR", "max", "covariance", "correlation",
             strrep("x", 40), c("a", "b"))),
    random_array(),
    random_array(),
    huge_empty(),
    one(list(rng, structure(list(), class = "glimmet_rng"), sample(values, 3L)))
  )
}

# Plausible arguments per entry point, as the package's R functions pass them;
# calls start from these more often than not and have one or two arguments
# replaced by garbage, so that they get past the first checks. An entry point
# without a row gets garbage only (add a row when a family lands).
coef <- function(k, scale = 0.1) if (k == 0) NULL else array(scale * diag(r), c(r, r, k))
ou_first <- function() if (runif(1) < 0.5) runif(r, 0.5, 2) else diag(runif(r, 0.5, 2), r)
lag_values <- function() one(list(c(0, 0.5, -1.25, 3), 0, c(1e300, -Inf), numeric(0)))
times <- function() one(list(c(0, 0.3, 1, 2.5), 0, cumsum(runif(6, 0.01, 2)), c(1, 1e8)))
templates <- list(
  tessaro_acvf_R = function() list(coef(sample(0:2, 1L)), coef(sample(0:2, 1L)), diag(r), 5L),
  tessaro_psi_R = function() list(coef(sample(0:2, 1L)), coef(sample(0:2, 1L)), diag(r), 5L),
  tessaro_irf_R = function() list(coef(sample(0:2, 1L)), coef(sample(0:2, 1L)), diag(r), 5L),
  tessaro_specrad_R = function() list(coef(sample(0:3, 1L), 0.5), diag(r)),
  tessaro_ma_specrad_R = function() list(coef(sample(0:3, 1L), 0.5), diag(r)),
  tessaro_autocov_R = function()
    list(matrix(rnorm(r * 30), r, 30), 3L, one(list("covariance", "correlation"))),
  tessaro_cov2corr_R = function() list(array(c(diag(r) + 1, 0.1 * diag(r), 0.05 * diag(r)), c(r, r, 3))),
  tessaro_cov2sig_R = function() list(coef(sample(0:2, 1L)), coef(sample(0:2, 1L)), 2 * diag(r)),
  tessaro_testcase_R = function() one(list(
    list("", 0L, 0, 2L, 1L, r, one(list(NULL, rng))),
    list("", -1L, 0, 1L, 2L, r, NULL),
    list("rho", 0L, 0.5, 1L, 1L, r, NULL),
    list(one(list("largeAR", "largeARMA", "mediumARMA2", "tinyMA")), 0L, 0, 0L, 0L, 0L, NULL),
    list("", sample(1:16, 1L), 0, 0L, 0L, 0L, NULL))),
  # Continuous-time families: persistence times or a drift matrix, a
  # covariance and a mean; the Slepian entry points take the factor of Sig.
  tessaro_ou_validate_R = function() list(ou_first(), diag(r), numeric(r)),
  tessaro_ou_acvf_R = function() list(ou_first(), diag(r), numeric(r), lag_values()),
  tessaro_ou_specrad_R = function() list(ou_first(), diag(r), numeric(r), one(list(0.5, 1, 1e-8))),
  tessaro_ou_sim_R = function()
    list(ou_first(), diag(r), numeric(r), times(), sample(1:3, 1L), one(list(NULL, rng))),
  tessaro_slepian_factor_R = function() list(0.3 * diag(r), 2 * diag(r), numeric(r)),
  tessaro_slepian_acvf_R = function()
    list(0.3 * diag(r), diag(r), numeric(r), diag(1.09, r), lag_values()),
  tessaro_slepian_sim_R = function()
    list(0.3 * diag(r), diag(r), numeric(r), times(), sample(1:3, 1L), one(list(NULL, rng))),
  tessaro_gamma_times_R = function()
    list(sample(1:20, 1L), one(list(0.5, 2, Inf)), one(list(1, 0.25)), one(list(NULL, rng))),
  # VARMA simulation: A, B, Cz, Sig, mean, x0, Z, n, nsim, shocks, rng; with
  # exogenous inputs (Cz r x 1 x 2, Z 1 x n) x0 carries at least one value.
  tessaro_sim_R = function() {
    n <- sample(1:12, 1L)
    p <- sample(0:2, 1L)
    q <- sample(0:2, 1L)
    if (runif(1) < 0.3)
      return(list(coef(p), coef(q), array(0.2, c(r, 1L, 2L)), diag(r), NULL,
                  matrix(0, r, max(p, q, 1L)), matrix(rnorm(n), 1L, n), n, 1L,
                  one(list(TRUE, FALSE)), one(list(NULL, rng))))
    list(coef(p), coef(q), NULL, diag(r), one(list(NULL, matrix(1, r, 1L), matrix(0, r, n))),
         one(list(NULL, matrix(0.5, r, max(p, q, 1L)))), NULL, n, sample(1:3, 1L),
         one(list(TRUE, FALSE)), one(list(NULL, rng)))
  }
)
# Spectral density (angular frequencies) and binned autocovariances (data
# r x n, times, bin width, bins).
templates$tessaro_spectrum_R <- function()
  list(coef(sample(0:2, 1L)), coef(sample(0:2, 1L)), diag(r),
       one(list(c(0, 0.5, -1, pi), 0, numeric(0), c(1e300, -Inf), c(NaN, 1))))
templates$tessaro_binned_autocov_R <- function() {
  n <- sample(1:20, 1L)
  list(matrix(rnorm(r * n), r, n),
       one(list(sort(runif(n, 0, 5)), cumsum(rep(0.5, n)), rev(seq_len(n) + 0), rep(1e300, n))),
       one(list(0.5, 1e-300, 0, Inf, -1)), sample(0:5, 1L))
}
# Result memory shared with the workers of simulate_parallel(): real handles
# and writers (a memory file of a few pages), with positions and lengths that
# reach past the vectors' ends.
shared_made <- function()
  .Call(tessaro:::tessaro_shared_alloc_R, one(list(c(100, 50), 7, c(3, 600, 1))), FALSE)
templates$tessaro_shared_alloc_R <- function()
  list(one(list(c(100, 50), 7L, c(1, 2^40), numeric(65), 1e5)), one(list(TRUE, FALSE)))
templates$tessaro_shared_open_R <- function() {
  made <- shared_made()
  list(one(list(NA_character_, paste0("tessaro-1-", strrep("0", 32)))),
       one(list(made[[4]], NA_integer_, 0L)), made[[3]])
}
templates$tessaro_shared_write_R <- function() {
  made <- shared_made()
  w <- .Call(tessaro:::tessaro_shared_open_R, NA_character_, made[[4]], made[[3]])
  list(w, sample(0:4, 1L), one(list(0, 10, 99, 100, 600, -1, 1e300)), runif(sample(0:120, 1L)))
}
templates$tessaro_shared_close_R <- function() {
  made <- shared_made()
  list(.Call(tessaro:::tessaro_shared_open_R, NA_character_, made[[4]], made[[3]]))
}
templates$tessaro_shared_finish_R <- function() list(shared_made()[[1]])
templates$tessaro_shared_take_R <- function() {
  h <- shared_made()[[1]]
  if (runif(1) < 0.7) .Call(tessaro:::tessaro_shared_finish_R, h)
  list(h, sample(0:4, 1L))
}
# The same arguments for the result with time down the rows.
templates$tessaro_sim_rows_R <- templates$tessaro_sim_R
templates$tessaro_ou_sim_rows_R <- templates$tessaro_ou_sim_R
templates$tessaro_slepian_sim_rows_R <- templates$tessaro_slepian_sim_R

arguments_for <- function(routine) {
  n <- routine$numParameters
  template <- templates[[routine$name]]
  if (is.null(template) || runif(1) < 0.3)
    return(lapply(seq_len(n), function(i) garbage()))
  arguments <- template()
  for (i in sample.int(n, min(n, sample(0:2, 1L))))
    arguments[i] <- list(garbage())
  arguments
}

# A known case first: extents whose product overflows 64 bits, in each
# argument position in turn and in all at once.
known <- array(numeric(0), c(2147483647, 2147483647, 2147483647, 0))

calls <- 0L
errors <- 0L
call_one <- function(routine, arguments) {
  ok <- tryCatch({
    suppressWarnings(do.call(.Call, c(list(routine), arguments)))
    TRUE
  }, error = function(e) FALSE)
  calls <<- calls + 1L
  if (!ok) errors <<- errors + 1L
}

for (routine in routines) {
  n <- routine$numParameters
  call_one(routine, rep(list(known), n))
  for (i in seq_len(n)) {
    arguments <- vector("list", n)
    arguments[i] <- list(known)
    call_one(routine, arguments)
  }
}
for (round in seq_len(rounds)) {
  for (routine in routines) {
    r <- sample(c(1L, 2L, 3L), 1L)
    arguments <- suppressWarnings(arguments_for(routine))
    call_one(routine, arguments)
  }
}
cat(sprintf("garbage: %d calls, %d values, %d R errors\n", calls, calls - errors, errors))
