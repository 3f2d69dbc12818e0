// SLICOT gateways and the library's own LAPACK/SLICOT error hook.
#include <cstddef>

#include "fortran.h"

extern "C" {

// Argument errors inside SLICOT reach the library only through INFO: this
// XERBLA, bound inside the library, does nothing.
void xerbla_(const char *, const int *, size_t) {}

}  // extern "C"
