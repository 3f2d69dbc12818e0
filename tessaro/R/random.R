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
  # R's whole state (626 integers for the default generator), classed so that
  # printing a result shows one line for it instead of all its numbers
  if (is.null(seed))
    return(structure(get(".Random.seed", envir = globalenv()), class = "rng_state"))
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed))
    stop("'seed' must be NULL or a single number for set.seed()", call. = FALSE)
  old <- get(".Random.seed", envir = globalenv())
  do.call(on.exit, list(substitute(assign(".Random.seed", old, envir = globalenv())),
                        add = TRUE), envir = envir)
  set.seed(seed)
  structure(seed, kind = as.list(RNGkind()), class = "rng_state")
}

#' The random-number state attached to a simulation
#'
#' The simulations store in their attribute `"seed"` what repeats them, as
#' [stats::simulate()] does: with `seed`, the seed and R's generator kinds
#' (`set.seed(attr(x, "seed"))` with those kinds repeats the call); without
#' `seed` (and without `rng`), R's random-number state as it was before the
#' call, whose integers (626 for the default generator) assigned to
#' `.Random.seed` in the global environment repeat it. The attribute has class
#' `"rng_state"`, which prints as one line; `unclass()` gives the plain value.
#'
#' @param x The `"seed"` attribute of a simulation's result.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' m <- varma(A = 0.5, Sig = 1)
#' x <- simulate(m, n = 5, seed = 3)
#' attr(x, "seed")
#' set.seed(7)
#' y <- simulate(m, n = 5)
#' attr(y, "seed")
#' assign(".Random.seed", unclass(attr(y, "seed")), envir = globalenv())
#' identical(simulate(m, n = 5)[, 1], y[, 1])
#' @keywords internal
#' @export
print.rng_state <- function(x, ...) {
  kind <- attr(x, "kind")
  if (length(x) == 1L) {
    cat(sprintf("<seed %s for set.seed()%s>\n", format(unclass(x)[1]),
                if (is.null(kind)) "" else
                  paste0(", generator kinds ", paste(unlist(kind), collapse = ", "))))
  } else {
    cat(sprintf(paste0("<R's random-number state before the simulation, %d integers: ",
                       "assign(\".Random.seed\", unclass(<it>), envir = globalenv()) ",
                       "repeats the simulation>\n"), length(x)))
  }
  invisible(x)
}

# A count argument of the simulation functions: a whole number from lower to
# the largest integer.
whole_number <- function(x, what, lower) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) || x < lower ||
      x > .Machine$integer.max)
    stop(sprintf("'%s' must be a whole number of at least %d", what, lower), call. = FALSE)
  as.integer(x)
}
