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

// Releases a partly built record unless it is handed out.
class RecordGuard {
 public:
  explicit RecordGuard(tessaro_slepian *m) : m_(m) {}
  RecordGuard(const RecordGuard &) = delete;
  RecordGuard &operator=(const RecordGuard &) = delete;
  ~RecordGuard() { tessaro_slepian_free(m_); }
  tessaro_slepian *get() const { return m_; }
  tessaro_slepian *release() {
    tessaro_slepian *m = m_;
    m_ = nullptr;
    return m;
  }

 private:
  tessaro_slepian *m_;
};

double *alloc_doubles(size_t n) { return static_cast<double *>(std::calloc(n, sizeof(double))); }

tessaro_slepian *fail_null(const char *msg) {
  fail_error(msg);
  return nullptr;
}

tessaro_slepian *create_record(const double *B, const double *cov, const double *mu, int n) {
  if (cov == nullptr || n <= 0 || B == nullptr || kIntMax / n < n)
    return fail_null("invalid Slepian dimensions or missing input");
  const size_t nn = static_cast<size_t>(n) * n;

  RecordGuard guard(static_cast<tessaro_slepian *>(std::calloc(1, sizeof(tessaro_slepian))));
  tessaro_slepian *m = guard.get();
  if (m == nullptr) return fail_null("allocation failed");
  m->B = alloc_doubles(nn);
  m->mu = alloc_doubles(n);
  m->factor = alloc_doubles(nn);
  m->cov = alloc_doubles(nn);
  Work<double> K, sd;
  if (!m->B || !m->mu || !m->factor || !m->cov || !K.alloc(nn) || !sd.alloc(n))
    return fail_null("allocation failed");
  m->n = n;

  if (mu != nullptr) {
    if (!tessaro::all_finite(mu, n)) return fail_null("Slepian mu must be finite");
    std::memcpy(m->mu, mu, n * sizeof(double));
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
  if (!psdFactor(K, n, m->factor, nullptr)) return nullptr;
  for (int k = 0; k < n; ++k) dscal_(&n, &sd[k], m->factor + k, &n);

  std::memcpy(m->B, B, nn * sizeof(double));
  dlacpy_("Low", &n, &n, cov, &n, m->cov, &n, 1);
  const int inc = 1;
  for (int j = 0; j + 1 < n; ++j) {
    const int len = n - 1 - j;
    dcopy_(&len, m->cov + j * static_cast<size_t>(n) + j + 1, &inc,
           m->cov + (j + 1) * static_cast<size_t>(n) + j, &n);
  }
  return guard.release();
}

}  // namespace

extern "C" {

tessaro_slepian *tessaro_slepian_create(const double *B, const double *cov, const double *mu,
                                        int n) {
  clear_error();
  tessaro_slepian *m;
  {
    tessaro::PsdAssertionScope scope;
    m = create_record(B, cov, mu, n);
  }
  tessaro::raise_pending_psd_assertion();
  return m;
}

void tessaro_slepian_free(tessaro_slepian *model) {
  if (model == nullptr) return;
  std::free(model->B);
  std::free(model->mu);
  std::free(model->factor);
  std::free(model->cov);
  std::free(model);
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
