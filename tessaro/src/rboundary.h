// Helpers shared by the .Call entry points: argument reading, result
// allocation, generators and raising the last error.
#ifndef TESSARO_RBOUNDARY_H
#define TESSARO_RBOUNDARY_H

#include <Rinternals.h>

#include "interrupt.h"
#include "tessaro.h"

extern "C" {
// Unprotects n objects and raises the last error as an R error
// ("Tessaro operation failed" when the buffer is empty). Never returns.
[[noreturn]] void raise_last_error(int n);

// A double vector of length n for a result that is about to be written in
// full (large ones get memory laid out for few page faults), unprotected.
SEXP alloc_output(R_xlen_t n);

// A double array with dim (a, b, c) from alloc_output, returned unprotected.
SEXP alloc_array3(int a, int b, int c);

// The generator for a .Call argument: the one an R generator object holds
// (must_free false), or for NULL a new one seeded from R's RNG (must_free true).
glimmet_rng *acquire_rng(SEXP arg, bool *must_free);
}

namespace tessaro {

// Releases a generator that acquire_rng created.
void release_rng(glimmet_rng *rng);

// Raises the R error for a generator argument that gave no generator:
// `what`, followed by glimmet's reason when the argument is a glimmet
// generator that did not survive saving and reloading. Never returns.
[[noreturn]] void raise_no_rng(SEXP arg, const char *what);

// User interrupts during the library calls of an entry point. The hook asks R
// for a pending interrupt (and R's time limits) without letting R jump through
// the library's frames: a condition that would leave the call is caught and
// kept, and the library call fails with "interrupted".
//
// begin_interrupt_polling() allocates, so it comes before anything is
// obtained that an R error would leak (generators, model records).
// end_interrupt_polling() comes after everything is released and before any
// error is raised: it removes the hook and, when a condition was caught,
// continues it (it does not return then), so that R handles the interrupt or
// the time limit as if it had come straight from the call.
struct InterruptPolling {
  SEXP token;
  bool caught;
  InterruptHook hook;
};
InterruptPolling begin_interrupt_polling();
void end_interrupt_polling(const InterruptPolling &outer);

// Argument readers. Each raises the R error "invalid argument" (before anything
// is protected) when the object does not have the type and shape it needs, so
// that no entry point reads past an object's length or its dim attribute.
int dim_extent(SEXP x, int i);                 // extent i of a dim attribute
int dim_count(SEXP x);                         // number of extents (0 without dim)
void check_double_array(SEXP x);                // double with a dim accounting for its length
const double *coef_arg(SEXP x, int r, int *k);  // NULL, or double r x r x k
const double *square_arg(SEXP x, int r);       // double r x r (2 extents)
// A VARMA model from (A, B, Sig): r from Sig, the orders from A and B.
struct ModelArg {
  const double *A, *B, *Sig;
  int p, q, r;
};
ModelArg model_arg(SEXP A, SEXP B, SEXP Sig);
int int_arg(SEXP x);                           // integer scalar, not NA
// Number of times of series data Y as R holds it: an n x r double matrix
// (time down the rows), or a plain double vector when r = 1.
int series_length_arg(SEXP Y, int r);
[[noreturn]] void invalid_argument();

// Number of lags of a real-lag argument (a double vector without dim) for an
// n-dimensional process; raises the R errors of the lag-covariance entry points.
int lags_arg_length(SEXP lags, int n);

}  // namespace tessaro

#endif
