#' VARMA model
#'
#' Builds a validated vector autoregressive moving-average model
#' \deqn{x_t = A_1 x_{t-1} + \dots + A_p x_{t-p} + e_t + B_1 e_{t-1} + \dots + B_q e_{t-q}}
#' with independent normal innovations \eqn{e_t} of covariance `Sig`.
#'
#' Coefficients may be given as an \code{r x r x p} array (lag last: `A[, , i]` is
#' \eqn{A_i}), as one \code{r x r} matrix (order 1), as a list of \code{r x r} matrices,
#' or (for \code{r = 1}) as a numeric vector of the coefficients. `NULL` or an empty
#' list means order 0. A lag-first array (`p x r x r`, as some other software
#' stores coefficients) is not accepted: convert it with `aperm(A, c(2, 3, 1))`.
#'
#' The model is checked when it is made: `Sig` must be symmetric and positive
#' semidefinite, and every coefficient finite. Series names are taken from the
#' dimnames of `Sig`, or else of `A` or `B`, and label the results of
#' [acvf()], [psi_weights()], [irf()] and the simulations.
#'
#' **Mean and drift.** The equation above is that of the deviations
#' \eqn{x_t - \mu_t} from a mean \eqn{\mu_t = m + d\,t}{mu_t = m + d t}: `mean`
#' is \eqn{m} and `drift` is \eqn{d}, the growth of the mean per time step, where
#' t = 1, 2, ... counts the values of the series the model describes (for a
#' model from a fit, the series it was fitted to; see [as_varma()]). Both are
#' optional (`NULL` means zero) and are kept with the model; the moments
#' ([acvf()], [psi_weights()], [irf()]) are those of the deviations.
#'
#' @param A AR coefficients \eqn{A_1, \dots, A_p}, or `NULL`.
#' @param B MA coefficients \eqn{B_1, \dots, B_q}, or `NULL`.
#' @param Sig innovation covariance, a symmetric positive semidefinite \code{r x r}
#'   matrix (a non-negative number when \code{r = 1}).
#' @param mean `NULL` (zero mean) or the mean \eqn{m}, a numeric vector of
#'   length r.
#' @param drift `NULL` (no drift) or the drift \eqn{d}, a numeric vector of
#'   length r: the mean of the t-th value is `mean + drift * t`.
#' @return An object of class `"varma"`: a list with `A` (\code{r x r x p} array or
#'   `NULL`), `B` (\code{r x r x q} array or `NULL`), `Sig`, the dimensions `r`,
#'   `p`, `q`, the series names `series` (`NULL` when there are none), `mean`
#'   and `drift` (numeric vectors of length r named by the series, or `NULL`),
#'   and three elements that only [as_varma()] fills in (`NULL` here):
#'   `xcoef` and `xreg_names` (exogenous inputs) and `origin` (the fit the
#'   model came from).
#' @seealso [as_varma()] for models from fitted objects, [spectral_radii()],
#'   [summary.varma()], [acvf()], [simulate.varma()]
#' @examples
#' m <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), Sig = diag(2))
#' m
#' summary(m)
#' varma(A = list(0.5, 0.2), B = 0.4, Sig = 1)
#' # series names from Sig
#' S <- matrix(c(1, 0.3, 0.3, 2), 2, dimnames = list(c("gdp", "cpi"), c("gdp", "cpi")))
#' varma(A = diag(c(0.5, 0.2)), Sig = S)
#' # an AR(1) around a mean that grows by 0.1 per step
#' varma(A = 0.8, Sig = 1, mean = 10, drift = 0.1)
#' @export
varma <- function(A = NULL, B = NULL, Sig, mean = NULL, drift = NULL) {
  if (missing(Sig)) stop("'Sig' is required: the innovation covariance matrix", call. = FALSE)
  Sig <- as_square(Sig, "Sig")
  r <- nrow(Sig)
  if (!isSymmetric(unname(Sig), tol = 100 * .Machine$double.eps))
    stop("'Sig' must be symmetric", call. = FALSE)
  ev <- eigen(unname(Sig), symmetric = TRUE, only.values = TRUE)$values
  if (min(ev) < -100 * r * .Machine$double.eps * max(abs(ev)))
    stop(sprintf("'Sig' must be positive semidefinite, but its smallest eigenvalue is %.4g",
                 min(ev)), call. = FALSE)
  series <- series_names(Sig, A, B, r)
  A <- as_coef_array(A, r, "A")
  B <- as_coef_array(B, r, "B")
  dimnames(Sig) <- if (is.null(series)) NULL else list(series, series)
  mean <- as_level(mean, r, series, "mean", "one mean per series")
  drift <- as_level(drift, r, series, "drift", "the growth of the mean per time step, one per series")
  structure(list(A = A, B = B, Sig = Sig, r = r,
                 p = if (is.null(A)) 0L else dim(A)[3],
                 q = if (is.null(B)) 0L else dim(B)[3],
                 series = series, mean = mean, drift = drift,
                 xcoef = NULL, xreg_names = NULL, origin = NULL),
            class = "varma")
}

# A mean or drift: NULL, or a finite numeric vector of length r named by the series.
as_level <- function(x, r, series, what, meaning) {
  if (is.null(x)) return(NULL)
  if (!is.numeric(x) || length(x) != r || !all(is.finite(x)) ||
      (!is.null(dim(x)) && sum(dim(x) > 1L) > 1L))
    stop(sprintf("'%s' must be NULL or a finite numeric vector of length %d (%s)",
                 what, r, meaning), call. = FALSE)
  x <- as.double(x)
  names(x) <- series
  x
}

#' @export
print.varma <- function(x, digits = getOption("digits"), ...) {
  cat(sprintf("VARMA(%d, %d) model of dimension %d\n", x$p, x$q, x$r))
  if (!is.null(x$origin)) cat("From:", describe_origin(x$origin), "\n")
  if (!is.null(x$series)) cat("Series:", paste(x$series, collapse = ", "), "\n")
  show_level(x$mean, "Mean:", digits)
  show_level(x$drift, "Drift per step:", digits)
  if (!is.null(x$xcoef))
    cat(sprintf("Exogenous inputs: %s (distributed lag of length %d, in 'xcoef')\n",
                paste(x$xreg_names, collapse = ", "), dim(x$xcoef)[3]))
  labels <- if (is.null(x$series)) NULL else list(x$series, x$series)
  show_blocks <- function(arr, label) {
    if (is.null(arr)) return(invisible())
    if (x$r == 1L) {
      # one series: the coefficients of all lags in one named vector (a
      # seasonal model has many lags, most of them zero)
      k <- dim(arr)[3]
      cat(sprintf("%s (%s):\n", if (label == "A") "AR" else "MA",
                  if (k == 1L) "lag 1" else sprintf("lags 1 to %d", k)))
      print(stats::setNames(as.vector(arr), paste0(label, seq_len(dim(arr)[3]))),
            digits = digits, ...)
      return(invisible())
    }
    for (i in seq_len(dim(arr)[3])) {
      cat(sprintf("%s%d:\n", label, i))
      print(matrix(arr[, , i], x$r, x$r, dimnames = labels), digits = digits, ...)
    }
  }
  show_blocks(x$A, "A")
  show_blocks(x$B, "B")
  if (x$r == 1L) {
    cat("Sig:", format(x$Sig[1], digits = digits), "\n")
  } else {
    cat("Sig:\n")
    print(x$Sig, digits = digits, ...)
  }
  invisible(x)
}

# One line for a mean or drift: the values, named by the series when there are names.
show_level <- function(v, label, digits = getOption("digits")) {
  if (is.null(v)) return(invisible())
  vals <- format(v, digits = digits)
  if (length(v) > 1L && !is.null(names(v))) vals <- paste(names(v), vals, sep = " = ")
  cat(label, paste(vals, collapse = ", "), "\n")
}

#' Summary of a VARMA model
#'
#' The orders, dimension, series, mean and drift of a [varma()] model, its AR and MA
#' spectral radii (see [spectral_radii()]), and whether it is stationary (AR
#' radius below 1 by more than 1e-12: a unit root, as in a differenced model,
#' may be computed a rounding error below 1) and invertible (MA radius below 1).
#'
#' @param object a [varma()] model.
#' @param x a `"summary.varma"` object.
#' @param ... ignored.
#' @return A list of class `"summary.varma"` with `p`, `q`, `r`, `series`,
#'   `mean`, `drift`, `radii` (named `AR`, `MA`), `stationary` and `invertible`.
#' @examples
#' summary(varma(A = list(0.5, 0.3), B = 1, Sig = 1))
#' @export
summary.varma <- function(object, ...) {
  radii <- spectral_radii(object)
  structure(list(p = object$p, q = object$q, r = object$r, series = object$series,
                 mean = object$mean, drift = object$drift,
                 radii = radii, stationary = radii[["AR"]] < 1 - 1e-12,
                 invertible = radii[["MA"]] < 1),
            class = "summary.varma")
}

#' @rdname summary.varma
#' @export
print.summary.varma <- function(x, ...) {
  cat(sprintf("VARMA(%d, %d) model of dimension %d\n", x$p, x$q, x$r))
  if (!is.null(x$series)) cat("Series:    ", paste(x$series, collapse = ", "), "\n")
  show_level(x$mean, "Mean:      ")
  show_level(x$drift, "Drift:     ")
  cat(sprintf("AR radius:  %.6g (%s)\n", x$radii[["AR"]],
              if (x$stationary) "stationary" else "not stationary"))
  cat(sprintf("MA radius:  %.6g (%s)\n", x$radii[["MA"]],
              if (x$invertible) "invertible" else "not invertible"))
  invisible(x)
}

#' Spectral radii of a VARMA model
#'
#' The largest modulus of the eigenvalues of the block companion matrix of the
#' AR coefficients, and of the negated MA coefficients. The model is stationary
#' when the AR radius is below 1 and invertible when the MA radius is below 1;
#' without AR (or MA) coefficients that radius is 0.
#'
#' `spectral_radii()` is generic: the continuous-time models have methods of
#' their own.
#'
#' @param model a [varma()] model.
#' @param ... arguments of the methods (the VARMA method has none and refuses any).
#' @return A named numeric vector with elements `AR` and `MA`.
#' @examples
#' spectral_radii(varma(A = list(1, 0.5), B = 0.5, Sig = 1))
#' @export
spectral_radii <- function(model, ...) {
  if (missing(model)) required("model", "a varma() or ou() model")
  UseMethod("spectral_radii")
}

#' @rdname spectral_radii
#' @export
spectral_radii.varma <- function(model, ...) {
  refuse_dots("varma", ..., fun = "spectral_radii()")
  check_model(model)
  c(AR = .Call(tessaro_specrad_R, model$A, model$Sig),
    MA = .Call(tessaro_ma_specrad_R, model$B, model$Sig))
}

# ---- validation and coercion shared by the user functions ----

# Series names: from Sig's dimnames, else from those of the coefficients.
series_names <- function(Sig, A, B, r) {
  pick <- function(x) {
    if (is.list(x) && !is.null(x) && length(x) > 0L) x <- x[[1]]
    dn <- dimnames(x)
    for (nm in dn[1:2]) if (length(nm) == r && !anyNA(nm)) return(as.character(nm))
    NULL
  }
  for (x in list(Sig, A, B)) if (!is.null(nm <- pick(x))) return(nm)
  NULL
}

# The error for a missing argument: its name and what to give, without the
# call of an internal helper.
required <- function(name, what) stop(sprintf("'%s' is required: %s", name, what), call. = FALSE)

check_model <- function(model) {
  if (!inherits(model, "varma")) stop("'model' must be a varma model (see varma())", call. = FALSE)
  invisible(model)
}

as_square <- function(x, what) {
  if (is.numeric(x) && is.null(dim(x)) && length(x) == 1L) x <- matrix(x, 1, 1)
  if (!is.numeric(x) || !is.matrix(x) || nrow(x) != ncol(x) || nrow(x) < 1L)
    stop(sprintf("'%s' must be a square numeric matrix", what), call. = FALSE)
  if (!all(is.finite(x))) stop(sprintf("'%s' must be finite", what), call. = FALSE)
  storage.mode(x) <- "double"
  x
}

as_coef_array <- function(x, r, what) {
  if (is.null(x) || (is.list(x) && length(x) == 0L)) return(NULL)
  if (is.list(x)) {
    mats <- lapply(seq_along(x), function(i) {
      m <- x[[i]]
      if (is.numeric(m) && is.null(dim(m)) && length(m) == 1L && r == 1L) m <- matrix(m, 1, 1)
      if (!is.numeric(m) || !is.matrix(m) || any(dim(m) != r))
        stop(sprintf("'%s' element %d must be a %d x %d numeric matrix", what, i, r, r),
             call. = FALSE)
      m
    })
    x <- array(unlist(mats, use.names = FALSE), c(r, r, length(mats)))
  } else if (is.numeric(x) && is.null(dim(x)) && r == 1L) {
    x <- array(x, c(1L, 1L, length(x)))
  } else if (is.numeric(x) && is.matrix(x)) {
    if (any(dim(x) != r))
      stop(sprintf("'%s' must be %d x %d (or an array or list of such matrices)", what, r, r),
           call. = FALSE)
    x <- array(x, c(r, r, 1L))
  } else if (!(is.numeric(x) && length(dim(x)) == 3L)) {
    stop(sprintf("'%s' must be an r x r x k array, an r x r matrix or a list of matrices", what),
         call. = FALSE)
  }
  d <- dim(x)
  if (d[1] != r || d[2] != r) {
    if (d[2] == r && d[3] == r)
      stop(sprintf(paste0("'%s' is %d x %d x %d, which looks lag-first; coefficient arrays are ",
                          "r x r x k with the lag last: use aperm(%s, c(2, 3, 1))"),
                   what, d[1], d[2], d[3], what), call. = FALSE)
    stop(sprintf("'%s' must have %d x %d slices to match 'Sig' (it is %d x %d x %d)",
                 what, r, r, d[1], d[2], d[3]), call. = FALSE)
  }
  if (!all(is.finite(x))) stop(sprintf("'%s' must be finite", what), call. = FALSE)
  storage.mode(x) <- "double"
  if (dim(x)[3] == 0L) return(NULL)
  dimnames(x) <- NULL
  x
}

#' @export
spectral_radii.default <- function(model, ...) not_a_model(model, "varma() or ou()")

# The error of a generic called on something that is not one of the package's models.
not_a_model <- function(model, makers = "varma(), ou() or slepian()") {
  stop(sprintf("'model' must be a model made by %s, not an object of class \"%s\"", makers,
               class(model)[1]), call. = FALSE)
}
