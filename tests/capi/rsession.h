// Embedded R session for the C API tests, and helpers to catch R errors.
#ifndef TESSARO_CAPI_RSESSION_H
#define TESSARO_CAPI_RSESSION_H

#include <functional>
#include <string>

// Runs f; returns the message of the R error it raised, or "" when it returned.
std::string r_error_of(const std::function<void()> &f);

#endif
