#' tessaro: exact computations for multivariate Gaussian time-series models
#'
#' Exact and fast second moments and simulations of VARMA models and of two
#' continuous-time processes. Random numbers come from the 'glimmet' package:
#' every simulation takes a generator made by [glimmet::glimmet_rng()], or,
#' without one, is reproducible with [set.seed()].
#'
#' @section VARMA models:
#' * [varma()] makes a model (checked when made); `print()` and
#'   [summary()][summary.varma] show it.
#' * [spectral_radii()]: stationarity and invertibility.
#' * [psi_weights()] and [irf()]: moving-average weights and orthogonalised
#'   impulse responses.
#' * [acvf()]: exact theoretical autocovariances; [cov2corr()] turns them into
#'   autocorrelations; [innovation_cov()] finds the innovation covariance
#'   behind a marginal covariance.
#' * [sample_acvf()]: sample autocovariances and autocorrelations of data.
#' * [partial_acf()] and [sample_pacf()]: partial autocorrelations of a model
#'   and of data, as [stats::pacf()] defines them.
#' * [fevd()]: forecast-error variance decomposition for an ordering of the
#'   series; [irf()] gives the responses for the same ordering, cumulative
#'   on request.
#' * [spec_density()]: spectral density matrices, squared coherencies and
#'   phases, in the conventions of [stats::spec.pgram()], plotted over the
#'   periodogram of data.
#' * Results over lags are [lag arrays][lag_array]: labelled by lag and
#'   series, with `plot()`, `as.data.frame()` and [as_acf()].
#'
#' @section Simulation:
#' * [simulate()][simulate.varma] of a VARMA model: replicates stationary from
#'   their first value (no burn-in), continuations of given values, a mean
#'   path, exogenous inputs with distributed-lag coefficients, the shocks.
#' * [simulate_parallel()]: replicates over parallel workers, by generator
#'   stream per block, with results that do not depend on the workers.
#'
#' @section Continuous time:
#' * [ou()]: Ornstein-Uhlenbeck models (persistence times or a drift
#'   matrix); [slepian()]: Slepian processes. Both have [acvf()] at real lags
#'   and [simulate()][simulate.ou] at any increasing times;
#'   [spectral_radii()][spectral_radii.ou] gives the OU transition's radius
#'   over a gap.
#' * [gamma_times()]: observation times with gamma-distributed gaps.
#' * [binned_acvf()]: sample autocovariances of irregularly observed data in
#'   lag bins, to plot against the models' curves.
#'
#' @section Stopping a long computation:
#' Simulations, [sample_acvf()] and [gamma_times()] stop soon after an
#' interrupt (Ctrl-C, Esc) or a limit set with [setTimeLimit()]: R then
#' signals the interrupt, or the limit's error, as usual (so
#' `tryCatch(..., interrupt = )` catches it), and everything the call had
#' taken is released. A generator passed as `rng` has then advanced by an
#' unspecified amount, so repeating the call with it gives other numbers. A
#' call with `seed` makes a new generator from that seed each time, so
#' repeating it gives the numbers of an uninterrupted call; without `seed` or
#' `rng` the new generator takes its seed from R's random numbers: call
#' [set.seed()] again before repeating.
#'
#' @section Test models:
#' * [testcases()] lists the catalogue; [testcase()] returns a catalogue model
#'   or a generated one.
#'
#' @section C interface for other packages:
#' Every exported C function of the library is registered with R's registry
#' of C-callable routines under its own name. A package that declares
#' `LinkingTo: tessaro` and `Imports: tessaro` includes `tessaro.h`, which
#' declares the functions and a pointer type `<name>_fn` for each, and
#' obtains them once, for instance when its library is loaded:
#' ```
#' #include <R_ext/Rdynload.h>
#' #include <tessaro.h>
#' static tessaro_acvf_fn acvf;
#' void R_init_mypkg(DllInfo *dll) {
#'   acvf = (tessaro_acvf_fn) R_GetCCallable("tessaro", "tessaro_acvf");
#' }
#' ```
#' Functions that draw random numbers take a glimmet generator; see
#' `glimmet.h` (`LinkingTo: glimmet`) for making one. Called this way the
#' functions never look for an interrupt: they run to the end.
#'
#' @keywords internal
#' @useDynLib tessaro, .registration = TRUE
#' @importFrom glimmet glimmet_rng
"_PACKAGE"
