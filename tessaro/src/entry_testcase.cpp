// .Call entry points of the test-model catalogue.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "rboundary.h"

namespace {

constexpr int kNameBytes = 32;

// True when an r x r x k array has a signed 32-bit element count, as every
// array the library fills does; the product is never formed when it would not.
bool fits_result(int r, int k) {
  return tessaro::fits_product(r, r) && tessaro::fits_product(r * r, k);
}

// An r x r x k double array, or NULL for order 0 (then *ptr points to zero).
SEXP alloc_coef(int r, int k, double **ptr, double *zero) {
  if (k == 0) {
    *ptr = zero;
    return R_NilValue;
  }
  SEXP x = alloc_array3(r, r, k);
  *ptr = REAL(x);
  return x;
}

// The first element of a character vector, copied into buf (kNameBytes).
void read_name(SEXP x, char *buf) {
  if (TYPEOF(x) != STRSXP || Rf_xlength(x) < 1 || STRING_ELT(x, 0) == NA_STRING)
    tessaro::invalid_argument();
  const char *s = R_CHAR(STRING_ELT(x, 0));
  if (std::strlen(s) > kNameBytes - 1) Rf_error("testcase name is too long");
  std::snprintf(buf, kNameBytes, "%s", s);
}

}  // namespace

extern "C" {

SEXP tessaro_testcase_R(SEXP name_arg, SEXP index_arg, SEXP rho_arg, SEXP p_arg, SEXP q_arg,
                        SEXP r_arg, SEXP rng_arg) {
  int index = tessaro::int_arg(index_arg);
  int p = tessaro::int_arg(p_arg);
  int q = tessaro::int_arg(q_arg);
  int r = tessaro::int_arg(r_arg);
  const double rho = Rf_asReal(rho_arg);
  char name[kNameBytes];
  read_name(name_arg, name);

  // A catalogue model (by name or positive index): its dimensions first.
  const bool rho_model = std::strcmp(name, "rho") == 0;
  if ((name[0] != '\0' && !rho_model) || index > 0) {
    if (!tessaro_testcase(name, &index, rho, &p, &q, &r, nullptr, nullptr, nullptr, nullptr))
      raise_last_error(0);
  }
  const bool random = name[0] == '\0' && index == 0;

  // The results are allocated before a generator is obtained, so that an
  // allocation error cannot leave a generator behind.
  if (p < 0 || q < 0 || r <= 0) tessaro::invalid_argument();
  if (!fits_result(r, p) || !fits_result(r, q) || !fits_result(r, 1))
    Rf_error("problem size too large");
  double zeroA = 0.0, zeroB = 0.0;
  double *A = nullptr, *B = nullptr;
  int nprot = 0;
  SEXP A_r = alloc_coef(r, p, &A, &zeroA);
  if (p > 0) {
    Rf_protect(A_r);
    ++nprot;
  }
  SEXP B_r = alloc_coef(r, q, &B, &zeroB);
  if (q > 0) {
    Rf_protect(B_r);
    ++nprot;
  }
  SEXP Sig_r = Rf_protect(Rf_allocMatrix(REALSXP, r, r));
  ++nprot;

  glimmet_rng *rng = nullptr;
  bool must_free = false;
  if (random) {
    rng = acquire_rng(rng_arg, &must_free);
    if (!rng) {
      Rf_unprotect(nprot);
      tessaro::raise_no_rng(rng_arg, "could not obtain a Glimmet random number generator");
    }
  }
  const bool ok = tessaro_testcase(name, &index, rho, &p, &q, &r, A, B, REAL(Sig_r), rng);
  if (must_free) tessaro::release_rng(rng);
  if (!ok) raise_last_error(nprot);

  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 3));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 3));
  SET_VECTOR_ELT(out, 0, A_r);
  SET_VECTOR_ELT(out, 1, B_r);
  SET_VECTOR_ELT(out, 2, Sig_r);
  SET_STRING_ELT(names, 0, Rf_mkChar("A"));
  SET_STRING_ELT(names, 1, Rf_mkChar("B"));
  SET_STRING_ELT(names, 2, Rf_mkChar("Sig"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(nprot + 2);
  return out;
}

SEXP tessaro_testcases_R(void) {
  char name[kNameBytes] = "max";
  int n = 0, p = 0, q = 0, r = 0;
  if (!tessaro_testcase(name, &n, 0.0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr))
    raise_last_error(0);

  SEXP index_v = Rf_protect(Rf_allocVector(INTSXP, n));
  SEXP name_v = Rf_protect(Rf_allocVector(STRSXP, n));
  SEXP p_v = Rf_protect(Rf_allocVector(INTSXP, n));
  SEXP q_v = Rf_protect(Rf_allocVector(INTSXP, n));
  SEXP r_v = Rf_protect(Rf_allocVector(INTSXP, n));
  for (int i = 0; i < n; ++i) {
    int index = i + 1;
    name[0] = '\0';
    if (!tessaro_testcase(name, &index, 0.0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr))
      raise_last_error(5);
    INTEGER(index_v)[i] = index;
    SET_STRING_ELT(name_v, i, Rf_mkChar(name));
    INTEGER(p_v)[i] = p;
    INTEGER(q_v)[i] = q;
    INTEGER(r_v)[i] = r;
  }

  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 5));
  SEXP names = Rf_protect(Rf_allocVector(STRSXP, 5));
  const char *labels[] = {"index", "name", "p", "q", "r"};
  SEXP parts[] = {index_v, name_v, p_v, q_v, r_v};
  for (int i = 0; i < 5; ++i) {
    SET_VECTOR_ELT(out, i, parts[i]);
    SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  Rf_unprotect(7);
  return out;
}

}  // extern "C"
