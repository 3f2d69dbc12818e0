// Placeholder entry points; replaced by the family's implementation.
#include <Rinternals.h>

extern "C" {
SEXP tessaro_sim_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("not available yet"); }
}
