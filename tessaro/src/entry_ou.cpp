// Placeholder entry points; replaced by the family's implementation.
#include <Rinternals.h>

extern "C" {
SEXP tessaro_ou_validate_R(SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
SEXP tessaro_ou_acvf_R(SEXP, SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
SEXP tessaro_ou_specrad_R(SEXP, SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
SEXP tessaro_ou_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
}
