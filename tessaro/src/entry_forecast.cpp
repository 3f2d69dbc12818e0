// .Call entry points of the forecasts given data, (A, B, Sig, Y n x r (time
// down the rows, as R holds series), H, joint) -> list(mean = r x H, cov =
// r x r x H, joint = rH x rH or NULL), and of continuations of data.
#include <cstdint>

#include "VarmaUtilities.h"
#include "errors.h"
#include "buffer.h"
#include "rboundary.h"

using tessaro::check_double_array;
using tessaro::dim_count;
using tessaro::dim_extent;
using tessaro::invalid_argument;

extern "C" SEXP tessaro_forecast_R(SEXP A, SEXP B, SEXP Sig, SEXP Y, SEXP H, SEXP joint) {
  const tessaro::ModelArg mod = tessaro::model_arg(A, B, Sig);
  const int r = mod.r, p = mod.p, q = mod.q;
  const double *a = mod.A, *b = mod.B, *sig = mod.Sig;
  // One series may come as a plain vector (no copy made in R to shape it).
  const int n = tessaro::series_length_arg(Y, r);
  const int h = tessaro::int_arg(H);
  if (TYPEOF(joint) != LGLSXP || Rf_length(joint) != 1 || LOGICAL(joint)[0] == NA_LOGICAL)
    invalid_argument();
  const bool want_joint = LOGICAL(joint)[0] != 0;
  if (r <= 0 || h < 1) invalid_argument();
  const int64_t rH = static_cast<int64_t>(r) * h;
  if (rH > 2147483647 || static_cast<int64_t>(r) * rH > (int64_t{1} << 52) ||
      (want_joint && rH > (int64_t{1} << 26)))
    Rf_error("problem size too large");

  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 3));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("mean"));
  SET_STRING_ELT(names, 1, Rf_mkChar("cov"));
  SET_STRING_ELT(names, 2, Rf_mkChar("joint"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SEXP mean = Rf_allocMatrix(REALSXP, r, h);
  SET_VECTOR_ELT(out, 0, mean);
  SEXP cov = Rf_alloc3DArray(REALSXP, r, r, h);
  SET_VECTOR_ELT(out, 1, cov);
  double *jp = nullptr;
  if (want_joint) {
    SEXP J = Rf_allocMatrix(REALSXP, static_cast<int>(rH), static_cast<int>(rH));
    SET_VECTOR_ELT(out, 2, J);
    jp = REAL(J);
  }
  // The library takes r x n: one series needs no copy.
  tessaro::Work<double> T;
  const double *y = REAL(Y);
  if (r > 1) {
    if (!T.alloc(static_cast<size_t>(r) * n)) {
      Rf_unprotect(2);
      Rf_error("allocation failed");
    }
    for (int i = 0; i < r; ++i)
      for (int t = 0; t < n; ++t) T[static_cast<int64_t>(t) * r + i] = y[static_cast<int64_t>(i) * n + t];
    y = T;
  }
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  const bool ok = tessaro_forecast(a, b, sig, p, q, r, y, n, h, REAL(mean), REAL(cov), jp);
  T.reset();
  tessaro::end_interrupt_polling(outer);
  if (!ok) raise_last_error(2);
  Rf_unprotect(2);
  return out;
}

// (A, B, Sig, Y r x n, H, M, shocks, rng) -> X H x r x M, or list(X, E) with
// E r x H x M.
extern "C" SEXP tessaro_continue_R(SEXP A, SEXP B, SEXP Sig, SEXP Y, SEXP H, SEXP M, SEXP shocks,
                                   SEXP rng_arg) {
  const tessaro::ModelArg mod = tessaro::model_arg(A, B, Sig);
  const int r = mod.r, p = mod.p, q = mod.q;
  const double *a = mod.A, *b = mod.B, *sig = mod.Sig;
  check_double_array(Y);
  if (dim_count(Y) != 2 || dim_extent(Y, 0) != r) invalid_argument();
  const int n = dim_extent(Y, 1);
  const int h = tessaro::int_arg(H), reps = tessaro::int_arg(M);
  if (TYPEOF(shocks) != LGLSXP || Rf_length(shocks) != 1 || LOGICAL(shocks)[0] == NA_LOGICAL)
    invalid_argument();
  const bool want_shocks = LOGICAL(shocks)[0] != 0;
  if (r <= 0 || h < 1 || reps < 1) invalid_argument();
  if (static_cast<int64_t>(r) * h > (int64_t{1} << 52) / reps) Rf_error("problem size too large");

  int nprot = 0;
  SEXP X = Rf_protect(alloc_array3(h, r, reps));
  ++nprot;
  SEXP E = R_NilValue;
  if (want_shocks) {
    E = Rf_protect(alloc_array3(r, h, reps));
    ++nprot;
  }
  const tessaro::InterruptPolling outer = tessaro::begin_interrupt_polling();
  bool must_free = false;
  glimmet_rng *rng = acquire_rng(rng_arg, &must_free);
  if (!rng) {
    tessaro::end_interrupt_polling(outer);
    Rf_unprotect(nprot);
    tessaro::raise_no_rng(rng_arg, "could not obtain a Glimmet random number generator");
  }
  bool ok;
  {
    // An allocation assertion inside is held back until the generator made
    // here is released.
    tessaro::PsdAssertionScope psd;
    tessaro::FindPsiAssertionScope psi;
    ok = tessaro_continue(a, b, sig, p, q, r, REAL(Y), n, h, reps, REAL(X),
                          want_shocks ? REAL(E) : nullptr, rng);
  }
  if (must_free) tessaro::release_rng(rng);
  tessaro::end_interrupt_polling(outer);
  tessaro::raise_pending_psd_assertion();
  tessaro::raise_pending_find_psi_assertion();
  if (!ok) raise_last_error(nprot);
  if (!want_shocks) {
    Rf_unprotect(nprot);
    return X;
  }
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 2));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("X"));
  SET_STRING_ELT(names, 1, Rf_mkChar("E"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SET_VECTOR_ELT(out, 0, X);
  SET_VECTOR_ELT(out, 1, E);
  Rf_unprotect(nprot + 2);
  return out;
}
