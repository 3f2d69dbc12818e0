test_that("entry points are registered with their argument counts and nothing else is reachable", {
  routines <- getDLLRegisteredRoutines("tessaro")$.Call
  counts <- vapply(routines, function(x) x$numParameters, integer(1))
  expected <- c(tessaro_ou_validate_R = 3L, tessaro_ou_acvf_R = 4L, tessaro_ou_specrad_R = 4L,
                tessaro_ou_sim_R = 6L, tessaro_slepian_factor_R = 3L, tessaro_slepian_acvf_R = 5L,
                tessaro_slepian_sim_R = 6L, tessaro_gamma_times_R = 4L, tessaro_sim_R = 11L,
                tessaro_acvf_R = 4L, tessaro_psi_R = 4L, tessaro_irf_R = 4L,
                tessaro_specrad_R = 2L, tessaro_ma_specrad_R = 2L,
                tessaro_autocov_R = 3L, tessaro_cov2corr_R = 1L, tessaro_cov2sig_R = 3L,
                tessaro_testcase_R = 7L, tessaro_testcases_R = 0L,
                # simulate()'s own variant of tessaro_sim_R, after the table
                tessaro_sim_rows_R = 11L,
                # forecasts, series from given shocks and residuals of data
                tessaro_forecast_R = 6L, tessaro_filter_R = 5L, tessaro_residuals_R = 4L,
                tessaro_continue_R = 8L, tessaro_loglik_R = 6L,
                # partial autocorrelations, forecast-error variance decomposition
                tessaro_pacf_R = 1L, tessaro_fevd_R = 7L,
                # spectral density; binned autocovariances of irregular data
                tessaro_spectrum_R = 4L, tessaro_binned_autocov_R = 4L,
                # simulate()'s own OU and Slepian variants, time down the rows
                tessaro_ou_sim_rows_R = 6L, tessaro_slepian_sim_rows_R = 6L,
                # result memory shared with the workers of simulate_parallel()
                tessaro_shared_alloc_R = 2L, tessaro_shared_open_R = 3L,
                tessaro_shared_write_R = 4L, tessaro_shared_close_R = 1L,
                tessaro_shared_finish_R = 1L, tessaro_shared_take_R = 2L)
  expect_identical(counts[names(expected)], expected)
  expect_identical(names(counts), names(expected))  # table order
  # exported library functions are not reachable by name from R
  expect_error(getNativeSymbolInfo("CompanionSpecrad", "tessaro"))
  expect_error(.Call("tessaro_specrad", NULL, diag(2), PACKAGE = "tessaro"))
  # a registered routine called with the wrong number of arguments is refused by R
  expect_error(.Call(tessaro:::tessaro_specrad_R, NULL))
})
