#' glimmet: fast reproducible random numbers
#'
#' Generators based on PCG64 with the DXSM output function (a 128-bit linear
#' congruential state with a 64-bit mixed output).
#'
#' * [glimmet_rng()] makes a generator from a seed, a stream and a substream.
#'   The state depends on these three numbers only. Streams of one seed are
#'   \eqn{2^{96}}{2^96} outputs apart and substreams of one stream
#'   \eqn{2^{64}}{2^64} apart, so they never overlap in practice.
#' * [gl_runif()], [gl_rnorm()] and [gl_rmvnorm()] draw uniform, normal and
#'   multivariate normal values. Without a generator they seed a fresh one
#'   from R's own random numbers, so [set.seed()] makes them reproducible.
#'
#' Normal values come from a 256-layer ziggurat that is exact: rejected
#' points are tested against the true density and the tail beyond the base
#' layer is sampled by Marsaglia's exponential method. Multivariate normal
#' draws use a Cholesky factor of the covariance, or a pivoted Cholesky factor
#' when the covariance is only positive semidefinite, so singular covariances
#' are reproduced exactly (e.g. perfectly correlated coordinates are equal).
#'
#' @section C interface:
#' Packages with `LinkingTo: glimmet` include `glimmet.h` and fetch the
#' routines with `R_GetCCallable("glimmet", name)`, for the names
#' `glimmet_create`, `glimmet_free`, `glimmet_rng_from_R`, `glimmet_seed`,
#' `glimmet_u01`, `glimmet_norm`, `glimmet_mvn` and `glimmet_last_error`.
#' The header documents each routine.
#'
#' @keywords internal
#' @useDynLib glimmet, .registration = TRUE
"_PACKAGE"
