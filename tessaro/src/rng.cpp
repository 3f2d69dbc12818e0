// The numerical code's view of the glimmet routines. Their addresses come from
// R's registry of C-callable routines: all at once when the library is loaded
// (on R's thread), so that no later call, from any thread, needs R. Code that
// links the library without loading the package looks them up on first use.
#include <R_ext/Rdynload.h>

#include "glimmet.h"
#include "rng.h"

namespace tessaro {

namespace {
struct Routines {
  glimmet_create_fn create = nullptr;
  glimmet_free_fn free = nullptr;
  glimmet_seed_fn seed = nullptr;
  glimmet_u01_fn u01 = nullptr;
  glimmet_norm_fn norm = nullptr;
  glimmet_mvn_fn mvn = nullptr;
  glimmet_last_error_fn last_error = nullptr;
};

// Written once, each field with the same value whoever writes it.
Routines glimmet;

template <typename F>
void lookup(F *f, const char *name) {
  if (!*f) *f = reinterpret_cast<F>(R_GetCCallable("glimmet", name));
}
}  // namespace

void rng_resolve() {
  lookup(&glimmet.create, "glimmet_create");
  lookup(&glimmet.free, "glimmet_free");
  lookup(&glimmet.seed, "glimmet_seed");
  lookup(&glimmet.u01, "glimmet_u01");
  lookup(&glimmet.norm, "glimmet_norm");
  lookup(&glimmet.mvn, "glimmet_mvn");
  lookup(&glimmet.last_error, "glimmet_last_error");
}

glimmet_rng *rng_create() {
  lookup(&glimmet.create, "glimmet_create");
  return glimmet.create(0);
}

void rng_free(glimmet_rng *rng) {
  lookup(&glimmet.free, "glimmet_free");
  glimmet.free(rng);
}

bool rng_seed(uint64_t seed, uint64_t stream, uint64_t substream, glimmet_rng *rng) {
  lookup(&glimmet.seed, "glimmet_seed");
  return glimmet.seed(seed, stream, substream, rng);
}

bool rng_u01(double *out, int64_t count, glimmet_rng *rng) {
  lookup(&glimmet.u01, "glimmet_u01");
  return glimmet.u01(out, count, rng);
}

bool rng_norm(double *out, int64_t count, glimmet_rng *rng) {
  lookup(&glimmet.norm, "glimmet_norm");
  return glimmet.norm(out, count, rng);
}

bool rng_mvn(const double *mean, const double *cov, int d, int64_t n, double *out, int64_t ld,
             double *factor, glimmet_rng *rng) {
  lookup(&glimmet.mvn, "glimmet_mvn");
  return glimmet.mvn("T", mean, cov, d, n, out, ld, factor, rng);
}

bool fail_rng(glimmet_rng *rng) {
  lookup(&glimmet.last_error, "glimmet_last_error");
  return fail_error(glimmet.last_error(rng));
}

}  // namespace tessaro
