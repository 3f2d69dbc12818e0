/* Both public headers, included together, must compile as strict C99. */
#include "glimmet.h"
#include "tessaro.h"

int tessaro_headers_c99(void) { return tessaro_last_error() == 0; }
