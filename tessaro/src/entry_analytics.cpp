// .Call entry points of the VARMA analytics (placeholders until built).
#include "rboundary.h"

extern "C" {
SEXP tessaro_acvf_R(SEXP, SEXP, SEXP, SEXP) { Rf_error("not built yet"); }
SEXP tessaro_psi_R(SEXP, SEXP, SEXP, SEXP) { Rf_error("not built yet"); }
SEXP tessaro_irf_R(SEXP, SEXP, SEXP, SEXP) { Rf_error("not built yet"); }
SEXP tessaro_autocov_R(SEXP, SEXP, SEXP) { Rf_error("not built yet"); }
SEXP tessaro_cov2corr_R(SEXP) { Rf_error("not built yet"); }
SEXP tessaro_cov2sig_R(SEXP, SEXP, SEXP) { Rf_error("not built yet"); }
}
