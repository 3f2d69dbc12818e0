// .Call entry points of the test-model catalogue (placeholders until built).
#include "rboundary.h"

extern "C" {
SEXP tessaro_testcase_R(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("not built yet"); }
SEXP tessaro_testcases_R(void) { Rf_error("not built yet"); }
}
