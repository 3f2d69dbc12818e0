// Helpers shared by the entry points: result arrays, generators, raising errors.
#include <gtest/gtest.h>

#include <Rinternals.h>

#include "glimmet.h"
#include "rsession.h"
#include "tessaro.h"

extern "C" {
SEXP alloc_array3(int a, int b, int c);
glimmet_rng *acquire_rng(SEXP arg, bool *must_free);
// The argument n counts the objects the caller has protected at that point, as the calls with 2
// and 0 below show.
void raise_last_error(int n);
}

TEST(RBoundary, AllocArray3HasIntegerDims) {
  SEXP x = Rf_protect(alloc_array3(2, 3, 4));
  EXPECT_EQ(TYPEOF(x), REALSXP);
  EXPECT_EQ(Rf_xlength(x), 24);
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // The type is asserted first because INTEGER() on a non-integer vector would itself raise an R
  // error.
  ASSERT_EQ(TYPEOF(dim), INTSXP);
  ASSERT_EQ(Rf_length(dim), 3);
  EXPECT_EQ(INTEGER(dim)[0], 2);
  EXPECT_EQ(INTEGER(dim)[1], 3);
  EXPECT_EQ(INTEGER(dim)[2], 4);
  Rf_unprotect(1);
}

TEST(RBoundary, RaiseLastErrorUsesTheBufferOrAFallback) {
  set_error("nonstationary model");
  EXPECT_EQ(r_error_of([] {
              Rf_protect(Rf_allocVector(REALSXP, 1));
              Rf_protect(Rf_allocVector(REALSXP, 1));
              // Passes 2 for the two vectors protected just above; no Rf_unprotect follows, since
              // the R error leaves the lambda here.
              raise_last_error(2);
            }),
            "nonstationary model");
  clear_error();
  EXPECT_EQ(r_error_of([] { raise_last_error(0); }), "Tessaro operation failed");
}

TEST(RBoundary, AcquireRngCreatesOrBorrows) {
  bool must_free = false;
  glimmet_rng *g = acquire_rng(R_NilValue, &must_free);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(must_free);
  // With must_free true the test owns g, so it releases it through glimmet's own registered
  // routine.
  auto free_fn = reinterpret_cast<glimmet_free_fn>(R_GetCCallable("glimmet", "glimmet_free"));
  free_fn(g);

  // An R generator object lends its generator; the caller must not free it.
  int failed = 0;
  SEXP call = Rf_protect(Rf_lang2(Rf_install("glimmet_rng"), Rf_ScalarReal(7)));
  SEXP obj = Rf_protect(R_tryEval(call, R_FindNamespace(Rf_mkString("glimmet")), &failed));
  ASSERT_EQ(failed, 0);
  // Preset to true so that the false expected below can only come from the call.
  must_free = true;
  EXPECT_NE(acquire_rng(obj, &must_free), nullptr);
  EXPECT_FALSE(must_free);

  // Anything else yields no generator.
  EXPECT_EQ(acquire_rng(Rf_ScalarReal(1), &must_free), nullptr);
  EXPECT_FALSE(must_free);
  // Balances call and obj; obj stays protected until here because it owns the lent generator.
  Rf_unprotect(2);
}
