# Random-number arguments shared by the simulation functions.

# The generator argument handed to .Call: NULL (a new glimmet generator seeded
# from R's random numbers, so that set.seed() controls it) or a generator made
# by glimmet_rng(), which is used and advanced.
check_rng <- function(rng) {
  if (!is.null(rng) && !inherits(rng, "glimmet_rng"))
    stop("'rng' must come from glimmet_rng() (or be NULL)", call. = FALSE)
  rng
}

# stats::simulate's handling of 'seed', for the methods of simulate(): with a
# seed, R's random-number state is set from it for this call and restored
# afterwards (on.exit in the caller's frame); without one the current state is
# used. Returns the value of the "seed" attribute of the result. With 'rng'
# given, R's state is neither read nor changed and the attribute is NULL.
simulate_seed <- function(seed, rng, envir = parent.frame()) {
  if (!is.null(rng)) {
    if (!is.null(seed)) stop("give either 'seed' or 'rng', not both", call. = FALSE)
    return(NULL)
  }
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) return(get(".Random.seed", envir = globalenv()))
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed))
    stop("'seed' must be NULL or a single number for set.seed()", call. = FALSE)
  old <- get(".Random.seed", envir = globalenv())
  do.call(on.exit, list(substitute(assign(".Random.seed", old, envir = globalenv())),
                        add = TRUE), envir = envir)
  set.seed(seed)
  structure(seed, kind = as.list(RNGkind()))
}

# A count argument of the simulation functions: a whole number from lower to
# the largest integer.
whole_number <- function(x, what, lower) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) || x < lower ||
      x > .Machine$integer.max)
    stop(sprintf("'%s' must be a whole number of at least %d", what, lower), call. = FALSE)
  as.integer(x)
}
