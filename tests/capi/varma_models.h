// VARMA models and reference computations shared by the second-moment tests.
#ifndef TESSARO_CAPI_VARMA_MODELS_H
#define TESSARO_CAPI_VARMA_MODELS_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "rsession.h"
#include "tessaro.h"

struct VarmaModel {
  std::string name;
  int p = 0, q = 0, r = 1;
  std::vector<double> A, B, Sig;
  const double *a() const { return p ? A.data() : nullptr; }
  const double *b() const { return q ? B.data() : nullptr; }
  size_t rr() const { return static_cast<size_t>(r) * r; }
};

// Γ_0..Γ_p, C_0..C_q, G_0..G_q of one solver run.
struct Moments {
  std::vector<double> S, C, G;
  bool ok = false;
};

using Solver = bool (*)(const double *, const double *, const double *, int, int, int, double *,
                        double *, double *);

inline Moments run_solver(Solver solve, const VarmaModel &m) {
  Moments out;
  out.S.assign((m.p + 1) * m.rr(), 0.0);
  out.C.assign((m.q + 1) * m.rr(), 0.0);
  out.G.assign((m.q + 1) * m.rr(), 0.0);
  out.ok = solve(m.a(), m.b(), m.Sig.data(), m.p, m.q, m.r, out.S.data(), out.C.data(),
                 out.G.data());
  return out;
}

// max |x - y| / max |y| (max |y| taken as 1 when y is zero).
inline double rel_diff(const std::vector<double> &x, const std::vector<double> &y) {
  double d = 0.0, s = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    d = std::max(d, std::fabs(x[i] - y[i]));
    s = std::max(s, std::fabs(y[i]));
  }
  return d / (s > 0.0 ? s : 1.0);
}

// Column-major r x r product helpers.
inline void mat_mul_add(int r, const double *X, const double *Y, bool transpose_y, double *Z) {
  for (int j = 0; j < r; ++j)
    for (int k = 0; k < r; ++k) {
      const double y = transpose_y ? Y[j + k * r] : Y[k + j * r];
      for (int i = 0; i < r; ++i) Z[i + j * r] += X[i + k * r] * y;
    }
}

// A deterministic stationary model: entries from a fixed pseudo-random
// sequence, A_i scaled by c^i so that the companion spectral radius is
// exactly `radius` (scaling A_i by c^i scales every eigenvalue by c).
inline VarmaModel generated_model(int p, int q, int r, double radius, unsigned seed = 1) {
  VarmaModel m;
  m.name = "generated p=" + std::to_string(p) + " q=" + std::to_string(q) + " r=" +
           std::to_string(r);
  m.p = p;
  m.q = q;
  m.r = r;
  unsigned long long state = 0x9E3779B97F4A7C15ULL * (seed + 7u * p + 131u * q + 1031u * r);
  auto next = [&state] {  // uniform on [-1, 1)
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  };
  m.A.resize(p * m.rr());
  for (auto &x : m.A) x = next();
  m.B.resize(q * m.rr());
  for (auto &x : m.B) x = 0.5 * next() / r;
  // Sig = F F' + I: positive definite with off-diagonal structure.
  std::vector<double> F(m.rr());
  for (auto &x : F) x = next();
  m.Sig.assign(m.rr(), 0.0);
  mat_mul_add(r, F.data(), F.data(), true, m.Sig.data());
  for (int i = 0; i < r; ++i) m.Sig[i + i * r] += 1.0;
  if (p > 0) {
    const double rho = tessaro_specrad(m.A.data(), r, p);
    const double c = radius / rho;
    double f = 1.0;
    for (int i = 0; i < p; ++i) {
      f *= c;
      for (size_t k = 0; k < m.rr(); ++k) m.A[i * m.rr() + k] *= f;
    }
  }
  return m;
}

// Catalogue model `index` (1..16) through the query and fill modes of
// tessaro_testcase; false (with the library's message in *why) when the
// catalogue cannot provide it.
inline bool catalogue_model(int index, VarmaModel *m, std::string *why) {
  char name[32] = "";
  int idx = index, p = 0, q = 0, r = 0;
  if (!tessaro_testcase(name, &idx, 0.0, &p, &q, &r, nullptr, nullptr, nullptr, nullptr)) {
    *why = tessaro_last_error() ? tessaro_last_error() : "query failed";
    return false;
  }
  m->p = p;
  m->q = q;
  m->r = r;
  m->A.assign(std::max<size_t>(p * m->rr(), 1), 0.0);
  m->B.assign(std::max<size_t>(q * m->rr(), 1), 0.0);
  m->Sig.assign(m->rr(), 0.0);
  name[0] = '\0';
  idx = index;
  // Some models draw from glimmet: catch an R error from a missing generator.
  bool filled = false;
  const std::string rerror = r_error_of([&] {
    filled = tessaro_testcase(name, &idx, 0.0, &p, &q, &r, m->A.data(), m->B.data(),
                              m->Sig.data(), nullptr);
  });
  if (!rerror.empty()) {
    *why = rerror;
    return false;
  }
  if (!filled) {
    *why = tessaro_last_error() ? tessaro_last_error() : "fill failed";
    return false;
  }
  m->name = name;
  return true;
}

// The sixteen catalogue models, in index order; false with *why naming the
// first one that could not be read.
inline bool catalogue_models(std::vector<VarmaModel> *models, std::string *why) {
  for (int index = 1; index <= 16; ++index) {
    VarmaModel m;
    if (!catalogue_model(index, &m, why)) {
      *why = "model " + std::to_string(index) + ": " + *why;
      return false;
    }
    models->push_back(m);
  }
  return true;
}

// Γ_0 as the sum of Ψ_i Σ Ψ_i' over the psi weights (Ψ_0 = I,
// Ψ_j = B_j + Σ_i A_i Ψ_{j-i}), stopped once the terms stay below 1e-16
// relative to the sum.
inline std::vector<double> gamma0_from_psi(const VarmaModel &m) {
  const int r = m.r;
  const size_t rr = m.rr();
  std::vector<std::vector<double>> psi;
  std::vector<double> sum(rr, 0.0), term(rr), tmp(rr);
  int small_run = 0;
  for (int j = 0; j < 200000 && small_run < 20; ++j) {
    std::vector<double> P(rr, 0.0);
    if (j == 0)
      for (int i = 0; i < r; ++i) P[i + i * r] = 1.0;
    else if (j <= m.q)
      std::copy(m.B.begin() + (j - 1) * rr, m.B.begin() + j * rr, P.begin());
    for (int i = 1; i <= std::min(j, m.p); ++i)
      mat_mul_add(r, m.A.data() + (i - 1) * rr, psi[j - i].data(), false, P.data());
    std::fill(tmp.begin(), tmp.end(), 0.0);
    mat_mul_add(r, P.data(), m.Sig.data(), false, tmp.data());
    std::fill(term.begin(), term.end(), 0.0);
    mat_mul_add(r, tmp.data(), P.data(), true, term.data());
    double tmax = 0.0, smax = 0.0;
    for (size_t k = 0; k < rr; ++k) {
      sum[k] += term[k];
      tmax = std::max(tmax, std::fabs(term[k]));
      smax = std::max(smax, std::fabs(sum[k]));
    }
    small_run = tmax < 1e-16 * smax ? small_run + 1 : 0;
    psi.push_back(std::move(P));
    // Only the last p weights are needed for the recursion.
    if (static_cast<int>(psi.size()) > m.p + 1) psi[psi.size() - m.p - 2].clear();
  }
  return sum;
}

// Largest residual of Γ_k = Σ_i A_i Γ_{k-i} + G_k (Γ_{-j} = Γ_j', G_k = 0
// for k > q) over k = 0..p, relative to max |Γ|.
inline double recursion_residual(const VarmaModel &m, const Moments &s) {
  const int r = m.r;
  const size_t rr = m.rr();
  double worst = 0.0, scale = 0.0;
  for (double x : s.S) scale = std::max(scale, std::fabs(x));
  for (int k = 0; k <= m.p; ++k) {
    std::vector<double> rhs(rr, 0.0);
    if (k <= m.q) std::copy(s.G.begin() + k * rr, s.G.begin() + (k + 1) * rr, rhs.begin());
    for (int i = 1; i <= m.p; ++i) {
      const int lag = k - i;
      const double *Gam = s.S.data() + std::abs(lag) * rr;
      mat_mul_add(r, m.A.data() + (i - 1) * rr, Gam, lag < 0, rhs.data());
    }
    for (size_t e = 0; e < rr; ++e)
      worst = std::max(worst, std::fabs(s.S[k * rr + e] - rhs[e]));
  }
  return worst / scale;
}

#endif
