/* Calls tessaro's C functions the way another package does: LinkingTo for the
 * header, R_GetCCallable for the addresses. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <tessaro.h>

static tessaro_acvf_fn acvf;
static tessaro_last_error_fn last_error;

/* Autocovariances Gamma_0..Gamma_lagmax of a VARMA model (A r x r x p, B r x r x q). */
static SEXP user_acvf_c(SEXP A, SEXP B, SEXP Sig, SEXP lagmax) {
  int r = Rf_nrows(Sig), n = INTEGER(lagmax)[0];
  int p = Rf_isNull(A) ? 0 : (int)(Rf_xlength(A) / ((R_xlen_t)r * r));
  int q = Rf_isNull(B) ? 0 : (int)(Rf_xlength(B) / ((R_xlen_t)r * r));
  SEXP S = PROTECT(Rf_alloc3DArray(REALSXP, r, r, n + 1));
  bool ok = acvf(Rf_isNull(A) ? NULL : REAL(A), Rf_isNull(B) ? NULL : REAL(B), REAL(Sig), p, q,
                 r, REAL(S), n);
  UNPROTECT(1);
  if (!ok) Rf_error("%s", last_error());
  return S;
}

static const R_CallMethodDef calls[] = {
    {"user_acvf_c", (DL_FUNC)&user_acvf_c, 4},
    {NULL, NULL, 0},
};

void R_init_tessarouser(DllInfo *dll) {
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
  acvf = (tessaro_acvf_fn)R_GetCCallable("tessaro", "tessaro_acvf");
  last_error = (tessaro_last_error_fn)R_GetCCallable("tessaro", "tessaro_last_error");
}
