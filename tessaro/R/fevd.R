#' Forecast-error variance decomposition of a VARMA model
#'
#' The share of each orthogonal shock in the variance of the forecast errors
#' of each series, for forecasts \eqn{h = 1, \dots,} `horizon` steps ahead.
#'
#' **Definition.** With the psi weights \eqn{\Psi_s} ([psi_weights()]) and the
#' Cholesky factor \eqn{L} of the innovation covariance \eqn{\Sigma} for the
#' ordering `order` (see below), the orthogonalised responses are
#' \eqn{\Theta_s = \Psi_s L} ([irf()] with the same `order`), and the
#' \eqn{h}-step forecast error \eqn{x_{t+h} - E[x_{t+h} \mid x_t, x_{t-1},
#' \dots]} has the covariance
#' \eqn{\sum_{s=0}^{h-1} \Psi_s \Sigma \Psi_s^T = \sum_{s=0}^{h-1} \Theta_s \Theta_s^T}.
#' The share of shock \eqn{j} in the \eqn{h}-step forecast-error variance of
#' series \eqn{i} is
#' \deqn{\omega_{ij}(h) = \frac{\sum_{s=0}^{h-1} \Theta_s(i, j)^2}{\sum_{s=0}^{h-1} \sum_{l=1}^{r} \Theta_s(i, l)^2},}
#' so that the shares of each series and horizon add up to 1. These are the
#' shares of statsmodels' `VARResults.fevd(periods = horizon)` (its
#' `decomp[i, h - 1, j]`) and of `vars::fevd()`, as fractions (not percent).
#'
#' **Ordering.** \eqn{L} is the lower-triangular Cholesky factor of
#' \eqn{\Sigma} with its series taken in `order`, with rows and columns put
#' back in the model's order of the series (\eqn{L L^T = \Sigma}): the shock
#' of the first series in the ordering moves every series at once, that of
#' the second every series but the first, and so on; the first series' own
#' one-step forecast error is its shock alone (share 1 at \eqn{h = 1}). The
#' default is the model's own order of the series. A different ordering
#' changes the decomposition whenever \eqn{\Sigma} is not diagonal; in
#' statsmodels it is that of `VARResults.reorder(order)` (whose results are
#' in the new order of the series, where here shocks and responses keep the
#' model's order). \eqn{\Sigma} must be positive definite.
#'
#' The model need not be stationary: the forecast errors of finite horizons
#' have these variances for any model.
#'
#' @param model a [varma()] model.
#' @param horizon the largest forecast horizon, a whole number of at least 1.
#' @param order `NULL` (the model's order of the series), or the series in
#'   the order of the Cholesky factorisation: all their names, or all their
#'   numbers \code{1..r}, each once.
#' @return An object of class `"varma_fevd"`: a numeric array of
#'   \code{horizon x r x r} whose dimensions are named `horizon`, `shock` and
#'   `response`, entry `[h, j, i]` being \eqn{\omega_{ij}(h)}; so
#'   `x[, , "y"]` is the horizon-by-shock table of series `y`. The attribute
#'   `"order"` holds the ordering (series names, or numbers when the series
#'   have none). It has methods for `print()`, `as.data.frame()` (columns
#'   `response`, `horizon`, `shock`, `share`) and `plot()` (stacked shares per
#'   horizon, one panel per response).
#' @seealso [irf()] for the responses with the same `order`, [psi_weights()]
#' @examples
#' S <- matrix(c(1, 0.5, 0.5, 2), 2, dimnames = list(c("y", "z"), c("y", "z")))
#' m <- varma(A = matrix(c(0.5, 0.3, 0.1, 0.6), 2), Sig = S)
#' fv <- fevd(m, horizon = 8)
#' fv
#' fv[, , "z"]             # shares of the shocks in the forecast errors of z
#' rowSums(fv[, , "z"])    # 1 at every horizon
#' fevd(m, 8, order = c("z", "y"))[1, , ]   # z first
#' head(as.data.frame(fv))
#' plot(fv)
#' @export
fevd <- function(model, horizon = 10, order = NULL) {
  if (missing(model)) required("model", "a varma() model")
  check_model(model)
  r <- model$r
  horizon <- as_count(horizon, "horizon", max = Inf)
  if (horizon < 1) stop("'horizon' must be at least 1", call. = FALSE)
  if (horizon - 1 > lag_limit(r))
    stop(sprintf("'horizon' must be at most %d for a model of dimension %d", lag_limit(r) + 1L, r),
         call. = FALSE)
  horizon <- as.integer(horizon)
  o <- if (is.null(order)) seq_len(r) else as_order(order, model)
  res <- with_order_errors(model, o, .Call(tessaro_fevd_R, model$A, model$B, model$Sig,
                                           horizon - 1L, o - 1L, FALSE, TRUE))
  out <- aperm(res[[2]], c(3L, 2L, 1L))
  dimnames(out) <- list(horizon = as.character(seq_len(horizon)), shock = model$series,
                        response = model$series)
  structure(out, order = order_labels(o, model), class = "varma_fevd")
}

# An ordering of the model's series as their numbers 1..r: all names, or all
# numbers, each once.
as_order <- function(order, model) {
  r <- model$r
  series <- model$series
  what <- if (is.null(series)) sprintf("the numbers 1 to %d", r)
          else sprintf("the names (%s) or the numbers 1 to %d", paste(series, collapse = ", "), r)
  bad <- function() stop(sprintf("'order' must give every series once, in the order wanted: %s", what),
                         call. = FALSE)
  if (is.factor(order)) order <- as.character(order)
  if (is.character(order)) {
    if (is.null(series))
      stop(sprintf("the model's series have no names: give 'order' as the numbers 1 to %d", r),
           call. = FALSE)
    o <- match(order, series)
  } else if (is.numeric(order) && all(is.finite(order)) && all(order == round(order))) {
    o <- as.integer(order)
  } else {
    bad()
  }
  if (length(o) != r || anyNA(o) || any(o < 1L | o > r) || anyDuplicated(o)) bad()
  o
}

order_labels <- function(o, model) if (is.null(model$series)) o else model$series[o]

# The library's message of a Sig without a Cholesky factor, said with what
# it means.
with_order_errors <- function(model, o, expr) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    if (identical(msg, "Sig is not positive definite"))
      msg <- paste("the innovation covariance 'Sig' must be positive definite for a Cholesky",
                   "factor in a given order of the series (it is singular)")
    stop(msg, call. = FALSE)
  })
}

fevd_series <- function(x) {
  nm <- dimnames(x)$response
  if (is.null(nm)) paste("Series", seq_len(dim(x)[3])) else nm
}

#' @rdname fevd
#' @param x a `"varma_fevd"` object.
#' @param digits significant digits of the printed shares.
#' @param ... passed to [print()] of each table, or to [graphics::barplot()].
#' @export
print.varma_fevd <- function(x, digits = 3, ...) {
  d <- dim(x)
  s <- fevd_series(x)
  cat(sprintf("Forecast-error variance decomposition, horizons 1 to %d\n", d[1]))
  cat(sprintf("Cholesky ordering: %s\n", paste(attr(x, "order"), collapse = ", ")))
  y <- unclass(x)
  for (i in seq_len(d[3])) {
    cat(sprintf("\nShares of the shocks in the forecast-error variance of %s:\n", s[i]))
    tab <- matrix(y[, , i], d[1], d[2], dimnames = list(horizon = seq_len(d[1]), shock = s))
    print(round(tab, digits), ...)
  }
  invisible(x)
}

#' @rdname fevd
#' @param row.names,optional ignored (for the generic).
#' @export
as.data.frame.varma_fevd <- function(x, row.names = NULL, optional = FALSE, ...) {
  d <- dim(x)
  s <- fevd_series(x)
  data.frame(response = rep(s, each = d[1] * d[2]),
             horizon = rep(rep(seq_len(d[1]), each = d[2]), times = d[3]),
             shock = rep(s, times = d[1] * d[3]),
             share = as.vector(aperm(unclass(x), c(2L, 1L, 3L))),
             stringsAsFactors = FALSE)
}

#' @rdname fevd
#' @param main the title; `NULL` for one that names the ordering.
#' @param col colours of the shocks, one per series; `NULL` for a palette.
#' @export
plot.varma_fevd <- function(x, main = NULL, col = NULL, ...) {
  d <- dim(x)
  r <- d[3]
  s <- fevd_series(x)
  if (is.null(col)) col <- if (r <= 1L) "grey60" else grDevices::hcl.colors(r, "Set 2")
  if (length(col) != r) stop(sprintf("'col' must give %d colours, one per shock", r), call. = FALSE)
  if (is.null(main))
    main <- sprintf("Forecast-error variance decomposition (ordering: %s)",
                    paste(attr(x, "order"), collapse = ", "))
  per <- min(r, 9L)                       # panels on a page
  nc <- ceiling(sqrt(per))
  nr <- ceiling(per / nc)
  pages <- ceiling(r / per)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  if (pages > 1L && grDevices::dev.interactive()) {
    ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(ask), add = TRUE)
  }
  y <- unclass(x)
  for (pg in seq_len(pages)) {
    graphics::par(mfrow = c(nr, nc), mar = c(3.2, 3.2, 2, 0.8), oma = c(3, 0, 2, 0),
                  mgp = c(1.9, 0.6, 0))
    for (i in (pg - 1L) * per + seq_len(per)) {
      if (i > r) {
        graphics::frame()
        next
      }
      shares <- matrix(t(y[, , i]), d[2], d[1], dimnames = list(s, seq_len(d[1])))
      args <- utils::modifyList(list(height = shares, col = col, ylim = c(0, 1), xlab = "horizon",
                                     ylab = "share", main = s[i], las = 1,
                                     space = if (d[1] > 30L) 0 else 0.2,
                                     border = if (d[1] > 30L) NA else "grey30"),
                                list(...))
      do.call(graphics::barplot, args)
    }
    graphics::mtext(main, side = 3, outer = TRUE, line = 0.5, font = 2)
    # the shocks' legend under the panels
    graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
    graphics::plot.new()
    graphics::legend("bottom", legend = paste("shock", s), fill = col, bty = "n",
                     ncol = min(r, 6L), cex = 0.85, xpd = NA)
  }
  invisible(x)
}
