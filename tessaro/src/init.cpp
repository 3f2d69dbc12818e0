// Registration of the .Call entry points, in the order of the entry-point table.
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "rng.h"
#include "tessaro.h"

extern "C" {
SEXP tessaro_ou_validate_R(SEXP, SEXP, SEXP);
SEXP tessaro_ou_acvf_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_ou_specrad_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_ou_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_slepian_factor_R(SEXP, SEXP, SEXP);
SEXP tessaro_slepian_acvf_R(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_slepian_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_gamma_times_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_sim_rows_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_ou_sim_rows_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_slepian_sim_rows_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_acvf_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_psi_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_irf_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_specrad_R(SEXP, SEXP);
SEXP tessaro_ma_specrad_R(SEXP, SEXP);
SEXP tessaro_autocov_R(SEXP, SEXP, SEXP);
SEXP tessaro_cov2corr_R(SEXP);
SEXP tessaro_cov2sig_R(SEXP, SEXP, SEXP);
SEXP tessaro_testcase_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_testcases_R(void);
SEXP tessaro_forecast_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_filter_R(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_continue_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_loglik_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_residuals_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_pacf_R(SEXP);
SEXP tessaro_fevd_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_spectrum_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_binned_autocov_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_shared_alloc_R(SEXP, SEXP);
SEXP tessaro_shared_open_R(SEXP, SEXP, SEXP);
SEXP tessaro_shared_write_R(SEXP, SEXP, SEXP, SEXP);
SEXP tessaro_shared_close_R(SEXP);
SEXP tessaro_shared_finish_R(SEXP);
SEXP tessaro_shared_take_R(SEXP, SEXP);
void tessaro_shared_init(DllInfo *dll);
}

#define ENTRY(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n}

static const R_CallMethodDef call_methods[] = {
    ENTRY(tessaro_ou_validate_R, 3),
    ENTRY(tessaro_ou_acvf_R, 4),
    ENTRY(tessaro_ou_specrad_R, 4),
    ENTRY(tessaro_ou_sim_R, 6),
    ENTRY(tessaro_slepian_factor_R, 3),
    ENTRY(tessaro_slepian_acvf_R, 5),
    ENTRY(tessaro_slepian_sim_R, 6),
    ENTRY(tessaro_gamma_times_R, 4),
    ENTRY(tessaro_sim_R, 11),
    ENTRY(tessaro_acvf_R, 4),
    ENTRY(tessaro_psi_R, 4),
    ENTRY(tessaro_irf_R, 4),
    ENTRY(tessaro_specrad_R, 2),
    ENTRY(tessaro_ma_specrad_R, 2),
    ENTRY(tessaro_autocov_R, 3),
    ENTRY(tessaro_cov2corr_R, 1),
    ENTRY(tessaro_cov2sig_R, 3),
    ENTRY(tessaro_testcase_R, 7),
    ENTRY(tessaro_testcases_R, 0),
    // simulate()'s own: the simulations with the result's time down the rows.
    ENTRY(tessaro_sim_rows_R, 11),
    // Forecasts given data (predict()).
    ENTRY(tessaro_forecast_R, 6),
    // Series from given shocks and the residuals of data (simulate(), residuals()).
    ENTRY(tessaro_filter_R, 5),
    ENTRY(tessaro_residuals_R, 4),
    ENTRY(tessaro_continue_R, 8),
    ENTRY(tessaro_loglik_R, 6),
    // Partial autocorrelations and the forecast-error variance decomposition.
    ENTRY(tessaro_pacf_R, 1),
    ENTRY(tessaro_fevd_R, 7),
    // Spectral density of a VARMA model; binned autocovariances of irregular data.
    ENTRY(tessaro_spectrum_R, 4),
    ENTRY(tessaro_binned_autocov_R, 4),
    ENTRY(tessaro_ou_sim_rows_R, 6),
    ENTRY(tessaro_slepian_sim_rows_R, 6),
    // Result memory that simulate_parallel() shares with its workers.
    ENTRY(tessaro_shared_alloc_R, 2),
    ENTRY(tessaro_shared_open_R, 3),
    ENTRY(tessaro_shared_write_R, 4),
    ENTRY(tessaro_shared_close_R, 1),
    ENTRY(tessaro_shared_finish_R, 1),
    ENTRY(tessaro_shared_take_R, 2),
    {nullptr, nullptr, 0},
};

// The exported C functions, for other packages through R_GetCCallable. The cast
// to the header's function type makes a signature that drifts from it a compile
// error.
struct Callable {
  const char *name;
  DL_FUNC fun;
};
#define CALLABLE(name) {#name, reinterpret_cast<DL_FUNC>(static_cast<name##_fn>(&name))}

static const Callable callables[] = {
    CALLABLE(clear_error),
    CALLABLE(set_error),
    CALLABLE(fail_error),
    CALLABLE(tessaro_last_error),
    CALLABLE(CompanionSpecrad),
    CALLABLE(tessaro_specrad),
    CALLABLE(tessaro_ma_specrad),
    CALLABLE(psdFactor),
    CALLABLE(tessaro_dpstrf),
    CALLABLE(tessaro_psi),
    CALLABLE(tessaro_irf),
    CALLABLE(VYWFactorizeSolve),
    CALLABLE(FindC),
    CALLABLE(FindG),
    CALLABLE(FindS),
    CALLABLE(LyapunovFactorizeSolve),
    CALLABLE(sb03mdGateway),
    CALLABLE(tessaro_acvf),
    CALLABLE(tessaro_cov2sig),
    CALLABLE(VYWInverse),
    CALLABLE(tessaro_autocov),
    CALLABLE(tessaro_cov2corr),
    CALLABLE(acvfLags),
    CALLABLE(SBuild),
    CALLABLE(CCBuild),
    CALLABLE(FindPsi),
    CALLABLE(FindPsiHat),
    CALLABLE(tessaro_sim),
    CALLABLE(drawConditionalStartupShocks),
    CALLABLE(FindW),
    CALLABLE(WBuild),
    CALLABLE(postmultiplySigmaPrime),
    CALLABLE(requirePositiveDefinite),
    CALLABLE(tessaro_simx),
    CALLABLE(mb05odExponential),
    CALLABLE(mb05odGateway),
    CALLABLE(tessaro_ou_create),
    CALLABLE(tessaro_ou_create_drift),
    CALLABLE(tessaro_ou_free),
    CALLABLE(tessaro_ou_acvf),
    CALLABLE(tessaro_ou_specrad),
    CALLABLE(tessaro_ou_sim),
    CALLABLE(tessaro_slepian_create),
    CALLABLE(tessaro_slepian_free),
    CALLABLE(tessaro_slepian_acvf),
    CALLABLE(tessaro_slepian_sim),
    CALLABLE(tessaro_gamma_times),
    CALLABLE(tessaro_testcase),
    CALLABLE(tessaro_testcasex),
    CALLABLE(tessaro_forecast),
    CALLABLE(tessaro_filter),
    CALLABLE(tessaro_residuals),
    CALLABLE(tessaro_continue),
    CALLABLE(tessaro_loglik),
    CALLABLE(tessaro_pacf),
    CALLABLE(tessaro_fevd),
    CALLABLE(tessaro_spectrum),
    CALLABLE(tessaro_binned_autocov),
};

extern "C" void R_init_tessaro(DllInfo *dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  tessaro_shared_init(dll);
  for (const Callable &c : callables) R_RegisterCCallable("tessaro", c.name, c.fun);
  // glimmet is loaded first (tessaro imports it): take its routines now, so that
  // the numerical functions never call into R, whatever thread they run on.
  tessaro::rng_resolve();
}
