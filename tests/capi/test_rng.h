// Shared by the C API tests: the last error as a string, and a seeded glimmet
// generator owned by the test (reached through R's registry, as the library
// reaches it), released at scope exit.
#ifndef TESSARO_CAPI_TEST_RNG_H
#define TESSARO_CAPI_TEST_RNG_H

#include <gtest/gtest.h>

#include <R_ext/Rdynload.h>

#include <cstdint>
#include <string>
#include <vector>

#include "glimmet.h"
#include "tessaro.h"

inline std::string last_error() {
  const char *m = tessaro_last_error();
  return m ? m : "";
}

struct Rng {
  glimmet_rng *g = nullptr;
  explicit Rng(uint64_t seed) {
    static auto create =
        reinterpret_cast<glimmet_create_fn>(R_GetCCallable("glimmet", "glimmet_create"));
    static auto seed_fn =
        reinterpret_cast<glimmet_seed_fn>(R_GetCCallable("glimmet", "glimmet_seed"));
    g = create(0);
    if (g && !seed_fn(seed, 0, 0, g)) g = nullptr;
  }
  ~Rng() {
    static auto free_fn =
        reinterpret_cast<glimmet_free_fn>(R_GetCCallable("glimmet", "glimmet_free"));
    free_fn(g);
  }
  Rng(const Rng &) = delete;
  Rng &operator=(const Rng &) = delete;

  // count uniforms on (0, 1).
  std::vector<double> u01(int count) {
    static auto f = reinterpret_cast<glimmet_u01_fn>(R_GetCCallable("glimmet", "glimmet_u01"));
    std::vector<double> u(count);
    EXPECT_TRUE(f(u.data(), count, g));
    return u;
  }
  // n draws of dimension d with covariance cov, appended to out.
  void mvn(const double *cov, int d, int n, std::vector<double> *out) {
    static auto f = reinterpret_cast<glimmet_mvn_fn>(R_GetCCallable("glimmet", "glimmet_mvn"));
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(d) * n);
    EXPECT_TRUE(f("T", nullptr, cov, d, n, out->data() + at, d, nullptr, g));
  }
  // count standard normals, drawn as the library draws them (d = 1, covariance 1).
  std::vector<double> normals(size_t count) {
    static auto mvn = reinterpret_cast<glimmet_mvn_fn>(R_GetCCallable("glimmet", "glimmet_mvn"));
    std::vector<double> z(count);
    const double one = 1.0;
    EXPECT_TRUE(mvn("T", nullptr, &one, 1, static_cast<int64_t>(count), z.data(), 1, nullptr, g));
    return z;
  }
};

#endif
