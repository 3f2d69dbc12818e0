#' tessaro: exact computations for multivariate Gaussian time-series models
#'
#' Stationarity (spectral radii), psi weights and impulse responses,
#' theoretical and sample autocovariances and the innovation covariance of
#' VARMA models. Models are built with [varma()]; random numbers come from the
#' 'glimmet' package.
#'
#' @keywords internal
#' @useDynLib tessaro, .registration = TRUE
#' @importFrom glimmet glimmet_rng
"_PACKAGE"
