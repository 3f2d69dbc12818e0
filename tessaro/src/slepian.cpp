// Slepian process: the model record, its construction from the marginal
// covariance, and the lag covariance at real lags.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "slepian.h"

using tessaro::kIntMax;
using tessaro::Work;

namespace {

tessaro_slepian *fail_null(const char *msg) {
  fail_error(msg);
  return nullptr;
}

tessaro_slepian *create_record(const double *B, const double *cov, const double *mu, int n) {
  if (cov == nullptr || n <= 0 || B == nullptr || kIntMax / n < n)
    return fail_null("invalid Slepian dimensions or missing input");
  const size_t nn = static_cast<size_t>(n) * n;

  // Every block is held by a work array until the record is complete, so
  // that a failure on the way releases all of them.
  Work<tessaro_slepian> rec;
  Work<double> Bm, mum, factor, covm, K, sd;
  if (!rec.alloc(1) || !Bm.alloc(nn) || !mum.alloc(n) || !factor.alloc(nn) || !covm.alloc(nn) ||
      !K.alloc(nn) || !sd.alloc(n))
    return fail_null("allocation failed");

  if (mu != nullptr) {
    if (!tessaro::all_finite(mu, n)) return fail_null("Slepian mu must be finite");
    std::memcpy(mum, mu, n * sizeof(double));
  }

  // Sig from S = Sig + B Sig B': the innovation covariance of the MA(1) series
  // at integer times.
  if (!tessaro_cov2sig(nullptr, B, cov, 0, 1, n, K)) return nullptr;

  // Factor Sig through its correlation matrix, so that the factorization sees
  // a well-scaled matrix; zero variances leave their rows as they are.
  for (int i = 0; i < n; ++i) sd[i] = std::sqrt(K[i + i * static_cast<size_t>(n)]);
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      double x = K[i + j * static_cast<size_t>(n)];
      if (sd[i] != 0.0 && sd[j] != 0.0) x = (x / sd[i]) / sd[j];
      K[i + j * static_cast<size_t>(n)] = x;
      K[j + i * static_cast<size_t>(n)] = x;
    }
  if (!psdFactor(K, n, factor, nullptr)) return nullptr;
  for (int k = 0; k < n; ++k) dscal_(&n, &sd[k], factor + k, &n);

  std::memcpy(Bm, B, nn * sizeof(double));
  dlacpy_("Low", &n, &n, cov, &n, covm, &n, 1);
  const int inc = 1;
  for (int j = 0; j + 1 < n; ++j) {
    const int len = n - 1 - j;
    dcopy_(&len, covm + j * static_cast<size_t>(n) + j + 1, &inc,
           covm + (j + 1) * static_cast<size_t>(n) + j, &n);
  }

  tessaro_slepian *m = rec.release();
  m->n = n;
  m->B = Bm.release();
  m->mu = mum.release();
  m->factor = factor.release();
  m->cov = covm.release();
  return m;
}

}  // namespace

extern "C" {

tessaro_slepian *tessaro_slepian_create(const double *B, const double *cov, const double *mu,
                                        int n) {
  clear_error();
  return tessaro::with_psd_assertion_held([&] { return create_record(B, cov, mu, n); });
}

void tessaro_slepian_free(tessaro_slepian *model) {
  if (model == nullptr) return;
  tessaro::free_block(model->B);
  tessaro::free_block(model->mu);
  tessaro::free_block(model->factor);
  tessaro::free_block(model->cov);
  tessaro::free_block(model);
}

bool tessaro_slepian_acvf(const tessaro_slepian *model, const double *lags, int nlags,
                          double *out) {
  clear_error();
  if (model == nullptr || model->B == nullptr || model->factor == nullptr || model->cov == nullptr)
    return fail_error("invalid Slepian model");
  const int n = model->n;
  if (n < 0 || (n > 0 && kIntMax / n < n)) return fail_error("problem size too large");
  const int nn = n * n;
  if (!acvfLags(lags, nlags, nn, out)) return false;
  if (nlags == 0 || n == 0) return true;

  const double *S = model->cov;
  Work<double> W, G1;
  bool interpolated = false;
  for (int k = 0; k < nlags; ++k)
    if (lags[k] != 0.0 && std::fabs(lags[k]) < 2.0) interpolated = true;
  if (interpolated) {
    if (!W.alloc(nn) || !G1.alloc(nn)) return fail_error("allocation failed");
    // G1 = B Sig = B L L', the covariance at lag 1.
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &n, &n, &n, &one, model->B, &n, model->factor, &n, &zero, W, &n, 1, 1);
    dgemm_("N", "T", &n, &n, &n, &one, W, &n, model->factor, &n, &zero, G1, &n, 1, 1);
  }

  for (int k = 0; k < nlags; ++k) {
    const double h = lags[k];
    double *O = out + static_cast<size_t>(k) * nn;
    if (h == 0.0) {
      std::memcpy(O, S, nn * sizeof(double));
      continue;
    }
    const double ah = std::fabs(h);
    if (ah >= 2.0) {
      for (int i = 0; i < nn; ++i) O[i] = 0.0;
      continue;
    }
    // (1 - h) S + h G1 up to lag 1, (2 - h) G1 from lag 1 to 2.
    const double a = std::fmax(1.0 - ah, 0.0);
    const double b = std::fmin(2.0 - ah, ah);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double g = h > 0.0 ? G1[i + j * n] : G1[j + i * n];
        const double x = g * b + S[i + j * n] * a;
        if (!std::isfinite(x)) return fail_error("Slepian lag covariance is not representable");
        O[i + j * n] = x;
      }
  }
  return true;
}

}  // extern "C"
