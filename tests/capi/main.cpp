// Test main: starts an embedded R session with the glimmet namespace loaded,
// so that the library reaches its generators and raises its assertions as R
// errors, as it does inside R.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

#include "rsession.h"

namespace {

class RSession : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("R_HOME", CAPI_R_HOME, 0);
    setenv("R_LIBS", CAPI_RLIB, 1);
    setenv("R_LIBS_USER", "NULL", 1);
    const char *argv[] = {"capi_tests", "--vanilla", "--silent", "--no-save"};
    Rf_initEmbeddedR(4, const_cast<char **>(argv));
    R_CStackLimit = static_cast<uintptr_t>(-1);  // tests start threads of their own
    SEXP call = Rf_protect(Rf_lang2(Rf_install("loadNamespace"), Rf_mkString("glimmet")));
    int failed = 0;
    R_tryEval(call, R_GlobalEnv, &failed);
    Rf_unprotect(1);
    ASSERT_EQ(failed, 0) << "could not load the glimmet namespace";
  }
  void TearDown() override { Rf_endEmbeddedR(0); }
};

SEXP run_body(void *data) {
  (*static_cast<const std::function<void()> *>(data))();
  return R_NilValue;
}

SEXP keep_message(SEXP cond, void *data) {
  SEXP msg = VECTOR_ELT(cond, 0);
  *static_cast<std::string *>(data) = Rf_length(msg) > 0 ? CHAR(STRING_ELT(msg, 0)) : "";
  return R_NilValue;
}

}  // namespace

std::string r_error_of(const std::function<void()> &f) {
  std::string message;
  R_tryCatchError(run_body, const_cast<std::function<void()> *>(&f), keep_message, &message);
  return message;
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new RSession);
  return RUN_ALL_TESTS();
}
