// Spectral density matrices of a stationary VARMA model at given frequencies:
//   f(w) = (1 / 2 pi) H(z) Sig H(z)^*,  H(z) = A(z)^-1 B(z),  z = e^{-i w},
// A(z) = I - A_1 z - ... - A_p z^p and B(z) = I + B_1 z + ... + B_q z^q.
// Each frequency costs a few r x r complex products and one complex LU solve,
// written out here on split real and imaginary parts: at the small r of most
// models a library call per frequency would cost more than the arithmetic.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"

using tessaro::fits_product;
using tessaro::Work;

namespace {

constexpr double kInvTwoPi = 0.15915494309189533577;  // 1 / (2 pi)

// 1 / (a + ib) by Smith's method, which neither overflows nor underflows
// where the result is representable.
inline void complex_inverse(double a, double b, double *re, double *im) {
  if (std::fabs(a) >= std::fabs(b)) {
    const double t = b / a, d = a + b * t;
    *re = 1.0 / d;
    *im = -t / d;
  } else {
    const double t = a / b, d = b + a * t;
    *re = t / d;
    *im = -1.0 / d;
  }
}

#if defined(__GNUC__)
// Two doubles processed together (SSE2 on x86-64, NEON on arm64).
typedef double Pair __attribute__((vector_size(16)));
inline Pair load_pair(const double *x) {
  Pair v;
  std::memcpy(&v, x, sizeof v);
  return v;
}
inline void store_pair(double *x, Pair v) { std::memcpy(x, &v, sizeof v); }
#endif

// y[i] -= x[i] * u for i in [lo, hi), complex values held as split real and
// imaginary parts: the update of every step below.
inline void complex_axpy(double *__restrict yr, double *__restrict yi, const double *__restrict xr,
                         const double *__restrict xi, double ur, double ui, int lo, int hi) {
  int i = lo;
#if defined(__GNUC__)
  const Pair vr = {ur, ur}, vi = {ui, ui};
  for (; i + 2 <= hi; i += 2) {
    const Pair a = load_pair(xr + i), b = load_pair(xi + i);
    store_pair(yr + i, load_pair(yr + i) - (a * vr - b * vi));
    store_pair(yi + i, load_pair(yi + i) - (a * vi + b * vr));
  }
#endif
  for (; i < hi; ++i) {
    yr[i] -= xr[i] * ur - xi[i] * ui;
    yi[i] -= xr[i] * ui + xi[i] * ur;
  }
}

// The work of one call, in one block: the augmented system [A(z) | B(z)]
// (r x 2r, real and imaginary parts), Y = H Sig and the result (r x r, both
// parts), Sig / (2 pi), the inverse pivots and cos/sin(k w) for k = 1..m.
struct Layout {
  double *Mr, *Mi, *Yr, *Yi, *Fr, *Fi, *S, *inv, *cs;
};

Layout carve(double *w, size_t rr, int r) {
  Layout l;
  l.Mr = w;
  l.Mi = l.Mr + 2 * rr;
  l.Yr = l.Mi + 2 * rr;
  l.Yi = l.Yr + rr;
  l.Fr = l.Yi + rr;
  l.Fi = l.Fr + rr;
  l.S = l.Fi + rr;
  l.inv = l.S + rr;
  l.cs = l.inv + 2 * static_cast<size_t>(r);
  return l;
}

// Spectral density at one angular frequency into out (r x r complex values,
// real and imaginary part of each in turn). False when A(z) is singular to
// working precision.
bool density_at(double w, const double *A, const double *B, int p, int q, int r, const Layout &l,
                double *out) {
  const size_t rr = static_cast<size_t>(r) * r;
  const int m = p > q ? p : q;
  for (int k = 1; k <= m; ++k) {
    l.cs[2 * (k - 1)] = std::cos(k * w);
    l.cs[2 * (k - 1) + 1] = std::sin(k * w);
  }
  // Columns 0..r-1: A(z) = I - sum A_k (cos kw - i sin kw);
  // columns r..2r-1: B(z) = I + sum B_k (cos kw - i sin kw).
  double *Mr = l.Mr, *Mi = l.Mi;
  double *Hr = Mr + rr, *Hi = Mi + rr;
  for (size_t e = 0; e < 2 * rr; ++e) Mr[e] = Mi[e] = 0.0;
  for (int i = 0; i < r; ++i)
    Mr[static_cast<size_t>(i) * r + i] = Hr[static_cast<size_t>(i) * r + i] = 1.0;
  for (int k = 1; k <= p; ++k) {
    const double c = l.cs[2 * (k - 1)], s = l.cs[2 * (k - 1) + 1];
    const double *Ak = A + (k - 1) * rr;
    for (size_t e = 0; e < rr; ++e) {
      Mr[e] -= c * Ak[e];
      Mi[e] += s * Ak[e];
    }
  }
  for (int k = 1; k <= q; ++k) {
    const double c = l.cs[2 * (k - 1)], s = l.cs[2 * (k - 1) + 1];
    const double *Bk = B + (k - 1) * rr;
    for (size_t e = 0; e < rr; ++e) {
      Hr[e] += c * Bk[e];
      Hi[e] -= s * Bk[e];
    }
  }

  if (p > 0) {
    // Gaussian elimination with partial pivoting (largest |re| + |im|, as
    // LAPACK's complex LU) on the r x 2r system; the right half becomes
    // L^-1 P B(z), then back substitution gives H = A(z)^-1 B(z) there.
    const int cols = 2 * r;
    for (int k = 0; k < r; ++k) {
      int piv = k;
      double best = -1.0;
      for (int i = k; i < r; ++i) {
        const size_t at = static_cast<size_t>(k) * r + i;
        const double v = std::fabs(Mr[at]) + std::fabs(Mi[at]);
        if (v > best) {
          best = v;
          piv = i;
        }
      }
      if (!(best > 0.0) || !std::isfinite(best)) return false;
      if (piv != k)
        for (int j = 0; j < cols; ++j) {
          const size_t a = static_cast<size_t>(j) * r + k, b = static_cast<size_t>(j) * r + piv;
          double t = Mr[a];
          Mr[a] = Mr[b];
          Mr[b] = t;
          t = Mi[a];
          Mi[a] = Mi[b];
          Mi[b] = t;
        }
      const size_t kk = static_cast<size_t>(k) * r + k;
      double ir, ii;
      complex_inverse(Mr[kk], Mi[kk], &ir, &ii);
      l.inv[2 * k] = ir;
      l.inv[2 * k + 1] = ii;
      // multipliers l_i = M(i, k) / M(k, k), kept in column k
      double *cr = Mr + static_cast<size_t>(k) * r, *ci = Mi + static_cast<size_t>(k) * r;
      for (int i = k + 1; i < r; ++i) {
        const double xr = cr[i], xi = ci[i];
        cr[i] = xr * ir - xi * ii;
        ci[i] = xr * ii + xi * ir;
      }
      for (int j = k + 1; j < cols; ++j) {
        double *jr = Mr + static_cast<size_t>(j) * r, *ji = Mi + static_cast<size_t>(j) * r;
        if (jr[k] != 0.0 || ji[k] != 0.0) complex_axpy(jr, ji, cr, ci, jr[k], ji[k], k + 1, r);
      }
    }
    // U H = (right half), column by column
    for (int c = 0; c < r; ++c) {
      double *hr = Hr + static_cast<size_t>(c) * r, *hi = Hi + static_cast<size_t>(c) * r;
      for (int k = r - 1; k >= 0; --k) {
        const double xr = hr[k], xi = hi[k], ir = l.inv[2 * k], ii = l.inv[2 * k + 1];
        const double vr = xr * ir - xi * ii, vi = xr * ii + xi * ir;
        hr[k] = vr;
        hi[k] = vi;
        if (vr != 0.0 || vi != 0.0)
          complex_axpy(hr, hi, Mr + static_cast<size_t>(k) * r, Mi + static_cast<size_t>(k) * r, vr,
                       vi, 0, k);
      }
    }
  }

  // Y = H Sig / (2 pi)
  for (size_t e = 0; e < rr; ++e) l.Yr[e] = l.Yi[e] = l.Fr[e] = l.Fi[e] = 0.0;
  for (int j = 0; j < r; ++j)
    for (int k = 0; k < r; ++k) {
      const double s = l.S[static_cast<size_t>(j) * r + k];
      if (s != 0.0)
        complex_axpy(l.Yr + static_cast<size_t>(j) * r, l.Yi + static_cast<size_t>(j) * r,
                     Hr + static_cast<size_t>(k) * r, Hi + static_cast<size_t>(k) * r, -s, 0.0, 0,
                     r);
    }

  // f = Y H^*: column j of its lower triangle adds Y(j:r, k) conj(H(j, k)).
  for (int k = 0; k < r; ++k) {
    const double *yr = l.Yr + static_cast<size_t>(k) * r, *yi = l.Yi + static_cast<size_t>(k) * r;
    const double *hr = Hr + static_cast<size_t>(k) * r, *hi = Hi + static_cast<size_t>(k) * r;
    for (int j = 0; j < r; ++j)
      complex_axpy(l.Fr + static_cast<size_t>(j) * r, l.Fi + static_cast<size_t>(j) * r, yr, yi,
                   -hr[j], hi[j], j, r);
  }
  // out: the lower triangle and its conjugate mirror, the diagonal real
  for (int j = 0; j < r; ++j) {
    const double *fr = l.Fr + static_cast<size_t>(j) * r, *fi = l.Fi + static_cast<size_t>(j) * r;
    double *o = out + 2 * static_cast<size_t>(j) * r;
    o[2 * j] = fr[j];
    o[2 * j + 1] = 0.0;
    for (int i = j + 1; i < r; ++i) {
      o[2 * i] = fr[i];
      o[2 * i + 1] = fi[i];
      double *mirror = out + 2 * (static_cast<size_t>(i) * r + j);
      mirror[0] = fr[i];
      mirror[1] = -fi[i];
    }
  }
  return true;
}

}  // namespace

extern "C" {

bool tessaro_spectrum(const double *A, const double *B, const double *Sig, int p, int q, int r,
                      const double *freq, int nfreq, double *F) {
  clear_error();
  if ((p > 0 && A == nullptr) || (q > 0 && B == nullptr) || Sig == nullptr || p < 0 || q < 0 ||
      r <= 0 || nfreq < 0 || (nfreq > 0 && (freq == nullptr || F == nullptr)))
    return fail_error("invalid argument");
  if (!fits_product(r, r)) return fail_error("problem size too large");
  const size_t rr = static_cast<size_t>(r) * r;
  // 2 r^2 nfreq output values, and the work block below, well inside 64 bits
  if (static_cast<uint64_t>(rr) * static_cast<uint64_t>(nfreq) >= (uint64_t{1} << 60))
    return fail_error("problem size too large");

  for (int f = 0; f < nfreq; ++f)
    if (!std::isfinite(freq[f])) return fail_error("frequencies must be finite");
  if (!tessaro::all_finite(B, static_cast<long long>(q) * static_cast<long long>(rr)))
    return fail_error("nonfinite coefficient");
  for (int j = 0; j < r; ++j)
    for (int i = j; i < r; ++i)
      if (!std::isfinite(Sig[static_cast<size_t>(j) * r + i]))
        return fail_error("Sig must be finite");

  const double rho = tessaro_specrad(A, r, p);
  if (std::isnan(rho)) return false;
  if (!tessaro::stationary_radius(rho)) return fail_error("nonstationary model");
  if (nfreq == 0) return true;

  const int m = p > q ? p : q;
  Work<double> work;
  if (!work.alloc(9 * rr + 2 * static_cast<size_t>(r) + 2 * static_cast<size_t>(m)))
    return fail_error("allocation failed");
  const Layout l = carve(work, rr, r);
  // Sig / (2 pi) from its lower triangle
  for (int j = 0; j < r; ++j)
    for (int i = j; i < r; ++i)
      l.S[static_cast<size_t>(j) * r + i] = l.S[static_cast<size_t>(i) * r + j] =
          Sig[static_cast<size_t>(j) * r + i] * kInvTwoPi;

  for (int f = 0; f < nfreq; ++f) {
    double *out = F + 2 * rr * static_cast<size_t>(f);
    if (!density_at(freq[f], A, B, p, q, r, l, out) || !tessaro::all_finite(out, 2 * rr))
      return fail_error("spectral density is not representable");
  }
  return true;
}

}  // extern "C"
