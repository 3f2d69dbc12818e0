#' tessaro: exact computations for multivariate Gaussian time-series models
#'
#' Exact and fast second moments and simulations of VARMA models and of two
#' continuous-time processes. Random numbers come from the 'glimmet' package:
#' every simulation takes a generator made by [glimmet::glimmet_rng()], or,
#' without one, is reproducible with [set.seed()].
#'
#' @section VARMA models:
#' * [varma()] makes a model (checked when made); [print()][print.varma] and
#'   [summary()][summary.varma] show it.
#' * [spectral_radii()]: stationarity and invertibility.
#' * [psi_weights()] and [irf()]: moving-average weights and orthogonalised
#'   impulse responses.
#' * [acvf()]: exact theoretical autocovariances; [cov2corr()] turns them into
#'   autocorrelations; [innovation_cov()] finds the innovation covariance
#'   behind a marginal covariance.
#' * [sample_acvf()]: sample autocovariances and autocorrelations of data.
#' * Results over lags are [lag arrays][lag_array]: labelled by lag and
#'   series, with `plot()`, `as.data.frame()` and [as_acf()].
#'
#' @section Test models:
#' * [testcases()] lists the catalogue; [testcase()] returns a catalogue model
#'   or a generated one.
#'
#' @keywords internal
#' @useDynLib tessaro, .registration = TRUE
#' @importFrom glimmet glimmet_rng
"_PACKAGE"
