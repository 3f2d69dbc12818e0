# Argument checks shared by the user functions: clear R errors before C sees
# anything (the C code checks again).
check_whole <- function(x, name, max) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0 ||
      x != floor(x) || x > max) {
    stop(sprintf("'%s' must be a single whole number between 0 and %s", name,
                 format(max, scientific = FALSE, big.mark = "")),
         call. = FALSE)
  }
  as.double(x)
}

check_n <- function(n) {
  if (missing(n)) stop("'n' is required: the number of draws", call. = FALSE)
  check_whole(n, "n", 2^52)
}

check_rng <- function(rng) {
  if (is.null(rng)) return(.Call(C_rng_from_r))
  if (!inherits(rng, "glimmet_rng")) {
    stop("'rng' must be NULL or a generator made by glimmet_rng()", call. = FALSE)
  }
  rng
}

#' Create a random-number generator
#'
#' Makes a PCG64-DXSM generator whose state is derived from `seed`, `stream`
#' and `substream` alone. Streams of one seed, and substreams of one stream,
#' are far apart in the generator's sequence (\eqn{2^{96}}{2^96} and
#' \eqn{2^{64}}{2^64} outputs), so they suit parallel or per-task use.
#'
#' The generator is an external pointer: it changes state as it is used, and
#' it cannot be saved in a workspace (a reloaded one gives an error).
#' Assigning it to another variable does not copy it (both names advance the
#' same generator); `glimmet_rng_copy()` makes an independent generator in the
#' same state.
#'
#' @section Parallel work:
#' Make one generator per worker, inside the worker, from a seed and the
#' worker's (or the task's) own `stream`: the results then depend only on the
#' seed and the stream numbers, never on how tasks are scheduled. A generator
#' made in the parent and used in forked workers (as with
#' [parallel::mclapply()]) is copied into each child: every child draws the
#' same numbers, and the parent's generator stays where it was. A generator
#' cannot be sent to socket workers (it would arrive invalid).
#' ```
#' library(parallel)
#' sims <- mclapply(1:4, function(task) {
#'   rng <- glimmet_rng(seed = 2024, stream = task)
#'   gl_rnorm(3, rng = rng)
#' }, mc.cores = 2)
#' ```
#'
#' Without a generator (`rng = NULL`), the functions of this package and of
#' packages built on it make a new generator that takes its seed from R's
#' random numbers when it first draws, so [set.seed()] makes the results
#' reproducible.
#'
#' @param seed A whole number from 0 to \eqn{2^{53}}{2^53}. When it is not
#'   given, the seed is drawn from R's random numbers (two draws of
#'   [stats::runif()]), so that [set.seed()] makes the generator reproducible.
#' @param stream,substream Whole numbers from 0 to \eqn{2^{32}-1}{2^32 - 1}.
#' @return An object of class `"glimmet_rng"`.
#' @seealso [gl_runif()], [gl_rnorm()], [gl_rmvnorm()].
#' @examples
#' rng <- glimmet_rng(42)
#' rng
#' gl_rnorm(3, rng = rng)
#'
#' # the same numbers again
#' gl_rnorm(3, rng = glimmet_rng(42))
#'
#' # independent streams for parallel tasks
#' rngs <- lapply(0:3, function(i) glimmet_rng(42, stream = i))
#'
#' # an explicit copy continues the same sequence independently
#' a <- glimmet_rng(7)
#' b <- glimmet_rng_copy(a)
#' identical(gl_runif(2, rng = a), gl_runif(2, rng = b))  # TRUE
#' @export
glimmet_rng <- function(seed, stream = 0, substream = 0) {
  if (missing(seed))
    seed <- floor(stats::runif(1) * 2^32) * 2^21 + floor(stats::runif(1) * 2^21)
  seed <- check_whole(seed, "seed", 2^53)
  stream <- check_whole(stream, "stream", 2^32 - 1)
  substream <- check_whole(substream, "substream", 2^32 - 1)
  .Call(C_rng_new, seed, stream, substream)
}

#' @rdname glimmet_rng
#' @param rng A `"glimmet_rng"` object.
#' @export
glimmet_rng_copy <- function(rng) {
  if (missing(rng) || !inherits(rng, "glimmet_rng"))
    stop("'rng' must come from glimmet_rng()", call. = FALSE)
  .Call(C_rng_copy, rng)
}

#' @rdname glimmet_rng
#' @param x A `"glimmet_rng"` object.
#' @param ... Ignored.
#' @export
format.glimmet_rng <- function(x, ...) .Call(C_rng_format, x)

#' @rdname glimmet_rng
#' @export
print.glimmet_rng <- function(x, ...) {
  cat(format(x), "\n", sep = "")
  invisible(x)
}

#' Uniform random numbers
#'
#' Draws from the uniform distribution on the open interval (0, 1): each value
#' is the midpoint of one of \eqn{2^{52}}{2^52} equal cells, so 0 and 1 never
#' occur.
#'
#' @param n Number of values, a single whole number.
#' @param rng A generator from [glimmet_rng()], or `NULL` for a new generator
#'   seeded from R's random numbers (so [set.seed()] makes the result
#'   reproducible).
#' @return A numeric vector of length `n`.
#' @examples
#' gl_runif(5, rng = glimmet_rng(1))
#'
#' set.seed(1)
#' gl_runif(2)
#' @export
gl_runif <- function(n, rng = NULL) {
  n <- check_n(n)
  .Call(C_runif, n, check_rng(rng))
}

#' Normal random numbers
#'
#' Draws from the normal distribution by an exact 256-layer ziggurat.
#'
#' @inheritParams gl_runif
#' @param mean Mean: a finite number, or a vector recycled to length `n`.
#' @param sd Standard deviation: a finite non-negative number, or a vector
#'   recycled to length `n`.
#' @return A numeric vector of length `n`.
#' @examples
#' rng <- glimmet_rng(7)
#' gl_rnorm(5, rng = rng)
#' gl_rnorm(3, mean = 10, sd = 2, rng = rng)
#' @export
gl_rnorm <- function(n, mean = 0, sd = 1, rng = NULL) {
  n <- check_n(n)
  if (!is.numeric(mean) || length(mean) == 0L || !all(is.finite(mean))) {
    stop("'mean' must be a non-empty numeric vector of finite values", call. = FALSE)
  }
  if (!is.numeric(sd) || length(sd) == 0L || !all(is.finite(sd)) || any(sd < 0)) {
    stop("'sd' must be a non-empty numeric vector of finite non-negative values",
         call. = FALSE)
  }
  rng <- check_rng(rng)
  if (length(mean) == 1L && length(sd) == 1L) {
    return(.Call(C_rnorm, n, as.double(mean), as.double(sd), rng))
  }
  z <- .Call(C_rnorm, n, 0, 1, rng)
  rep_len(as.double(mean), n) + rep_len(as.double(sd), n) * z
}

#' Multivariate normal random numbers
#'
#' Draws from the multivariate normal distribution with covariance `sigma`,
#' which may be singular (positive semidefinite): a pivoted Cholesky factor
#' is used then, so exact linear relations among the coordinates hold in
#' every draw.
#'
#' @inheritParams gl_runif
#' @param mean Mean vector, of length `nrow(sigma)`.
#' @param sigma Covariance matrix: square, symmetric, positive semidefinite,
#'   with finite entries. Only its lower triangle is used.
#' @return An `n` by `nrow(sigma)` matrix, one draw per row, with column names
#'   from `mean` or else from `sigma`.
#' @examples
#' sigma <- matrix(c(4, 2, 2, 3), 2)
#' x <- gl_rmvnorm(1000, mean = c(1, -1), sigma = sigma, rng = glimmet_rng(3))
#' colMeans(x)
#' cov(x)
#'
#' # perfectly correlated coordinates
#' y <- gl_rmvnorm(5, sigma = matrix(1, 2, 2), rng = glimmet_rng(3))
#' y[, 1] == y[, 2]
#' @export
gl_rmvnorm <- function(n, mean = rep(0, nrow(sigma)), sigma, rng = NULL) {
  n <- check_n(n)
  if (missing(sigma)) stop("'sigma' is required: the covariance matrix", call. = FALSE)
  if (!is.matrix(sigma) || !is.numeric(sigma) || nrow(sigma) != ncol(sigma) ||
      nrow(sigma) == 0L) {
    stop("'sigma' must be a non-empty square numeric matrix", call. = FALSE)
  }
  if (!is.numeric(mean) || length(mean) != nrow(sigma)) {
    stop("'mean' must be a numeric vector of length nrow(sigma)", call. = FALSE)
  }
  if (!all(is.finite(mean))) stop("'mean' must have finite values", call. = FALSE)
  if (!all(is.finite(sigma[lower.tri(sigma, diag = TRUE)]))) {
    stop("'sigma' must have finite values", call. = FALSE)
  }
  if (!isSymmetric(unname(sigma))) stop("'sigma' must be symmetric", call. = FALSE)
  nms <- if (!is.null(names(mean))) names(mean) else colnames(sigma)
  storage.mode(sigma) <- "double"
  x <- .Call(C_rmvnorm, n, as.double(mean), sigma, check_rng(rng))
  if (!is.null(nms)) colnames(x) <- nms
  x
}

#' Gamma and chi-square random numbers
#'
#' Draws from the gamma distribution by Marsaglia and Tsang's squeeze method
#' on the generator's normals and uniforms (each attempt takes one normal and
#' then one uniform; for `shape < 1`, a draw of `shape + 1` is multiplied by
#' \eqn{U^{1/shape}}{U^(1/shape)}), and from the chi-square distribution as
#' twice a gamma draw of shape `df / 2`. The same generator state gives the
#' same draws, however they are split into calls. Compiled code reaches the
#' same draws as `glimmet_gamma` (see `glimmet.h`).
#'
#' @inheritParams gl_runif
#' @param shape,rate Shape and rate: positive finite numbers.
#' @param df Degrees of freedom: a positive finite number.
#' @return A numeric vector of length `n`.
#' @examples
#' rng <- glimmet_rng(3)
#' gl_rgamma(4, shape = 2, rng = rng)
#' gl_rchisq(4, df = 5, rng = rng)
#' @export
gl_rgamma <- function(n, shape, rate = 1, rng = NULL) {
  n <- check_n(n)
  if (missing(shape)) stop("'shape' is required: the shape of the gamma law", call. = FALSE)
  positive(shape, "shape")
  positive(rate, "rate")
  .Call(C_rgamma, n, shape, check_rng(rng)) / rate
}

#' @rdname gl_rgamma
#' @export
gl_rchisq <- function(n, df, rng = NULL) {
  n <- check_n(n)
  if (missing(df)) stop("'df' is required: the degrees of freedom", call. = FALSE)
  positive(df, "df")
  2 * .Call(C_rgamma, n, df / 2, check_rng(rng))
}

positive <- function(x, what) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0)
    stop(sprintf("'%s' must be a single positive finite number", what), call. = FALSE)
}
