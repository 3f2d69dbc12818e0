// Ornstein-Uhlenbeck models: construction of the two record forms, the exact
// transition over a gap (Van Loan block exponential), lag covariances at real
// lags and the spectral radius of the transition.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "ou.h"
#include "tessaro.h"

using tessaro::Work;

namespace {

const double kLog2 = 0.6931471805599453;

// Blocks of the record: allocated as work arrays (so that test builds can make
// each of them fail) and handed over to the record, which frees them.
double *alloc_doubles(size_t count) {
  Work<double> w;
  return w.alloc(count) ? w.release() : nullptr;
}

const char *const kTauDrivingNotPsd =
    "OU covariance and persistence times are incompatible (driving PSD)";
const char *const kDriftDrivingNotPsd =
    "OU covariance and drift matrix are incompatible (driving PSD)";

// After psdFactor failed on the driving covariance: the model's message when
// the matrix is not positive semidefinite; null, keeping psdFactor's own
// message, otherwise (an allocation failure is not a property of the model).
const char *not_psd_or(const char *model_message) {
  const char *msg = tessaro_last_error();
  if (msg && std::strcmp(msg, "matrix is not positive semidefinite") != 0) return nullptr;
  return model_message;
}

tessaro_ou *alloc_record() {
  Work<tessaro_ou> w;
  return w.alloc(1) ? w.release() : nullptr;
}

void free_record(tessaro_ou *m) {
  if (!m) return;
  tessaro::free_block(m->tau);
  tessaro::free_block(m->mu);
  tessaro::free_block(m->sd);
  tessaro::free_block(m->corr);
  tessaro::free_block(m->factor);
  tessaro::free_block(m->drift);
  tessaro::free_block(m->drive);
  tessaro::free_block(m->cov);
  tessaro::free_block(m);
}

tessaro_ou *fail_record(tessaro_ou *m, const char *msg) {
  free_record(m);
  if (msg) fail_error(msg);
  return nullptr;
}

// rho * cosh(h) evaluated in logarithms, with the sign of rho (rho != 0).
double driving_correlation(double rho, double tau_i, double tau_j) {
  const double h = 0.5 * std::fabs(std::log(tau_i) - std::log(tau_j));
  const double v = std::exp(std::log(std::fabs(rho)) + h + std::log1p(std::exp(-2.0 * h)) - kLog2);
  return rho < 0 ? -v : v;
}

tessaro_ou *create_tau(const double *tau, const double *cov, const double *mu, int n) {
  if (cov == nullptr || n <= 0 || tau == nullptr || !tessaro::fits_product(n, n) ||
      n > 1073741823)
    return fail_record(nullptr, "invalid OU dimensions or missing input");
  const size_t nn = static_cast<size_t>(n) * n;

  tessaro_ou *m = alloc_record();
  if (!m) return fail_record(nullptr, "allocation failed");
  m->n = n;
  Work<double> D;
  if (!(m->tau = alloc_doubles(n)) || !(m->mu = alloc_doubles(n)) || !(m->sd = alloc_doubles(n)) ||
      !(m->cov = alloc_doubles(nn)) || !(m->corr = alloc_doubles(nn)) ||
      !(m->factor = alloc_doubles(nn)) || !D.alloc(nn))
    return fail_record(m, "allocation failed");

  for (int i = 0; i < n; ++i) {
    const double t = tau[i], s2 = cov[i + static_cast<size_t>(i) * n];
    if (!std::isfinite(t) || !(t > 0) || (mu && !std::isfinite(mu[i])) || !std::isfinite(s2) ||
        !(s2 >= 0))
      return fail_record(m, "OU tau must be positive and finite; mu/cov must be finite");
    m->tau[i] = t;
    m->tau_max = std::fmax(m->tau_max, t);
    m->mu[i] = mu ? mu[i] : 0.0;
    m->sd[i] = std::sqrt(s2);
  }

  const double *sd = m->sd;
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      const size_t ij = i + static_cast<size_t>(j) * n, ji = j + static_cast<size_t>(i) * n;
      const double x = cov[ij];
      if (!std::isfinite(x)) return fail_record(m, "OU covariance is not positive semidefinite");
      if (sd[i] == 0 || sd[j] == 0) {
        if (x != 0) return fail_record(m, "OU covariance is not positive semidefinite");
        m->cov[ij] = m->cov[ji] = x;
        m->corr[ij] = m->corr[ji] = 0.0;
        D[ij] = D[ji] = 0.0;
        continue;
      }
      m->cov[ij] = m->cov[ji] = x;
      const double rho = (x / sd[i]) / sd[j];
      m->corr[ij] = m->corr[ji] = rho;
      const double d = rho == 0 ? 0.0 : driving_correlation(rho, m->tau[i], m->tau[j]);
      D[ij] = D[ji] = d;
      if (!std::isfinite(rho) || !std::isfinite(d))
        return fail_record(m, "OU covariance and persistence times are incompatible");
    }

  if (!psdFactor(D, n, m->factor, nullptr))
    return fail_record(m, not_psd_or(kTauDrivingNotPsd));
  if (!psdFactor(m->corr, n, m->factor, nullptr)) return fail_record(m, nullptr);
  return m;
}

// Exactly diagonal with positive diagonal elements whose reciprocals are
// finite: such a drift is handled through its persistence times.
bool diagonal_drift(const double *A, int n) {
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      const double a = A[i + static_cast<size_t>(k) * n];
      if (i == k) {
        if (!(a > 0) || !std::isfinite(a) || !std::isfinite(1.0 / a)) return false;
      } else if (!(a == 0)) {
        return false;
      }
    }
  return true;
}

tessaro_ou *create_drift(const double *A, const double *cov, const double *mu, int n) {
  if (cov == nullptr || n <= 0 || A == nullptr || !tessaro::fits_product(n, n) ||
      n > 1073741823 || !tessaro::fits_product(2 * n, 2 * n) ||
      8 * static_cast<int64_t>(n) * n + 20 * static_cast<int64_t>(n) + 9 > tessaro::kIntMax)
    return fail_record(nullptr, "invalid OU dimensions or missing input");

  if (diagonal_drift(A, n)) {
    Work<double> tau;
    if (!tau.alloc(n)) return fail_record(nullptr, "allocation failed");
    for (int i = 0; i < n; ++i) tau[i] = 1.0 / A[i + static_cast<size_t>(i) * n];
    return create_tau(tau, cov, mu, n);
  }

  const size_t nn = static_cast<size_t>(n) * n;
  tessaro_ou *m = alloc_record();
  if (!m) return fail_record(nullptr, "allocation failed");
  m->n = n;
  // Sigma is assembled straight into the record's cov.
  Work<double> T;
  if (!(m->drift = alloc_doubles(nn)) || !(m->drive = alloc_doubles(nn)) ||
      !(m->factor = alloc_doubles(nn)) || !(m->mu = alloc_doubles(n)) ||
      !(m->cov = alloc_doubles(nn)) || !T.alloc(nn))
    return fail_record(m, "allocation failed");
  double *S = m->cov;

  for (size_t k = 0; k < nn; ++k) {
    if (!std::isfinite(A[k])) return fail_record(m, "OU drift matrix must be finite");
    m->drift[k] = A[k];
    m->drift_absmax = std::fmax(m->drift_absmax, std::fabs(A[k]));
  }

  for (int i = 0; i < n; ++i) {
    if (mu && !std::isfinite(mu[i])) return fail_record(m, "OU mu must be finite");
    m->mu[i] = mu ? mu[i] : 0.0;
    for (int j = i; j < n; ++j) {
      const double x = cov[j + static_cast<size_t>(i) * n];
      if (!std::isfinite(x) || (j == i && !(x >= 0)))
        return fail_record(m, "OU covariance must be finite and positive semidefinite");
      S[j + static_cast<size_t>(i) * n] = S[i + static_cast<size_t>(j) * n] = x;
    }
  }

  // Eigenvalues of the drift: all must have positive real parts.
  {
    Work<double> wr, wi, dwork;
    if (!wr.alloc(n) || !wi.alloc(n)) return fail_record(m, "allocation failed");
    const int nn32 = n * n, inc = 1, one_ld = 1;
    dcopy_(&nn32, m->drift, &inc, T, &inc);
    double dummy = 0.0, w = 0.0;
    int lwork = -1, info = 0;
    dgeev_("N", "N", &n, T, &n, wr, wi, &dummy, &one_ld, &dummy, &one_ld, &w, &lwork, &info, 1, 1);
    if (info != 0 || !std::isfinite(w) || w < 1.0 || w > 2147483647.0)
      return fail_record(m, "OU drift eigenvalue computation failed");
    lwork = static_cast<int>(std::ceil(w));
    if (!dwork.alloc(static_cast<size_t>(lwork))) return fail_record(m, "allocation failed");
    dgeev_("N", "N", &n, T, &n, wr, wi, &dummy, &one_ld, &dummy, &one_ld, dwork, &lwork, &info, 1,
           1);
    if (info != 0) return fail_record(m, "OU drift eigenvalue computation failed");
    double re_min = INFINITY;
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(wr[i]) || !std::isfinite(wi[i]) || !(wr[i] > 0))
        return fail_record(m, "OU drift matrix must have eigenvalues with positive real parts");
      re_min = std::fmin(re_min, wr[i]);
    }
    m->eig_re_min = re_min;
  }

  if (!psdFactor(S, n, m->factor, nullptr)) return fail_record(m, nullptr);

  // Driving covariance Q = A Sigma + Sigma A', normalised by its largest element.
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &n, &n, &n, &one, m->drift, &n, S, &n, &zero, T, &n, 1, 1);
  for (int k = 0; k < n; ++k)
    for (int i = k; i < n; ++i) {
      const size_t ik = i + static_cast<size_t>(k) * n, ki = k + static_cast<size_t>(i) * n;
      const double q = T[ik] + T[ki];
      if (!std::isfinite(q)) return fail_record(m, "OU driving covariance is not representable");
      m->drive[ik] = m->drive[ki] = q;
      m->drive_absmax = std::fmax(m->drive_absmax, std::fabs(q));
    }
  if (m->drive_absmax > 0)
    for (size_t k = 0; k < nn; ++k) m->drive[k] /= m->drive_absmax;

  if (!psdFactor(m->drive, n, T, nullptr))
    return fail_record(m, not_psd_or(kDriftDrivingNotPsd));

  return m;
}

}  // namespace

extern "C" {

tessaro_ou *tessaro_ou_create(const double *tau, const double *cov, const double *mu, int n) {
  clear_error();
  return tessaro::with_psd_assertion_held([&] { return create_tau(tau, cov, mu, n); });
}

tessaro_ou *tessaro_ou_create_drift(const double *drift, const double *cov, const double *mu,
                                    int n) {
  clear_error();
  return tessaro::with_psd_assertion_held([&] { return create_drift(drift, cov, mu, n); });
}

void tessaro_ou_free(tessaro_ou *model) { free_record(model); }

bool ouTransition(const tessaro_ou *model, double gap, double *Phi, double *V, double *work,
                  double *work2) {
  const int n = model->n, n2 = 2 * n, nn = n * n;
  const double *A = model->drift, *Qn = model->drive, *Sigma = model->cov;

  // Halve the step until h * max|A| <= 0.5 / n.
  int s = 0;
  double h = gap;
  while (h * model->drift_absmax > 0.5 / static_cast<double>(n)) {
    h *= 0.5;
    ++s;
  }

  // [[-h A, Qn / 2], [0, h A']]: its exponential holds exp(-h A) top left and
  // G top right with 2 G exp(-h A)' = V(h) / (h drive_absmax).
  const size_t ld = static_cast<size_t>(n2);
  for (size_t k = 0; k < ld * ld; ++k) work[k] = 0.0;
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      work[i + k * ld] = A[i + static_cast<size_t>(k) * n] * (-h);
      work[(n + i) + (n + k) * ld] = A[k + static_cast<size_t>(i) * n] * h;
      work[i + (n + k) * ld] = Qn[i + static_cast<size_t>(k) * n] * 0.5;
    }
  mb05odInfo info{0, 0, 0};
  if (!mb05odExponential(work, 1.0, n2, work, false, &info)) return false;
  if (info.iwarn == 1 || info.iwarn == 2)
    return fail_error("OU matrix exponential may be inaccurate");

  const double one = 1.0, zero = 0.0, two = 2.0, half = 0.5;
  dlacpy_("All", &n, &n, work, &n2, Phi, &n, 1);
  dgemm_("N", "T", &n, &n, &n, &two, work + ld * n, &n2, Phi, &n, &zero, V, &n, 1, 1);

  // V(2h) = V(h) + Phi(h) V(h) Phi(h)', in the form scaled by 1 / (h drive_absmax).
  const int inc = 1;
  for (int pass = 0; pass < s; ++pass) {
    dgemm_("N", "N", &n, &n, &n, &one, Phi, &n, V, &n, &zero, work2, &n, 1, 1);
    dgemm_("N", "T", &n, &n, &n, &half, work2, &n, Phi, &n, &half, V, &n, 1, 1);
    dgemm_("N", "N", &n, &n, &n, &one, Phi, &n, Phi, &n, &zero, work2, &n, 1, 1);
    dcopy_(&nn, work2, &inc, Phi, &inc);
  }

  // Back to the full scale gap * drive_absmax, through the exponents so that
  // no intermediate product overflows or underflows.
  int e1 = 0, e2 = 0;
  const double m1 = std::frexp(gap, &e1), m2 = std::frexp(model->drive_absmax, &e2);
  for (int k = 0; k < n; ++k)
    for (int i = k; i < n; ++i) {
      const size_t ik = i + static_cast<size_t>(k) * n, ki = k + static_cast<size_t>(i) * n;
      const double x = 0.5 * V[ik] + 0.5 * V[ki];
      int e3 = 0;
      const double m3 = std::frexp(x, &e3);
      const double y = std::ldexp(m3 * (m1 * m2), e1 + e2 + e3);
      if (!std::isfinite(y)) return fail_error("OU innovation covariance is not representable");
      V[ik] = V[ki] = y;
    }
  for (int k = 0; k < nn; ++k)
    if (!std::isfinite(Phi[k])) return fail_error("OU transition matrix is not representable");

  // Sigma = Phi Sigma Phi' + V holds exactly for the true values.
  dgemm_("N", "N", &n, &n, &n, &one, Phi, &n, Sigma, &n, &zero, work2, &n, 1, 1);
  dgemm_("N", "T", &n, &n, &n, &one, work2, &n, Phi, &n, &zero, work, &n, 1, 1);
  for (int k = 0; k < n; ++k)
    for (int i = k; i < n; ++i) {
      const size_t ik = i + static_cast<size_t>(k) * n;
      const double r = (work[ik] - Sigma[ik]) + V[ik];
      const double tol = ((1e-10 * n) * std::sqrt(Sigma[i + static_cast<size_t>(i) * n])) *
                         std::sqrt(Sigma[k + static_cast<size_t>(k) * n]);
      if (!std::isfinite(r) || std::fabs(r) > tol)
        return fail_error("OU transition failed stationarity accuracy check");
    }
  return true;
}

bool tessaro_ou_acvf(const tessaro_ou *model, const double *lags, int nlags, double *out) {
  clear_error();
  if (!model) return fail_error("invalid OU model");
  const int n = model->n, nn = n * n;
  if (!acvfLags(lags, nlags, nn, out)) return false;
  if (nlags == 0) return true;

  Work<double> Phi, V, work, work2;
  if (model->drift &&
      (!Phi.alloc(nn) || !V.alloc(nn) || !work.alloc(4 * static_cast<size_t>(nn)) ||
       !work2.alloc(nn)))
    return fail_error("allocation failed");

  const double one = 1.0, zero = 0.0;
  const int inc = 1;
  const double *Sigma = model->cov;
  for (int k = 0; k < nlags; ++k) {
    double *O = out + static_cast<size_t>(k) * nn;
    const double h = lags[k];
    if (h == 0) {
      dcopy_(&nn, Sigma, &inc, O, &inc);
    } else if (model->drift) {
      if (!ouTransition(model, std::fabs(h), Phi, V, work, work2)) return false;
      if (h > 0)
        dgemm_("N", "N", &n, &n, &n, &one, Phi, &n, Sigma, &n, &zero, O, &n, 1, 1);
      else
        dgemm_("N", "T", &n, &n, &n, &one, Sigma, &n, Phi, &n, &zero, O, &n, 1, 1);
    } else {
      const double ah = std::fabs(h);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const double tau = model->tau[h > 0 ? i : j];
          O[i + static_cast<size_t>(j) * n] =
              std::exp((-ah) / tau) * Sigma[i + static_cast<size_t>(j) * n];
        }
    }
    for (int i = 0; i < nn; ++i)
      if (!std::isfinite(O[i])) return fail_error("OU lag covariance is not representable");
  }
  return true;
}

double tessaro_ou_specrad(const tessaro_ou *model, double gap) {
  clear_error();
  if (!model || !std::isfinite(gap) || !(gap > 0)) {
    fail_error("OU spectral radius requires a valid model and a finite positive gap");
    return std::numeric_limits<double>::quiet_NaN();
  }
  return model->drift ? std::exp((-gap) * model->eig_re_min) : std::exp((-gap) / model->tau_max);
}

}  // extern "C"
