// Placeholder entry points; replaced by the family's implementation.
#include <Rinternals.h>

extern "C" {
SEXP tessaro_slepian_factor_R(SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
SEXP tessaro_slepian_acvf_R(SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
SEXP tessaro_slepian_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
}
