#' Residuals of a VARMA model given data
#'
#' The shocks \eqn{e_t} of a [varma()] model that are most likely given the
#' data: their conditional means, conditioned as [predict.varma()] conditions
#' (exactly on every value for a stationary model; on the moving-average
#' residuals from time \eqn{p + 1} on otherwise). After the first
#' \eqn{\max(p, q)}{max(p, q)} times they satisfy the model's recursion with
#' the data to rounding, so the data's first values and these residuals, given
#' back to [simulate.varma()] as `innov`, reproduce the data. The cost is
#' linear in the length of the data.
#'
#' @param object a [varma()] model.
#' @param newdata the data, as [predict.varma()] takes it.
#' @param mean,xreg the mean and inputs as in [predict.varma()] (for the data's
#'   times only).
#' @param ... not used: arguments the method does not have are refused.
#' @return The residuals, time down the rows (one column per series); a `ts`
#'   with the data's times when the data is one.
#' @examples
#' m <- varma(A = 0.6, B = 0.3, Sig = 1)
#' y <- simulate(m, n = 50, seed = 1)
#' e <- residuals(m, y)
#' # the first value and the residuals give the data back
#' back <- simulate(m, n = 50, x0 = y[1], innov = e)
#' max(abs(back - y))
#' @export
residuals.varma <- function(object, newdata, mean = NULL, xreg = NULL, ...) {
  refuse_dots("varma", ..., fun = "residuals()")
  check_model(object)
  if (missing(newdata)) required("newdata", "the data whose residuals are wanted")
  r <- object$r
  d <- as_data(newdata, r, "newdata")
  n <- nrow(d$values)
  if (n < max(object$p, 1L))
    stop(sprintf("'newdata' must have at least %d values (the model's AR order, and 1)",
                 max(object$p, 1L)), call. = FALSE)
  mu <- model_mean_path(object, mean, n, r, xreg)
  Y <- t(d$values)
  if (!is.null(mu)) Y <- Y - mu[, seq_len(n), drop = FALSE]
  E <- with_model_errors(object, .Call(tessaro_residuals_R, object$A, object$B, object$Sig, Y))
  E <- t(E)
  colnames(E) <- if (!is.null(object$series)) object$series else colnames(d$values)
  if (!is.null(d$tsp)) E <- stats::ts(E, start = d$tsp[1], frequency = d$tsp[3])
  E
}

# ---- simulation with shocks other than Gaussian draws ----

# Shocks of the new times of a simulation: one of innov (given), bootstrap
# (rows of a residual matrix resampled) or df (multivariate t), checked.
shock_source <- function(innov, bootstrap, df, r) {
  given <- !c(is.null(innov), is.null(bootstrap), is.null(df))
  if (sum(given) == 0L) return(NULL)
  if (sum(given) > 1L)
    stop("give at most one of 'innov', 'bootstrap' and 'df'", call. = FALSE)
  if (!is.null(df)) {
    if (!is.numeric(df) || length(df) != 1L || !is.finite(df) || df <= 2)
      stop("'df' must be a single number above 2 (the t law then has a covariance)",
           call. = FALSE)
    return(list(kind = "t", df = df))
  }
  if (!is.null(bootstrap)) {
    b <- bootstrap
    if (is.data.frame(b)) b <- frame_values(b, "bootstrap")
    if (stats::is.ts(b) || inherits(b, "zoo")) b <- unclass(as.matrix(b))
    if (is.null(dim(b))) b <- matrix(b, ncol = 1L)
    if (!is.numeric(b) || length(dim(b)) != 2L || ncol(b) != r || nrow(b) < 1L)
      stop(sprintf(paste0("'bootstrap' must be a matrix of residuals with %d columns (one per ",
                          "series), one row per time, e.g. residuals(model, data)"), r),
           call. = FALSE)
    b <- b[stats::complete.cases(b), , drop = FALSE]
    if (nrow(b) == 0L || !all(is.finite(b)))
      stop("'bootstrap' must hold finite residuals", call. = FALSE)
    return(list(kind = "bootstrap", rows = unname(b)))
  }
  e <- innov
  if (is.data.frame(e)) e <- frame_values(e, "innov")
  if (stats::is.ts(e) || inherits(e, "zoo")) e <- unclass(as.matrix(e))
  if (is.null(dim(e))) e <- matrix(e, ncol = 1L)
  d <- dim(e)
  if (!is.numeric(e) || !(length(d) %in% 2:3) || d[2] != r)
    stop(sprintf(paste0("'innov' must be innovations with %d columns (one per series), time ",
                        "down the rows: a matrix, or an array with one path per replicate"), r),
         call. = FALSE)
  if (!all(is.finite(e))) stop("'innov' must be finite numbers", call. = FALSE)
  list(kind = "innov", e = unname(e))
}

# The number of psi weights after which the rest adds less than 1e-16 of the
# stationary variance: the terms decay at least as fast as rho^(2j).
ma_truncation <- function(object) {
  rho <- spectral_radii(object)[["AR"]]
  if (object$p == 0L) return(object$q)
  lim <- 1e6
  # psi weights may grow before they decay: the bound is checked below
  J <- if (rho > 0) max(object$q, ceiling(log(1e-16 * (1 - rho^2)) / log(rho))) else object$q + 1
  if (!is.finite(J) || J > lim)
    stop(sprintf(paste0("the model is too persistent (AR radius %.6g) for a non-Gaussian start ",
                        "without 'x0': give initial values as 'x0'"), rho), call. = FALSE)
  g0 <- max(abs(plain_array(acvf(object, 0))))
  repeat {
    P <- plain_array(psi_weights(object, J + 50L))
    tail_norm <- sum(vapply(J + seq_len(50L), function(j) {
      Pj <- matrix(P[, , j + 1L], object$r)
      max(abs(Pj %*% object$Sig %*% t(Pj)))
    }, 0))
    if (tail_norm <= 1e-16 * g0 * (1 - rho^2) || J > lim) break
    J <- 2L * J
  }
  as.integer(J)
}

plain_array <- function(x) {
  x <- unclass(x)
  attributes(x) <- list(dim = dim(x))
  x
}

# count independent shock vectors of the kind in source, as an r x count
# matrix, drawn with rng (bootstrap: uniform row indices; t: the normal
# vectors, then the chi-square draws).
draw_shocks <- function(source, Sig, count, rng) {
  r <- nrow(Sig)
  if (source$kind == "bootstrap") {
    u <- glimmet::gl_runif(count, rng = rng)
    idx <- pmin(floor(u * nrow(source$rows)) + 1, nrow(source$rows))
    return(t(source$rows[idx, , drop = FALSE]))
  }
  z <- t(glimmet::gl_rmvnorm(count, sigma = unname(Sig), rng = rng))
  w <- glimmet::gl_rchisq(count, df = source$df, rng = rng)
  z * rep(sqrt((source$df - 2) / w), each = r)
}

# Simulation whose new times take shocks from source (see simulate.varma): X0
# (r x k0 x m0, with the mean) or NULL, mu (r x nmu) or NULL. Returns what
# the simulation's entry point returns: X n x r x nsim (time down the rows)
# and, with shocks, E r x n x nsim.
simulate_custom <- function(object, source, nsim, n, mu, X0, shocks, rng) {
  r <- object$r
  p <- object$p
  q <- object$q
  h <- max(p, q)
  mean_at <- function(t) {  # r x length(t)
    if (is.null(mu)) return(matrix(0, r, length(t)))
    mu[, pmin(t, ncol(mu)), drop = FALSE]
  }
  E <- array(0, c(r, n, nsim))
  k0 <- if (is.null(X0)) 0L else dim(X0)[2]
  startup <- function() {
    # start-up shocks drawn given x0, as the Gaussian simulation draws them
    st <- .Call(tessaro_sim_R, object$A, object$B, NULL, object$Sig,
                if (is.null(mu)) NULL else mu[, seq_len(min(ncol(mu), k0)), drop = FALSE],
                X0, NULL, as.integer(k0), as.integer(nsim), TRUE, rng)
    E[, seq_len(k0), ] <<- st$E
  }
  if (source$kind == "innov") {
    e <- source$e
    rows <- dim(e)[1]
    if (is.null(X0))
      stop(paste0("'innov' continues given values: give them as 'x0' (for a series from ",
                  "scratch use 'df' or 'bootstrap')"), call. = FALSE)
    if (length(dim(e)) == 3L && dim(e)[3] != nsim && dim(e)[3] != 1L)
      stop(sprintf("'innov' must hold one path or nsim = %d paths (it has %d)", nsim, dim(e)[3]),
           call. = FALSE)
    if (rows != n - k0 && rows != n)
      stop(sprintf(paste0("'innov' must have %d rows (one per new time), or %d to give the ",
                          "start-up shocks of 'x0' too"), n - k0, n), call. = FALSE)
    if (rows == n - k0 && k0 > 0L) startup()
    ee <- aperm(if (length(dim(e)) == 3L) e else array(e, c(dim(e), 1L)), c(2L, 1L, 3L))
    E[, n - rows + seq_len(rows), ] <- ee
    Xstart <- X0
  } else {
    if (k0 > 0L) {
      startup()
      if (n > k0) {
        new <- draw_shocks(source, object$Sig, (n - k0) * nsim, rng)
        E[, k0 + seq_len(n - k0), ] <- array(new, c(r, n - k0, nsim))
      }
      Xstart <- X0
    } else {
      # No given values: the first h values from the moving-average
      # representation truncated after J weights, with shocks of the same kind
      # before time 0.
      J <- if (h > 0L) ma_truncation(object) else 0L
      pre <- J
      all <- draw_shocks(source, object$Sig, (pre + n) * nsim, rng)
      all <- array(all, c(r, pre + n, nsim))
      E[, , ] <- all[, pre + seq_len(n), , drop = FALSE]
      Xstart <- NULL
      if (h > 0L) {
        P <- plain_array(psi_weights(object, J + h))  # r x r x (J + h + 1)
        Xstart <- array(0, c(r, h, nsim))
        for (t in seq_len(h)) {
          # x_{t-1} = sum_{j=0..J+t-1} Psi_j e_{t-1-j}, times from -J
          lags <- 0:(J + t - 1L)
          Pm <- matrix(P[, , lags + 1L], r)  # r x r (J + t)
          idx <- pre + t - lags              # column of e_{t-1-j} in 'all'
          S <- matrix(all[, idx, , drop = FALSE], r * length(lags), nsim)
          Xstart[, t, ] <- Pm %*% S
        }
        Xstart <- Xstart + as.vector(mean_at(seq_len(h)))
      }
      k0 <- h
    }
  }
  X0c <- NULL
  if (k0 > 0L) {
    X0c <- Xstart
    if (!is.null(mu)) X0c <- X0c - as.vector(mean_at(seq_len(k0)))
    if (length(dim(X0c)) == 2L) X0c <- array(X0c, c(dim(X0c), 1L))
  }
  X <- .Call(tessaro_filter_R, object$A, object$B, X0c, E, as.integer(nsim))
  if (!is.null(mu)) X <- X + as.vector(mean_at(seq_len(n)))
  X <- aperm(X, c(2L, 1L, 3L))
  if (shocks) list(X = X, E = E) else X
}
