#' Random observation times with gamma gaps
#'
#' `n` increasing times starting at 0 whose gaps are independent gamma
#' variables with shape `shape` and mean `mean_gap` (scale
#' `mean_gap / shape`), for simulating the continuous-time models at
#' irregular times. A larger shape gives a more regular grid: shape 1 gives
#' exponential gaps (Poisson times), `shape = Inf` the regular grid
#' \code{0, mean_gap, 2 * mean_gap, ...}.
#'
#' The gaps are drawn by the Marsaglia-Tsang method, four uniform numbers per
#' attempt, from a glimmet generator.
#'
#' @section When it fails:
#' A time is the sum of the gaps before it, so a gap smaller than about
#' \eqn{10^{-16}} times the time reached cannot change it. With shapes below 1
#' very small gaps are not rare (the density of a gap grows without bound near
#' 0): on grids of a few hundred times at shape 0.3, a few calls in a hundred
#' meet such a gap. The call then fails, with a message that says so, rather
#' than return two equal times; use a larger `shape` or `mean_gap`, or fewer
#' times. Calls also fail when the times would grow beyond the largest
#' double.
#'
#' @param n number of times, a whole number of at least 1.
#' @param shape shape of the gamma gaps: a positive number, or `Inf`.
#' @param mean_gap mean gap, a positive finite number.
#' @param seed `NULL` or a single number: R's random-number state is set from
#'   it with [set.seed()] for this call and restored afterwards. Not together
#'   with `rng`.
#' @param rng `NULL` (a new generator seeded from R's random numbers, so that
#'   [set.seed()] makes the result reproducible), or a generator made by
#'   [glimmet::glimmet_rng()], which is used and advanced.
#' @return A numeric vector of `n` strictly increasing times, the first 0.
#' @seealso [simulate.slepian()]
#' @examples
#' gamma_times(5, shape = 2, seed = 1)
#' gamma_times(4, shape = Inf, mean_gap = 0.5)  # 0, 0.5, 1, 1.5
#' tt <- gamma_times(1000, shape = 0.5, mean_gap = 2, seed = 7)
#' c(mean(diff(tt)), var(diff(tt)))  # about 2 and 8
#' @export
gamma_times <- function(n, shape, mean_gap = 1, seed = NULL, rng = NULL) {
  if (missing(n)) required("n", "the number of observation times")
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 1 || n != floor(n) ||
      n > .Machine$integer.max)
    stop("'n' must be a single whole number of at least 1", call. = FALSE)
  if (missing(shape)) stop("'shape' is required: the shape of the gamma gaps", call. = FALSE)
  if (!is.numeric(shape) || length(shape) != 1L || is.na(shape) || shape <= 0)
    stop("'shape' must be a single positive number (or Inf for a regular grid)", call. = FALSE)
  if (!is.numeric(mean_gap) || length(mean_gap) != 1L || !is.finite(mean_gap) || mean_gap <= 0)
    stop("'mean_gap' must be a single positive finite number", call. = FALSE)
  rng <- check_rng(rng)
  simulate_seed(seed, rng)
  n <- as.integer(n)
  tryCatch(.Call(tessaro_gamma_times_R, n, as.double(shape), as.double(mean_gap), rng),
           error = function(e) stop(gamma_times_message(conditionMessage(e), n, mean_gap),
                                    call. = FALSE))
}

# The library's failures of a gap or a time, said with what to do about them.
gamma_times_message <- function(msg, n, mean_gap) {
  tiny <- c("Gamma gap is not representable as a positive finite double",
            "Gamma observation time is not representable")
  if (!msg %in% tiny) return(msg)
  if (msg == tiny[2] && mean_gap * n > 1e300)
    return(sprintf(paste0("the observation times grow beyond the largest double (%s); ",
                          "use a smaller 'mean_gap' or fewer times"), msg))
  sprintf(paste0("a gamma gap was too small to %s (%s); this happens with small shapes on ",
                 "long grids: use a larger 'shape' or 'mean_gap', or fewer times"),
          if (msg == tiny[1]) "be represented as a positive double" else
            "change the time reached before it", msg)
}
