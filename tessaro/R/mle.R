#' Maximum likelihood fit of a VARMA model
#'
#' Fits a VARMA(p, q) model (see [varma()]) to data by maximising the exact
#' Gaussian log-likelihood [loglik()] (stationary start, missing values
#' allowed).
#'
#' **Parametrisation.** The parameter vector \eqn{\theta} holds, in this
#' order: the entries of \eqn{A_1, \dots, A_p} (each unrestricted, column by
#' column), those of \eqn{B_1, \dots, B_q}, the lower Cholesky factor \eqn{L}
#' of `Sig` (\eqn{Sig = L L'}) with its diagonal as logarithms (entries of the
#' lower triangle column by column: `logL[i,i]` or `L[i,j]`), and the mean
#' (when `mean = TRUE`). No stationarity or invertibility restriction is
#' imposed on the coefficients: the likelihood is simply not defined
#' (infinite objective) for non-stationary models. The unrestricted VARMA
#' form of dimension above 1 with both p and q positive is not identifiable
#' in general (different coefficients give the same law); the fit then warns
#' that the Hessian is singular.
#'
#' **Starting values** come from the Hannan-Rissanen procedure: a long
#' autoregression by Yule-Walker ([stats::ar()], order by AIC, at least
#' p + q), whose residuals stand in for the innovations in a least-squares
#' regression of the data on p of their own lags and q lags of the residuals.
#' For q = 0 this is the Yule-Walker fit of order p. Missing values are
#' replaced by the series' means for the starting values only. A start that
#' is not stationary or not invertible is shrunk towards zero.
#'
#' The negative log-likelihood is minimised by [stats::nlminb()]; standard
#' errors are the square roots of the diagonal of the inverse of the Hessian
#' of the negative log-likelihood at the estimate ([stats::optimHess()]).
#' A warning says when the estimate lies at (or within 0.001 of) the
#' stationarity or invertibility boundary (a spectral radius of at least
#' 0.999, see [spectral_radii()]), where the standard errors mean little, or
#' when the Hessian is singular (the model is not identifiable in this form).
#'
#' @param data the series: a `ts`, matrix (time down the rows, one column per
#'   series), data frame of numeric columns, `zoo`/`xts` series or numeric
#'   vector; `NA` marks a missing value.
#' @param p,q the AR and MA orders.
#' @param mean whether to estimate a mean (`FALSE`: the series has mean
#'   zero).
#' @param control a list of controls for [stats::nlminb()].
#' @param ... not used.
#' @return An object of class `c("varma_fit", "varma")`: the fitted
#'   [varma()] model with all its elements (so [simulate.varma()],
#'   [acvf()], [irf()], [predict.varma()], [loglik()] work on it), and
#'   `coef` (a matrix with columns `estimate` and `se`, one row per
#'   parameter of \eqn{\theta}), `vcov` (the covariance of the estimates of
#'   \eqn{\theta}, `NULL` when the Hessian is singular), `loglik`, `aic`,
#'   `bic`, `nobs` (the number of times with at least one observed value),
#'   `npar`, `data` (the data as a matrix, or the `ts` given), `convergence`
#'   (0 for success, as in [stats::nlminb()]) and `message`.
#' @seealso [loglik()], [fit_ou()], [stats::arima()] for univariate fits.
#' @importFrom stats logLik vcov
#' @examples
#' fit <- fit_varma(lh, p = 1, q = 1)
#' fit
#' summary(fit)
#' logLik(fit)
#' predict(fit, newdata = lh, n.ahead = 5)
#' # a bivariate VAR(1)
#' m <- varma(A = matrix(c(0.5, 0.2, 0, 0.3), 2), Sig = diag(2))
#' y <- simulate(m, n = 300, seed = 1)
#' fit2 <- fit_varma(y, p = 1, q = 0, mean = FALSE)
#' fit2$coef
#' @export
fit_varma <- function(data, p, q = 0, mean = TRUE, control = list(), ...) {
  refuse_fit_dots("fit_varma", ...)
  if (missing(data)) required("data", "the series to fit")
  if (missing(p)) required("p", "the AR order")
  p <- as_count(p, "p", 1000)
  q <- as_count(q, "q", 1000)
  if (!isTRUE(mean) && !isFALSE(mean)) stop("'mean' must be TRUE or FALSE", call. = FALSE)
  r <- if (is.null(dim(data)) && !is.data.frame(data)) 1L else
    if (is.data.frame(data)) ncol(Filter(is.numeric, data)) else ncol(data)
  d <- as_data(data, r, "data", allow_na = TRUE)
  X <- d$values
  n <- nrow(X)
  if (n < p + q + 2L) stop("'data' is too short for the orders", call. = FALSE)
  series <- colnames(X)
  k_a <- r * r * p
  k_b <- r * r * q
  low <- lower.tri(diag(r), diag = TRUE)
  k_s <- r * (r + 1L) / 2L
  k_m <- if (mean) r else 0L
  npar <- k_a + k_b + k_s + k_m
  unpack <- function(theta) {
    A <- if (p > 0L) array(theta[seq_len(k_a)], c(r, r, p))
    B <- if (q > 0L) array(theta[k_a + seq_len(k_b)], c(r, r, q))
    L <- matrix(0, r, r)
    L[low] <- theta[k_a + k_b + seq_len(k_s)]
    diag(L) <- exp(diag(L))
    mu <- if (mean) theta[k_a + k_b + k_s + seq_len(k_m)] else rep(0, r)
    list(A = A, B = B, Sig = tcrossprod(L), mean = mu)
  }
  nll <- function(theta) {
    u <- unpack(theta)
    if (!all(is.finite(u$Sig))) return(Inf)
    v <- tryCatch(.Call(tessaro_loglik_R, u$A, u$B, u$Sig, X, u$mean, FALSE),
                  error = function(e) -Inf)
    v <- if (is.character(v)) Inf else -as.numeric(v)
    if (is.finite(v)) v else Inf
  }
  start <- varma_start(X, p, q, mean)
  theta0 <- c(start$A, start$B, chol_params(start$Sig), if (mean) start$mean)
  if (!is.finite(nll(theta0)))
    stop("no stationary starting values could be found for these orders", call. = FALSE)
  ctrl <- utils::modifyList(list(eval.max = 2000, iter.max = 1000), control)
  opt <- stats::nlminb(theta0, nll, control = ctrl)
  theta <- opt$par
  u <- unpack(theta)
  model <- varma(A = u$A, B = u$B, Sig = unname(u$Sig), mean = if (mean) u$mean)
  if (!is.null(series)) model <- name_series(model, series)
  pnames <- varma_par_names(r, p, q, mean, series)
  fit <- finish_fit(model, theta, nll, pnames, opt, n_obs = sum(rowSums(!is.na(X)) > 0))
  radii <- spectral_radii(model)
  if (any(radii >= 0.999))
    warning(sprintf(paste0("the fit lies on (or beyond) the %s boundary (spectral radius %.4f): ",
                           "the standard errors are not reliable"),
                    if (radii[["AR"]] >= 0.999) "stationarity" else "invertibility",
                    max(radii)), call. = FALSE)
  fit$data <- if (!is.null(d$tsp)) data else X
  class(fit) <- c("varma_fit", "varma")
  fit
}

# Arguments a fitting function does not have are refused, by name.
refuse_fit_dots <- function(fun, ...) {
  if (...length() == 0L) return(invisible(NULL))
  given <- as.list(substitute(list(...)))[-1L]
  stop(sprintf("unknown argument(s) %s for %s()", paste(dots_labels(given), collapse = ", "), fun),
       call. = FALSE)
}

# Lower Cholesky factor of S as parameters: log diagonal, lower triangle by columns.
chol_params <- function(S) {
  L <- t(chol(S))
  diag(L) <- log(diag(L))
  L[lower.tri(L, diag = TRUE)]
}

# Names of the parameters of the Cholesky factor of an r x r covariance.
chol_names <- function(r, prefix = "") {
  idx <- which(lower.tri(diag(r), diag = TRUE), arr.ind = TRUE)
  ifelse(idx[, 1] == idx[, 2], sprintf("%slogL[%d,%d]", prefix, idx[, 1], idx[, 2]),
         sprintf("%sL[%d,%d]", prefix, idx[, 1], idx[, 2]))
}

varma_par_names <- function(r, p, q, mean, series) {
  ent <- function(lab, k) {
    if (k == 0L) return(character())
    g <- expand.grid(i = seq_len(r), j = seq_len(r), l = seq_len(k))
    if (r == 1L) sprintf("%s%d", lab, g$l) else sprintf("%s%d[%d,%d]", lab, g$l, g$i, g$j)
  }
  mn <- if (!mean) character() else if (r == 1L) "mean" else
    sprintf("mean[%s]", if (is.null(series)) seq_len(r) else series)
  c(ent("A", p), ent("B", q), chol_names(r), mn)
}

# Give a model series names (its Sig, mean and drift carry them).
name_series <- function(model, series) {
  dimnames(model$Sig) <- list(series, series)
  model$series <- series
  if (!is.null(model$mean)) names(model$mean) <- series
  model
}

# The parts of a fit common to VARMA and OU: Hessian, standard errors,
# information criteria, and a warning when the Hessian is singular.
finish_fit <- function(model, theta, nll, pnames, opt, n_obs, natural = NULL) {
  H <- tryCatch(stats::optimHess(theta, nll), error = function(e) NULL)
  V <- NULL
  if (!is.null(H) && all(is.finite(H))) {
    H <- (H + t(H)) / 2
    ev <- eigen(H, symmetric = TRUE, only.values = TRUE)$values
    if (min(ev) > 1e-8 * max(abs(ev), 1)) V <- solve(H)
  }
  if (is.null(V))
    warning(paste("the Hessian of the log-likelihood is singular at the estimate: the model",
                  "is not identifiable in this form (or the fit failed); no standard errors"),
            call. = FALSE)
  se <- if (is.null(V)) rep(NA_real_, length(theta)) else sqrt(diag(V))
  est <- theta
  if (!is.null(natural)) {
    # parameters reported on their own scale (delta method)
    est[natural$idx] <- natural$value
    se[natural$idx] <- se[natural$idx] * natural$deriv
  }
  coef <- cbind(estimate = est, se = se)
  rownames(coef) <- pnames
  if (!is.null(V)) dimnames(V) <- list(pnames, pnames)
  ll <- -opt$objective
  npar <- length(theta)
  model$coef <- coef
  model$theta <- stats::setNames(theta, pnames)
  model$vcov <- V
  model$loglik <- ll
  model$npar <- npar
  model$nobs <- n_obs
  model$aic <- -2 * ll + 2 * npar
  model$bic <- -2 * ll + log(n_obs) * npar
  model$convergence <- opt$convergence
  model$message <- opt$message
  if (opt$convergence != 0)
    warning(sprintf("the optimiser did not converge: %s", opt$message), call. = FALSE)
  model
}

# Hannan-Rissanen starting values: long AR residuals as innovations, then
# least squares on p lags of the data and q lags of the residuals.
varma_start <- function(X, p, q, mean) {
  r <- ncol(X)
  n <- nrow(X)
  mu <- if (mean) colMeans(X, na.rm = TRUE) else rep(0, r)
  mu[!is.finite(mu)] <- 0
  Z <- sweep(X, 2L, mu)
  Z[is.na(Z)] <- 0
  A <- if (p > 0L) array(0, c(r, r, p))
  B <- if (q > 0L) array(0, c(r, r, q))
  Sig <- stats::cov(Z)
  if (p + q > 0L) {
    m <- max(p + q, min(floor(10 * log10(n)), floor(n / (2 * r)) - 1L))
    long <- stats::ar(Z, aic = q > 0L, order.max = if (q > 0L) m else p,
                      demean = FALSE, method = "yw")
    if (q == 0L) {
      if (p > 0L) {
        if (long$order == p) A <- aperm(array(long$ar, c(p, r, r)), c(2, 3, 1))
        Sig <- matrix(long$var.pred, r, r)
      }
    } else {
      E <- matrix(long$resid, n, r)
      h <- max(p, q, long$order)
      rows <- (h + 1L):n
      lagged <- function(M, k) M[rows - k, , drop = FALSE]
      R <- do.call(cbind, c(lapply(seq_len(p), function(k) lagged(Z, k)),
                            lapply(seq_len(q), function(k) lagged(E, k))))
      ok <- stats::complete.cases(R)
      fitls <- stats::lm.fit(R[ok, , drop = FALSE], Z[rows[ok], , drop = FALSE])
      Cf <- t(matrix(fitls$coefficients, ncol = r))  # r x r(p+q)
      Cf[!is.finite(Cf)] <- 0  # collinear regressors (e.g. white-noise data)
      if (p > 0L) A <- array(Cf[, seq_len(r * p)], c(r, r, p))
      B <- array(Cf[, r * p + seq_len(r * q)], c(r, r, q))
      Sig <- stats::cov(matrix(fitls$residuals, ncol = r))
    }
  }
  Sig <- (Sig + t(Sig)) / 2
  if (min(eigen(Sig, symmetric = TRUE, only.values = TRUE)$values) <= 1e-8 * max(diag(Sig), 1e-300))
    Sig <- diag(pmax(diag(Sig), 1e-8), r)
  # shrink a start that is not stationary or not invertible
  for (i in seq_len(60)) {
    rad <- spectral_radii(varma(A = A, B = B, Sig = Sig))
    if (all(rad < 0.98)) break
    if (rad[["AR"]] >= 0.98) A <- A * 0.9
    if (rad[["MA"]] >= 0.98) B <- B * 0.9
  }
  list(A = if (p > 0L) as.vector(A), B = if (q > 0L) as.vector(B), Sig = Sig, mean = mu)
}

#' @rdname fit_varma
#' @param x,object a `"varma_fit"` object.
#' @param digits number of significant digits to print.
#' @export
print.varma_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("VARMA(%d, %d) fit by exact maximum likelihood, dimension %d, %d observations\n",
              x$p, x$q, x$r, x$nobs))
  print(x$coef, digits = digits)
  cat(sprintf("log-likelihood %s, AIC %s, BIC %s\n", format(x$loglik, digits = digits + 3L),
              format(x$aic, digits = digits + 3L), format(x$bic, digits = digits + 3L)))
  cat("Sig:\n")
  print(x$Sig, digits = digits)
  invisible(x)
}

#' @rdname fit_varma
#' @export
summary.varma_fit <- function(object, ...) {
  tab <- cbind(object$coef, z = object$coef[, "estimate"] / object$coef[, "se"])
  tab <- cbind(tab, `Pr(>|z|)` = 2 * stats::pnorm(-abs(tab[, "z"])))
  structure(list(fit = object, coef = tab, radii = spectral_radii(object),
                 loglik = object$loglik, aic = object$aic, bic = object$bic,
                 nobs = object$nobs, convergence = object$convergence),
            class = "summary.varma_fit")
}

#' @export
print.summary.varma_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  f <- x$fit
  cat(sprintf("VARMA(%d, %d) fit by exact maximum likelihood, dimension %d, %d observations\n",
              f$p, f$q, f$r, x$nobs))
  stats::printCoefmat(x$coef, digits = digits, has.Pvalue = TRUE)
  cat(sprintf("AR radius %.4g, MA radius %.4g\n", x$radii[["AR"]], x$radii[["MA"]]))
  cat(sprintf("log-likelihood %s, AIC %s, BIC %s, convergence code %d\n",
              format(x$loglik, digits = digits + 3L), format(x$aic, digits = digits + 3L),
              format(x$bic, digits = digits + 3L), x$convergence))
  invisible(x)
}

#' @rdname fit_varma
#' @export
logLik.varma_fit <- function(object, ...) {
  structure(object$loglik, df = object$npar, nobs = object$nobs, class = "logLik")
}

#' @rdname fit_varma
#' @export
vcov.varma_fit <- function(object, ...) object$vcov

#' Maximum likelihood fit of an Ornstein-Uhlenbeck model at irregular times
#'
#' Fits an [ou()] model to a series observed at strictly increasing times,
#' which need not be evenly spaced, with the exact likelihood. With
#' \eqn{\Gamma} the stationary covariance and \eqn{C(g) = Cov(X_{t+g}, X_t)}
#' ([acvf.ou()]), the value after a gap \eqn{g} given the previous one is
#' normal with mean \eqn{\mu + \Phi(g)(x - \mu)} and covariance
#' \eqn{Q(g) = \Gamma - \Phi(g) \Gamma \Phi(g)'}, where
#' \eqn{\Phi(g) = C(g) \Gamma^{-1}}; the first value is
#' \eqn{N(\mu, \Gamma)}. The lag covariances at all distinct gaps are
#' computed in one call per evaluation.
#'
#' **Parametrisation.** `form = "tau"`: the logarithms of the persistence
#' times, the lower Cholesky factor of `cov` (log diagonal, lower triangle
#' by columns) and `mu`. `form = "drift"`: the entries of the drift matrix
#' (unrestricted, column by column), the Cholesky factor of `cov` and `mu`.
#' Parameter values that [ou()] refuses (a drift with an eigenvalue of
#' non-positive real part, or persistence times incompatible with `cov`)
#' have likelihood zero. The negative log-likelihood is minimised by
#' [stats::nlminb()] from moment starting values (sample mean and
#' covariance, one common persistence time from the lag-one autocorrelation
#' at the median gap); standard errors come from the Hessian
#' ([stats::optimHess()]), for `tau` by the delta method from that of
#' `log(tau)`.
#'
#' @param times the observation times, strictly increasing: numbers, `Date`,
#'   `POSIXct` or `difftime` (converted as in [simulate.ou()]). Without `x`,
#'   data that carry their times: a [simulated path][tessaro_path], a `zoo` or
#'   `xts` series, or a data frame with one `Date` or `POSIXct` column and
#'   the values in its other columns.
#' @param x the values: a numeric vector, or a matrix with one row per time
#'   and one column per component; all finite. For `print()`, the fit.
#' @param form `"tau"` (diagonal drift given by persistence times) or
#'   `"drift"` (a full drift matrix).
#' @param units for times given as dates or time differences: the model's
#'   time unit, as in [acvf.ou()].
#' @param control a list of controls for [stats::nlminb()].
#' @param ... not used.
#' @return An object of class `c("ou_fit", "ou")`: the fitted [ou()] model
#'   with `coef` (columns `estimate` and `se`: `tau` on its own scale, the
#'   drift entries, the Cholesky parameters of `cov`, and `mu`), `theta` and
#'   `vcov` (the parameters as optimised and their covariance), `loglik`,
#'   `aic`, `bic`, `nobs`, `npar`, `times`, `data`, `convergence` and
#'   `message`.
#' @seealso [ou()], [simulate.ou()], [fit_varma()]
#' @examples
#' m <- ou(tau = 2, cov = 1.5, mu = 3)
#' tt <- gamma_times(300, shape = 1, seed = 1)
#' y <- simulate(m, times = tt, seed = 2)
#' fit <- fit_ou(tt, as.numeric(y))
#' fit
#' logLik(fit)
#' @export
fit_ou <- function(times, x, form = c("tau", "drift"), units = NULL, control = list(), ...) {
  refuse_fit_dots("fit_ou", ...)
  form <- match.arg(form)
  if (missing(times)) required("times", "the strictly increasing observation times")
  if (missing(x)) {
    # data that carry their times: a simulated path, a zoo series, a data
    # frame with one date column
    if (inherits(times, c("tessaro_path", "zoo")) ||
        (is.data.frame(times) && sum(time_columns(times)) == 1L)) {
      d <- irregular_data(times, NULL)
      x <- d$values
      colnames(x) <- d$series
      times <- d$times
    } else {
      required("x", "the observed values, one row per time")
    }
  }
  tm <- as_model_times(times, units)$value
  if (!is.numeric(tm) || !all(is.finite(tm)))
    stop("'times' must be finite numbers, dates or date-times", call. = FALSE)
  tm <- as.double(tm)
  X <- if (is.null(dim(x))) matrix(as.numeric(x), ncol = 1L) else as.matrix(x)
  if (!is.numeric(X) || !all(is.finite(X)))
    stop("'x' must be finite numbers: a vector, or a matrix with one row per time", call. = FALSE)
  storage.mode(X) <- "double"
  n <- nrow(X)
  r <- ncol(X)
  if (length(tm) != n) stop("'times' and 'x' must have one time per row of values", call. = FALSE)
  if (n < 3L) stop("'x' needs at least 3 observations", call. = FALSE)
  if (any(diff(tm) <= 0)) stop("'times' must be strictly increasing", call. = FALSE)
  series <- colnames(X)
  gaps <- diff(tm)
  ug <- unique(gaps)
  gi <- match(gaps, ug)
  low <- lower.tri(diag(r), diag = TRUE)
  k_f <- if (form == "tau") r else r * r
  k_s <- r * (r + 1L) / 2L
  make <- function(theta) {
    L <- matrix(0, r, r)
    L[low] <- theta[k_f + seq_len(k_s)]
    diag(L) <- exp(diag(L))
    S <- tcrossprod(L)
    mu <- theta[k_f + k_s + seq_len(r)]
    if (form == "tau") ou(tau = exp(theta[seq_len(r)]), cov = S, mu = mu)
    else ou(drift = matrix(theta[seq_len(r * r)], r, r), cov = S, mu = mu)
  }
  nll <- function(theta) {
    m <- tryCatch(make(theta), error = function(e) NULL)
    if (is.null(m)) return(Inf)
    v <- tryCatch(ou_loglik(m, X, ug, gi), error = function(e) -Inf)
    if (is.finite(v)) -v else Inf
  }
  # moment starting values with one common persistence time (always valid)
  mu0 <- colMeans(X)
  S0 <- if (n > r + 1L) stats::cov(X) else diag(r)
  if (min(eigen(S0, symmetric = TRUE, only.values = TRUE)$values) <= 1e-10 * max(diag(S0)))
    S0 <- diag(pmax(diag(S0), 1e-8), r)
  rho <- mean(vapply(seq_len(r), function(j) stats::cor(X[-1L, j], X[-n, j]), 0))
  rho <- min(max(if (is.finite(rho)) rho else 0.5, 0.05), 0.95)
  tau0 <- -stats::median(gaps) / log(rho)
  f0 <- if (form == "tau") rep(log(tau0), r) else as.vector(diag(1 / tau0, r))
  theta0 <- c(f0, chol_params(S0), mu0)
  ctrl <- utils::modifyList(list(eval.max = 2000, iter.max = 1000), control)
  opt <- stats::nlminb(theta0, nll, control = ctrl)
  theta <- opt$par
  model <- make(theta)
  if (!is.null(series)) {
    dimnames(model$cov) <- list(series, series)
    if (!is.null(model$drift)) dimnames(model$drift) <- list(series, series)
    model$series <- series
  }
  idx <- seq_len(r)
  ids <- if (r == 1L) "" else sprintf("[%s]", if (is.null(series)) idx else series)
  fnames <- if (form == "tau") paste0("tau", ids) else {
    g <- expand.grid(i = idx, j = idx)
    sprintf("drift[%d,%d]", g$i, g$j)
  }
  pnames <- c(fnames, chol_names(r), paste0("mu", ids))
  natural <- if (form == "tau") list(idx = idx, value = exp(theta[idx]), deriv = exp(theta[idx]))
  fit <- finish_fit(model, theta, nll, pnames, opt, n_obs = n, natural = natural)
  fit$times <- times
  fit$data <- x
  fit$form <- form
  class(fit) <- c("ou_fit", "ou")
  fit
}

# Exact log-likelihood of an OU model for values X (n x r) whose gaps are
# ug[gi]: first value stationary, then the Gaussian transitions.
ou_loglik <- function(model, X, ug, gi) {
  r <- ncol(X)
  n <- nrow(X)
  G <- unname(model$cov)
  D <- sweep(X, 2L, model$mu)
  C <- acvf(model, ug)
  Rg <- chol(G)
  z0 <- backsolve(Rg, D[1L, ], transpose = TRUE)
  ll <- -0.5 * (r * log(2 * pi) + 2 * sum(log(diag(Rg))) + sum(z0^2))
  if (r == 1L) {
    phi <- as.vector(C) / G[1, 1]
    Q <- G[1, 1] - phi * as.vector(C)
    if (any(Q <= 0)) return(-Inf)
    e <- D[-1L, 1] - phi[gi] * D[-n, 1]
    return(ll - 0.5 * sum(log(2 * pi * Q[gi]) + e^2 / Q[gi]))
  }
  Gi <- chol2inv(Rg)
  for (k in seq_along(ug)) {
    Ck <- matrix(C[, , k], r, r)
    Phi <- Ck %*% Gi
    Q <- G - Phi %*% t(Ck)
    Q <- (Q + t(Q)) / 2
    Rq <- chol(Q)
    rows <- which(gi == k)
    E <- D[rows + 1L, , drop = FALSE] - D[rows, , drop = FALSE] %*% t(Phi)
    Z <- backsolve(Rq, t(E), transpose = TRUE)
    ll <- ll - 0.5 * (length(rows) * (r * log(2 * pi) + 2 * sum(log(diag(Rq)))) + sum(Z^2))
  }
  ll
}

#' @rdname fit_ou
#' @param object an `"ou_fit"` object.
#' @param digits number of significant digits to print.
#' @export
print.ou_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("Ornstein-Uhlenbeck fit (%s) by exact maximum likelihood, dimension %d, %d observations\n",
              if (x$form == "tau") "persistence times" else "full drift", x$n, x$nobs))
  print(x$coef, digits = digits)
  cat(sprintf("log-likelihood %s, AIC %s, BIC %s\n", format(x$loglik, digits = digits + 3L),
              format(x$aic, digits = digits + 3L), format(x$bic, digits = digits + 3L)))
  cat("cov:\n")
  print(x$cov, digits = digits)
  invisible(x)
}

#' @rdname fit_ou
#' @export
logLik.ou_fit <- function(object, ...) {
  structure(object$loglik, df = object$npar, nobs = object$nobs, class = "logLik")
}

#' @rdname fit_ou
#' @export
vcov.ou_fit <- function(object, ...) object$vcov
