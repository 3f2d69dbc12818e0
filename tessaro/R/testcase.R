#' Test models
#'
#' Ready-made VARMA models for tests and examples: the sixteen models of the
#' catalogue (see [testcases()]), chosen by name or index, and three families
#' of generated models whose dimensions you choose.
#'
#' * `"rho"`: `Sig` is the Hilbert matrix of order `r` plus `0.2 * I`; the
#'   entries \eqn{\min(i, j) / \max(i, j)} of `[A1 ... Ap]` are scaled so that the
#'   AR spectral radius (see [spectral_radii()]) is `rho` (within `1e-6`); every
#'   entry of `B` is `1 / (q r)`.
#' * index `-1`, the constant model: `Sig` as above, every entry of `A` equal to
#'   `0.5 / (p r)` and of `B` to `1 / (q r)`.
#' * index `0`, the random model: `Sig` as above, uniform `A` scaled by
#'   `0.5 / (p r)` (always stationary) and uniform `B` scaled by `1 / (q r)`,
#'   drawn from `rng`.
#'
#' The catalogue model `"largeAR"` is drawn from a generator of its own with a
#' fixed seed, so it is the same in every session (and R's random-number state
#' is neither read nor changed); `"largeARMA"` is the `"rho"` model with
#' `p = q = 3`, \code{r = 7} and `rho = 0.98`.
#'
#' The `"rho"` models, the constant model and `"largeARMA"` (whenever `q > 0`)
#' sit exactly on the boundary of MA invertibility: with every entry of each
#' \eqn{B_i} equal to \eqn{1/(q r)}, the MA spectral radius (see
#' [spectral_radii()]) is exactly 1. They are valid stationary models, but
#' not invertible.
#'
#' @param x a catalogue name (see [testcases()]; case does not matter) or
#'   `"rho"`; or an index: `1` to
#'   `16` for the catalogue, `-1` for the constant model, `0` for the random model.
#' @param p,q AR and MA orders of a generated model (non-negative whole numbers).
#' @param r dimension of a generated model (a positive whole number).
#' @param rho target AR spectral radius of the `"rho"` model (`0` or more; `0`
#'   gives a zero `A` and is the only value allowed when `p = 0`).
#' @param rng random model only: a generator made by [glimmet::glimmet_rng()],
#'   or `NULL` for a new generator seeded from R's random-number stream (so that
#'   [set.seed()] makes the model reproducible).
#' @return A [varma()] model.
#' @seealso [testcases()] lists the catalogue.
#' @examples
#' testcase("smallARMA1")
#' testcase(3)          # "tinyARMA"
#' m <- testcase("rho", p = 2, q = 1, r = 3, rho = 0.9)
#' spectral_radii(m)
#' testcase(-1, p = 1, q = 1, r = 2)
#' set.seed(1)
#' testcase(0, p = 1, q = 0, r = 2)
#' @export
testcase <- function(x, p, q, r, rho, rng = NULL) {
  if (missing(x)) stop("'x' (a test model name or index) is required", call. = FALSE)
  generated_args <- c(p = !missing(p), q = !missing(q), r = !missing(r), rho = !missing(rho))
  if (is.character(x)) {
    if (length(x) != 1L || is.na(x)) stop("'x' must be a single name or index", call. = FALSE)
    name <- catalogue_name(x)
    index <- 0L
    kind <- if (identical(name, "rho")) "rho" else "catalogue"
  } else if (is.numeric(x)) {
    if (length(x) != 1L || !is_whole_scalar(x)) stop("'x' must be a single name or index", call. = FALSE)
    name <- ""
    index <- as.integer(x)
    if (index < -1L || index > 16L)
      stop(sprintf("unknown test model index %d: use 1 to 16 for the catalogue (see testcases()), 0 or -1",
                   index), call. = FALSE)
    kind <- if (index == 0L) "random" else if (index == -1L) "constant" else "catalogue"
  } else {
    stop("'x' must be a single name or index", call. = FALSE)
  }

  needs <- switch(kind,
                  catalogue = character(),
                  rho = c("p", "q", "r", "rho"),
                  constant = c("p", "q", "r"),
                  random = c("p", "q", "r"))
  extra <- setdiff(names(generated_args)[generated_args], needs)
  if (length(extra) > 0L)
    stop(sprintf("%s not used by this test model", paste0("'", extra, "'", collapse = ", ")),
         call. = FALSE)
  absent <- setdiff(needs, names(generated_args)[generated_args])
  if (length(absent) > 0L)
    stop(sprintf("%s required by this test model", paste0("'", absent, "'", collapse = ", ")),
         call. = FALSE)
  if (!is.null(rng) && kind != "random")
    stop("'rng' is used only by the random model (index 0)", call. = FALSE)
  check_rng(rng)

  if (kind == "catalogue") {
    p <- q <- r <- 0L
  } else {
    p <- testcase_count(p, "p", 0L)
    q <- testcase_count(q, "q", 0L)
    r <- testcase_count(r, "r", 1L)
  }
  if (kind == "rho") {
    if (!is.numeric(rho) || length(rho) != 1L || !is.finite(rho) || rho < 0)
      stop("'rho' must be a single finite number, 0 or more", call. = FALSE)
    if (p == 0L && rho != 0)
      stop("'rho' must be 0 when 'p' is 0", call. = FALSE)
  } else {
    rho <- 0
  }

  m <- .Call(tessaro_testcase_R, name, index, as.double(rho), p, q, r, rng)
  varma(A = m$A, B = m$B, Sig = m$Sig)
}

#' The test-model catalogue
#'
#' Lists the named models that [testcase()] returns.
#'
#' @return A data frame with one row per model: `index`, `name`, and the AR
#'   order `p`, MA order `q` and dimension `r`.
#' @examples
#' testcases()
#' @export
testcases <- function() {
  as.data.frame(.Call(tessaro_testcases_R), stringsAsFactors = FALSE)
}

is_whole_scalar <- function(x) is.finite(x) && x == round(x) && abs(x) <= .Machine$integer.max

testcase_count <- function(x, what, min) {
  if (!is.numeric(x) || length(x) != 1L || !is_whole_scalar(x) || x < min)
    stop(sprintf("'%s' must be a whole number, %d or more", what, min), call. = FALSE)
  as.integer(x)
}

# Resolves a catalogue name regardless of case, or stops with the known names.
catalogue_name <- function(x) {
  if (identical(tolower(x), "rho")) return("rho")
  known <- testcases()$name
  hit <- known[tolower(known) == tolower(x)]
  if (length(hit) == 1L) return(hit)
  close <- known[utils::adist(tolower(x), tolower(known))[1, ] <= 2]
  hint <- if (length(close) > 0L) sprintf("did you mean %s? ", paste0("'", close, "'", collapse = " or "))
          else ""
  stop(sprintf("unknown test model '%s'; %sknown names: %s, and \"rho\"", x, hint,
               paste(known, collapse = ", ")), call. = FALSE)
}
