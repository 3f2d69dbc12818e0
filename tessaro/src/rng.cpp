// The numerical code's view of the glimmet routines, looked up once each.
#include <R_ext/Rdynload.h>

#include "glimmet.h"
#include "rng.h"

namespace tessaro {

namespace {
template <typename F>
F lookup(const char *name) {
  return reinterpret_cast<F>(R_GetCCallable("glimmet", name));
}
}  // namespace

glimmet_rng *rng_create() {
  static glimmet_create_fn f = nullptr;
  if (!f) f = lookup<glimmet_create_fn>("glimmet_create");
  return f(0);
}

void rng_free(glimmet_rng *rng) {
  static glimmet_free_fn f = nullptr;
  if (!f) f = lookup<glimmet_free_fn>("glimmet_free");
  f(rng);
}

bool rng_seed(uint64_t seed, uint64_t stream, uint64_t substream, glimmet_rng *rng) {
  static glimmet_seed_fn f = nullptr;
  if (!f) f = lookup<glimmet_seed_fn>("glimmet_seed");
  return f(seed, stream, substream, rng);
}

bool rng_u01(double *out, int64_t count, glimmet_rng *rng) {
  static glimmet_u01_fn f = nullptr;
  if (!f) f = lookup<glimmet_u01_fn>("glimmet_u01");
  return f(out, count, rng);
}

bool rng_norm(double *out, int64_t count, glimmet_rng *rng) {
  static glimmet_norm_fn f = nullptr;
  if (!f) f = lookup<glimmet_norm_fn>("glimmet_norm");
  return f(out, count, rng);
}

bool rng_mvn(const double *mean, const double *cov, int d, int64_t n, double *out, int64_t ld,
             double *factor, glimmet_rng *rng) {
  static glimmet_mvn_fn f = nullptr;
  if (!f) f = lookup<glimmet_mvn_fn>("glimmet_mvn");
  return f("T", mean, cov, d, n, out, ld, factor, rng);
}

bool fail_rng(glimmet_rng *rng) {
  static glimmet_last_error_fn f = nullptr;
  if (!f) f = lookup<glimmet_last_error_fn>("glimmet_last_error");
  return fail_error(f(rng));
}

}  // namespace tessaro
