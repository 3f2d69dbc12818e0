// Catalogue of VARMA test models: sixteen named models, the generated models
// (scaled to a spectral radius, constant, random) and the deterministic inputs
// of the simulation with exogenous series.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "rng.h"

using tessaro::Work;

namespace {

// ---- literal models -------------------------------------------------------
// Matrices are stored row by row, as they are usually written; a coefficient
// array holds its k matrices one after the other. They are transposed into
// column-major order when a model is written.

const double kM3[] = {2, 0.5, 0, 0.5, 2, 0.5, 0, 0.5, 1};
const double kSig21[] = {2, 1, 1, 2};
const double kSig213[] = {2, 1, 1, 3};
const double kSig08[] = {0.8};

const double kTinyAR_A[] = {0.5};
const double kTinyMA_B[] = {0.5};
const double kTinyARMA_A[] = {0.4};
const double kTinyARMA_B[] = {0.4};

// The last entry is deliberately not 0.1: an almost-singular I - A1.
const double kSmallAR1_A[] = {0.1, 0.1, 0.1, 0.100000001};
const double kSmallAR2_A[] = {0.6, 0.05, 0.04, 0.6,  //
                              0.3, 0.02, 0.02, 0.3};
const double kSmallMA1_B[] = {0.3, 0.1, 0.1, 0.2};
const double kSmallMA2_B[] = {0.3, 0.1, 0.3, 0.1,  //
                              0.1, 0.1, 0.1, 0.1};
const double kSmallARMA1_A[] = {0.3, 0.1, 0.4, 0.2};
const double kSmallARMA1_B[] = {0.2, 0.3, 0.2, 0.3};
const double kSmallARMA2_A[] = {0.2, 0.3, 0.2, 0.3};
const double kSmallARMA2_B[] = {0.4, 0.1, 0.2, 0.1,  //
                                0.2, 0.1, 0.3, 0.1};

const double kMediumAR_A[] = {0.35, 0.15, 0.15, 0.25, 0.15, 0.05, 0.15, 0.05, 0.01};
// Entry (1,2) is 0.25 here, 0.15 in mediumAR.
const double kMediumMA1_B[] = {0.35, 0.25, 0.15, 0.25, 0.15, 0.05, 0.15, 0.05, 0.01};
// A3(1,3) is 0.06 and column 1 of B1 is (0.06, 0.08, 0.09): the irregular
// entries are intended.
const double kMediumARMA1_A[] = {0.15, 0.1,  0.05, 0.16, 0.11, 0.06, 0.17, 0.12, 0.07,   //
                                 0.11, 0.14, 0.17, 0.12, 0.15, 0.18, 0.13, 0.16, 0.19,  //
                                 0.01, 0.04, 0.06, 0.02, 0.05, 0.08, 0.03, 0.06, 0.09};
const double kMediumARMA1_B[] = {0.06, 0.04, 0.01, 0.08, 0.05, 0.02, 0.09, 0.06, 0.03,  //
                                 0.17, 0.14, 0.11, 0.18, 0.15, 0.12, 0.19, 0.16, 0.13,  //
                                 0.05, 0.1,  0.15, 0.06, 0.11, 0.16, 0.07, 0.12, 0.17};
// B1 of mediumMA1, then A2 of mediumARMA1.
const double kMediumMA2_B[] = {0.35, 0.25, 0.15, 0.25, 0.15, 0.05, 0.15, 0.05, 0.01,  //
                               0.11, 0.14, 0.17, 0.12, 0.15, 0.18, 0.13, 0.16, 0.19};

enum class Kind { Literal, MediumARMA2, LargeAR, LargeARMA };

struct Model {
  const char *name;
  int p, q, r;
  Kind kind;
  const double *A, *B, *Sig;  // row-major literals (Kind::Literal only)
};

const Model kCatalogue[] = {
    {"tinyAR", 1, 0, 1, Kind::Literal, kTinyAR_A, nullptr, kSig08},
    {"tinyMA", 0, 1, 1, Kind::Literal, nullptr, kTinyMA_B, kSig08},
    {"tinyARMA", 1, 1, 1, Kind::Literal, kTinyARMA_A, kTinyARMA_B, kSig08},
    {"smallAR1", 1, 0, 2, Kind::Literal, kSmallAR1_A, nullptr, kSig213},
    {"smallAR2", 2, 0, 2, Kind::Literal, kSmallAR2_A, nullptr, kSig213},
    {"smallMA1", 0, 1, 2, Kind::Literal, nullptr, kSmallMA1_B, kSig21},
    {"smallMA2", 0, 2, 2, Kind::Literal, nullptr, kSmallMA2_B, kSig21},
    {"smallARMA1", 1, 1, 2, Kind::Literal, kSmallARMA1_A, kSmallARMA1_B, kSig21},
    {"smallARMA2", 1, 2, 2, Kind::Literal, kSmallARMA2_A, kSmallARMA2_B, kSig21},
    {"mediumAR", 1, 0, 3, Kind::Literal, kMediumAR_A, nullptr, kM3},
    {"mediumMA1", 0, 1, 3, Kind::Literal, nullptr, kMediumMA1_B, kM3},
    {"mediumARMA1", 3, 3, 3, Kind::Literal, kMediumARMA1_A, kMediumARMA1_B, kM3},
    {"mediumARMA2", 3, 3, 3, Kind::MediumARMA2, nullptr, nullptr, nullptr},
    {"mediumMA2", 0, 2, 3, Kind::Literal, nullptr, kMediumMA2_B, kM3},
    {"largeAR", 5, 0, 7, Kind::LargeAR, nullptr, nullptr, nullptr},
    {"largeARMA", 3, 3, 7, Kind::LargeARMA, nullptr, nullptr, nullptr},
};
constexpr int kCount = sizeof kCatalogue / sizeof kCatalogue[0];
constexpr int kMaxP = 5, kMaxQ = 3, kMaxR = 7;
constexpr size_t kNameBytes = 32;
constexpr double kLargeARMARadius = 0.98;

// Names are compared within the 32-byte name buffer: every catalogue name is
// shorter, so strncmp stops at its terminator without reading past the buffer.
bool same_name(const char *name, const char *model) {
  return std::strncmp(name, model, kNameBytes) == 0;
}

int find_model(const char *name) {
  for (int i = 0; i < kCount; ++i)
    if (same_name(name, kCatalogue[i].name)) return i + 1;
  return 0;
}

// k row-major r x r matrices into column-major storage.
void copy_transposed(const double *rows, int r, int k, double *out) {
  for (int l = 0; l < k; ++l)
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j) out[(l * r + j) * r + i] = rows[(l * r + i) * r + j];
}

// x *= s over a count that may exceed a 32-bit BLAS length.
void scale(double *x, int64_t n, double s) {
  const int one = 1;
  while (n > 0) {
    const int m = n > tessaro::kIntMax ? tessaro::kIntMax : static_cast<int>(n);
    dscal_(&m, &s, x, &one);
    x += m;
    n -= m;
  }
}

// Sig = H + d I, H the Hilbert matrix of order r.
void hilbert_sig(int r, double d, double *Sig) {
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i)
      Sig[static_cast<int64_t>(j) * r + i] = 1.0 / (i + j + 1) + (i == j ? d : 0.0);
}

void fill_value(double *x, int64_t n, double v) {
  for (int64_t i = 0; i < n; ++i) x[i] = v;
}

int64_t coef_count(int r, int k) { return static_cast<int64_t>(r) * r * k; }

// The spectral radius of s * A, computed on a scaled copy so that A is kept.
double scaled_specrad(const double *A, double s, int p, int r) {
  const int64_t n = coef_count(r, p);
  Work<double> copy;
  if (!copy.alloc(static_cast<size_t>(n))) {
    fail_error("allocation failed");
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::memcpy(copy.get(), A, static_cast<size_t>(n) * sizeof(double));
  scale(copy, n, s);
  return tessaro_specrad(copy, r, p);
}

// The scale s for which s * A has spectral radius t (t > 0, A nonnegative and
// not zero, so that the radius grows with s): bracket by doubling, then bisect.
bool find_scale(const double *A, int p, int r, double t, double *s) {
  double hi = 1.0;
  double v = scaled_specrad(A, hi, p, r);
  if (std::isnan(v)) return false;
  for (int doublings = 0; v <= t; ++doublings) {
    if (doublings == 60) return fail_error("internal error");
    hi *= 2.0;
    v = scaled_specrad(A, hi, p, r);
    if (std::isnan(v)) return false;
  }
  double lo = 0.0;
  for (int step = 0; step < 100; ++step) {
    const double mid = (hi + lo) * 0.5;
    v = scaled_specrad(A, mid, p, r);
    if (std::isnan(v)) return false;
    if (std::fabs(v - t) < 1e-6) {
      *s = mid;
      return true;
    }
    if (t > v)
      lo = mid;
    else
      hi = mid;
  }
  *s = (lo + hi) * 0.5;
  return true;
}

// Model with Sig = H + 0.2 I, A with entries min(i,j) c / max(i,j) over the
// r x rp matrix [A1 ... Ap] scaled to spectral radius t, and B = 1/(qr).
bool fill_radius_model(int p, int q, int r, double t, double *A, double *B, double *Sig) {
  hilbert_sig(r, 0.2, Sig);
  if (p > 0) {
    const double c = 2.0 / (r * std::pow(static_cast<double>(p), 1.0 / 3.0));
    const int64_t cols = static_cast<int64_t>(r) * p;
    for (int64_t j = 1; j <= cols; ++j)
      for (int64_t i = 1; i <= r; ++i)
        A[(j - 1) * r + (i - 1)] =
            (static_cast<double>(i < j ? i : j) * c) / static_cast<double>(i > j ? i : j);
  }
  if (!(t >= 0.0) || !std::isfinite(t)) return fail_error("invalid argument");
  if (t == 0.0) {
    fill_value(A, coef_count(r, p), 0.0);
  } else {
    if (p == 0) return fail_error("invalid argument");
    double s = 0.0;
    if (!find_scale(A, p, r, t, &s)) return false;
    scale(A, coef_count(r, p), s);
  }
  if (q > 0) fill_value(B, coef_count(r, q), 1.0 / (static_cast<double>(q) * r));
  return true;
}

// largeAR: A from a generator of its own seeded with 42, so that the model is
// the same whatever generator the caller uses.
bool fill_large_ar(double *A, double *Sig) {
  constexpr int r = 7, p = 5, n = r * r * p;
  glimmet_rng *rng = tessaro::rng_create();
  if (!rng) return fail_error("allocation failed");
  double draws[n];
  if (!tessaro::rng_seed(42, 0, 0, rng) || !tessaro::rng_u01(draws, n, rng)) {
    tessaro::fail_rng(rng);
    tessaro::rng_free(rng);
    return false;
  }
  tessaro::rng_free(rng);
  scale(draws, n, 0.05);
  hilbert_sig(r, 1.0, Sig);
  std::memcpy(A, draws, sizeof draws);
  return true;
}

bool fill_catalogue(int index, double *A, double *B, double *Sig) {
  const Model &m = kCatalogue[index - 1];
  switch (m.kind) {
    case Kind::Literal:
      if (m.p > 0) copy_transposed(m.A, m.r, m.p, A);
      if (m.q > 0) copy_transposed(m.B, m.r, m.q, B);
      copy_transposed(m.Sig, m.r, 1, Sig);
      return true;
    case Kind::MediumARMA2: {
      // A is mediumARMA1's B with 0.01 added to A2 and A3, B is its A.
      copy_transposed(kMediumARMA1_B, 3, 3, A);
      for (int k = 9; k < 27; ++k) A[k] += 0.01;
      copy_transposed(kMediumARMA1_A, 3, 3, B);
      copy_transposed(kM3, 3, 1, Sig);
      return true;
    }
    case Kind::LargeAR:
      return fill_large_ar(A, Sig);
    case Kind::LargeARMA:
      return fill_radius_model(m.p, m.q, m.r, kLargeARMARadius, A, B, Sig);
  }
  return fail_error("internal error");
}

// Every entry of A is 0.5/(pr) and of B 1/(qr).
void fill_constant(int p, int q, int r, double *A, double *B, double *Sig) {
  hilbert_sig(r, 0.2, Sig);
  if (p > 0) fill_value(A, coef_count(r, p), 0.5 / (static_cast<double>(p) * r));
  if (q > 0) fill_value(B, coef_count(r, q), 1.0 / (static_cast<double>(q) * r));
}

// Uniform coefficients from the caller's generator: A scaled by 0.5/(pr)
// (halved while nonstationary), B by 1/(qr).
bool fill_random(int p, int q, int r, double *A, double *B, double *Sig, glimmet_rng *rng) {
  hilbert_sig(r, 0.2, Sig);
  if (p > 0) {
    const int64_t n = coef_count(r, p);
    if (!tessaro::rng_u01(A, n, rng)) return tessaro::fail_rng(rng);
    scale(A, n, 0.5 / (static_cast<double>(p) * r));
    double rho = tessaro_specrad(A, r, p);
    for (int halvings = 0; !std::isnan(rho) && !(rho < 1.0) && halvings < 10; ++halvings) {
      scale(A, n, 0.5);
      rho = tessaro_specrad(A, r, p);
    }
    if (std::isnan(rho)) return false;
    if (!(rho < 1.0)) return fail_error("internal error");
  }
  if (q > 0) {
    const int64_t n = coef_count(r, q);
    if (!tessaro::rng_u01(B, n, rng)) return tessaro::fail_rng(rng);
    scale(B, n, 1.0 / (static_cast<double>(q) * r));
  }
  return true;
}

void put_dims(int *p, int *q, int *r, int pv, int qv, int rv) {
  if (p) *p = pv;
  if (q) *q = qv;
  if (r) *r = rv;
}

}  // namespace

extern "C" {

bool tessaro_testcase(char *name, int *index, double rho, int *p, int *q, int *r, double *A,
                      double *B, double *Sig, glimmet_rng *rng) {
  clear_error();
  const int given = (A != nullptr) + (B != nullptr) + (Sig != nullptr);
  if (!index || (given != 0 && given != 3)) return fail_error("invalid argument");
  const bool fill = given == 3;
  const bool named = name && name[0] != '\0';
  const bool rho_model = named && same_name(name, "rho");

  // Generated models take their dimensions from the caller.
  const bool generated = fill && (rho_model || (!named && *index <= 0));
  if (generated) {
    if (!p || !q || !r || *p < 0 || *q < 0 || *r <= 0) return fail_error("invalid argument");
    if (!named && *index == 0 && !rng) return fail_error("invalid argument");
    bool ok = false;
    if (rho_model) {
      ok = fill_radius_model(*p, *q, *r, rho, A, B, Sig);
    } else if (*index == -1) {
      fill_constant(*p, *q, *r, A, B, Sig);
      ok = true;
    } else if (*index == 0) {
      ok = fill_random(*p, *q, *r, A, B, Sig, rng);
    } else {
      ok = fail_error("unknown testcase");
    }
    return ok;  // p, q and r are the caller's and stay as they are
  }
  if (rho_model) return fail_error("invalid argument");  // "rho" has no fixed dimensions

  int selected = 0;
  if (named) {
    if (!fill && same_name(name, "max")) {
      *index = kCount;
      put_dims(p, q, r, kMaxP, kMaxQ, kMaxR);
      return true;
    }
    selected = find_model(name);
    if (selected == 0) {
      *index = 0;
      return fail_error("unknown testcase");
    }
    *index = selected;
  } else {
    if (!fill && (*index == -1 || *index == 0)) return fail_error("invalid argument");
    if (*index < 1 || *index > kCount) return fail_error("unknown testcase");
    selected = *index;
  }

  const Model &m = kCatalogue[selected - 1];
  if (fill && !fill_catalogue(selected, A, B, Sig)) return false;
  if (!named && name) std::snprintf(name, kNameBytes, "%s", m.name);
  put_dims(p, q, r, m.p, m.q, m.r);
  return true;
}

bool tessaro_testcasex(int sz, int nz, int r, int n, double *Cz, double *Z) {
  clear_error();
  if (sz < 0 || nz < 0 || n < 0 || r <= 0 || ((sz == 0) != (nz == 0)))
    return fail_error("invalid dimension(s)");
  if (sz == 0) return true;  // no exogenous series: nothing to write
  if (!tessaro::fits_product(nz, r) || !tessaro::fits_product(sz, nz * r) ||
      (n > 0 && !tessaro::fits_product(n, nz)))
    return fail_error("invalid dimension(s)");
  if (!Cz || (n > 0 && !Z)) return fail_error("invalid argument");

  // Indices are combined in 64 bits: 3k + 7m + 5l can exceed a 32-bit int.
  for (int64_t l = 0; l < sz; ++l)
    for (int64_t m = 0; m < nz; ++m)
      for (int64_t k = 0; k < r; ++k)
        Cz[(l * nz + m) * r + k] = static_cast<double>((8 + 3 * k + 7 * m + 5 * l) % 11 - 5) / 10.0;

  static const int T[17] = {3, -1, 4, 0, -5, 2, 1, -3, 5, -2, 0, 4, -4, 1, -1, 2, -3};
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < nz; ++j) Z[i * nz + j] = T[(i + j) % 17] / 5.0;
  return true;
}

}  // extern "C"
