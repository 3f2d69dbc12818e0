// Ornstein-Uhlenbeck models: construction of the two record forms, the exact
// transition over a gap (Van Loan block exponential), lag covariances at real
// lags and the spectral radius of the transition.
#include <cfloat>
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

namespace {

// The transition from the exponential of the block matrix [[-h A, Qn / 2],
// [0, h A']] over a halved step h, doubled back to the gap.
bool van_loan_transition(const tessaro_ou *model, double gap, double *Phi, double *V, double *work,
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

// Largest 1-norm condition number of the eigenvector matrix S for which
// transitions come from the decomposition: their rounding errors grow with
// it (the block exponential's do not). Up to this bound, over random drifts
// of dimension 2 to 40, they stayed within 2e-12 of the exact transition
// relative to its largest element, mostly well below the block
// exponential's own errors.
const double kMaxCondition = 300;

// Gaps served by the decomposition, relative to 1 / max |A(i, j)|: far
// shorter ones would make the innovation covariance subnormal on the way,
// far longer ones leave nothing but the stationary covariance.
const double kShortest = 1e-200, kLongest = 1e100;

// Complex numbers as pairs, multiplied without the library's special cases.
struct Cx {
  double re, im;
};
inline Cx mul(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Cx conj(Cx a) { return {a.re, -a.im}; }
inline Cx div(Cx a, Cx b) {
  const double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
// 1 - (1 + u)(1 + v) = -(u + v + u v)
inline Cx one_minus_product(Cx u, Cx v) {
  const Cx uv = mul(u, v);
  return {-(u.re + v.re + uv.re), -(u.im + v.im + uv.im)};
}

// Rows i0..n-1 of column c = A b of an n x n column-major A, b(l) at
// b[l * inc], four rows at a time in registers.
inline void mul_column(int n, const double *A, const double *b, size_t inc, int i0, double *c) {
  int i = i0;
  for (; i + 4 <= n; i += 4) {
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
    for (int l = 0; l < n; ++l) {
      const double *Al = A + i + static_cast<size_t>(l) * n;
      const double bl = b[l * inc];
      c0 += Al[0] * bl;
      c1 += Al[1] * bl;
      c2 += Al[2] * bl;
      c3 += Al[3] * bl;
    }
    c[i] = c0;
    c[i + 1] = c1;
    c[i + 2] = c2;
    c[i + 3] = c3;
  }
  for (; i < n; ++i) {
    double ci = 0.0;
    for (int l = 0; l < n; ++l) ci += A[i + static_cast<size_t>(l) * n] * b[l * inc];
    c[i] = ci;
  }
}

// C = A B for n x n column-major matrices (C apart from A and B).
void mul_nn(int n, const double *A, const double *B, double *C) {
  for (int j = 0; j < n; ++j)
    mul_column(n, A, B + static_cast<size_t>(j) * n, 1, 0, C + static_cast<size_t>(j) * n);
}

// The lower triangle (diagonal included) of C = A B', the same way.
void mul_nt_lower(int n, const double *A, const double *B, double *C) {
  for (int k = 0; k < n; ++k)
    mul_column(n, A, B + k, static_cast<size_t>(n), k, C + static_cast<size_t>(k) * n);
}


}  // namespace

bool tessaro::OuEigen::init(const tessaro_ou *model) {
  model_ = model;
  usable_ = false;
  const int n = model->n;
  n_ = n;
  const size_t nn = static_cast<size_t>(n) * n;
  Work<double> T, wr, wi, LU;
  Work<int> piv;
  if (!S_.alloc(nn) || !Sinv_.alloc(nn) || !T.alloc(nn) || !wr.alloc(n) || !wi.alloc(n) ||
      !LU.alloc(nn) || !piv.alloc(n) || !start_.alloc(n) ||
      !lambda_.alloc(2 * static_cast<size_t>(n)) || !eu_.alloc(4 * static_cast<size_t>(n)) ||
      !sd_.alloc(n))
    return fail_error("allocation failed");
  for (int i = 0; i < n; ++i) sd_[i] = std::sqrt(model->cov[i + static_cast<size_t>(i) * n]);

  // Eigenvalues and right eigenvectors: a pair a +- ib comes as columns
  // (p, q) of S with A (p + iq) = (a + ib)(p + iq).
  const int nn32 = n * n, inc = 1, one_ld = 1;
  dcopy_(&nn32, model->drift, &inc, T, &inc);
  double dummy = 0.0, w = 0.0;
  int lwork = -1, info = 0;
  dgeev_("N", "V", &n, T, &n, wr, wi, &dummy, &one_ld, S_, &n, &w, &lwork, &info, 1, 1);
  if (info != 0 || !(w >= 1.0) || w > 2147483647.0) return true;
  lwork = static_cast<int>(std::ceil(w));
  {
    Work<double> dwork;
    if (!dwork.alloc(static_cast<size_t>(lwork))) return fail_error("allocation failed");
    dgeev_("N", "V", &n, T, &n, wr, wi, &dummy, &one_ld, S_, &n, dwork, &lwork, &info, 1, 1);
  }
  if (info != 0) return true;
  blocks_ = 0;
  for (int j = 0; j < n; ++j) {
    if (!std::isfinite(wr[j]) || !std::isfinite(wi[j]) || !(wr[j] > 0)) return true;
    start_[blocks_] = j;
    lambda_[2 * blocks_] = wr[j];
    lambda_[2 * blocks_ + 1] = wi[j];
    ++blocks_;
    if (wi[j] != 0.0) {
      if (j + 1 >= n || !(wi[j] > 0)) return true;
      ++j;
    }
  }
  for (size_t k = 0; k < nn; ++k)
    if (!std::isfinite(S_[k])) return true;

  // S^-1 from the LU factors, and the condition number of S.
  dcopy_(&nn32, S_, &inc, LU, &inc);
  dgetrf_(&n, &n, LU, &n, piv, &info);
  if (info != 0) return true;
  double norm1 = 0.0;
  for (int j = 0; j < n; ++j) {
    double c = 0.0;
    for (int i = 0; i < n; ++i) c += std::fabs(S_[i + static_cast<size_t>(j) * n]);
    norm1 = std::fmax(norm1, c);
  }
  double rcond = 0.0;
  {
    Work<double> cwork;
    Work<int> iwork;
    if (!cwork.alloc(4 * static_cast<size_t>(n)) || !iwork.alloc(n))
      return fail_error("allocation failed");
    dgecon_("1", &n, LU, &n, &norm1, &rcond, cwork, iwork, &info, 1);
  }
  if (info != 0 || !(rcond * kMaxCondition >= 1.0)) return true;
  for (size_t k = 0; k < nn; ++k) Sinv_[k] = 0.0;
  for (int i = 0; i < n; ++i) Sinv_[i + static_cast<size_t>(i) * n] = 1.0;
  dgetrs_("N", &n, &n, LU, &n, piv, Sinv_, &n, &info, 1);
  if (info != 0) return true;
  for (size_t k = 0; k < nn; ++k)
    if (!std::isfinite(Sinv_[k])) return true;

  // C = S^-1 Qn S^-T, the driving covariance in the coordinates of S
  // (exactly symmetric), and for each pair of blocks (I >= J) the factors of
  // the closed forms: alpha = c / (lambda_I + conj(lambda_J)) and
  // beta = p / (lambda_I + lambda_J), where with w = z1 - i z2 for the two
  // coordinates of a block c = E[w_I conj(w_J)] and p = E[w_I w_J] per unit
  // time (z2 = 0 for a real block).
  const double one = 1.0, zero = 0.0;
  dgemm_("N", "N", &n, &n, &n, &one, Sinv_, &n, model->drive, &n, &zero, T, &n, 1, 1);
  dgemm_("N", "T", &n, &n, &n, &one, T, &n, Sinv_, &n, &zero, LU, &n, 1, 1);
  double *C = LU;
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) {
      const size_t ij = i + static_cast<size_t>(j) * n, ji = j + static_cast<size_t>(i) * n;
      C[ij] = C[ji] = 0.5 * C[ij] + 0.5 * C[ji];
    }
  const int nb = blocks_;
  if (!coef_.alloc(4 * static_cast<size_t>(nb) * nb)) return fail_error("allocation failed");
  for (int J = 0; J < nb; ++J)
    for (int I = J; I < nb; ++I) {
      const int xi = start_[I], xj = start_[J];
      const bool pi = lambda_[2 * I + 1] != 0.0, pj = lambda_[2 * J + 1] != 0.0;
      auto c_at = [&](int r, int k) { return C[r + static_cast<size_t>(k) * n]; };
      const double c11 = c_at(xi, xj), c22 = pi && pj ? c_at(xi + 1, xj + 1) : 0.0,
                   c12 = pj ? c_at(xi, xj + 1) : 0.0, c21 = pi ? c_at(xi + 1, xj) : 0.0;
      const Cx c{c11 + c22, c12 - c21}, p{c11 - c22, -(c12 + c21)};
      const Cx li{lambda_[2 * I], lambda_[2 * I + 1]}, lj{lambda_[2 * J], lambda_[2 * J + 1]};
      const Cx alpha = div(c, {li.re + lj.re, li.im - lj.im});
      const Cx beta = div(p, {li.re + lj.re, li.im + lj.im});
      double *f = coef_ + 4 * (static_cast<size_t>(I) + static_cast<size_t>(J) * nb);
      f[0] = alpha.re;
      f[1] = alpha.im;
      f[2] = beta.re;
      f[3] = beta.im;
      if (!std::isfinite(f[0]) || !std::isfinite(f[1]) || !std::isfinite(f[2]) ||
          !std::isfinite(f[3]))
        return true;
    }
  usable_ = true;
  return true;
}

bool tessaro::OuEigen::transition(double gap, double *Phi, double *V, double *work) const {
  const tessaro_ou *model = model_;
  const double reach = gap * model->drift_absmax;
  if (!usable_ || !(reach >= kShortest) || !(reach <= kLongest)) return false;
  const int n = n_, nb = blocks_;
  const size_t nn = static_cast<size_t>(n) * n;
  double *G = work, *W = work + nn, *T = work + 2 * nn;
  const double *S = S_, *Sinv = Sinv_;

  // Per block: e = exp(-lambda gap) = rho (cos t - i sin t) with t = b gap,
  // and u = e - 1, accurate for short gaps (4 doubles a block).
  double *eu = eu_;
  for (int I = 0; I < nb; ++I) {
    const double a = lambda_[2 * I], b = lambda_[2 * I + 1];
    double *x = eu + 4 * I;
    const double rho = std::exp(-a * gap), m1 = std::expm1(-a * gap);
    if (b == 0.0) {
      x[0] = rho;
      x[1] = 0.0;
      x[2] = m1;
      x[3] = 0.0;
    } else {
      const double t = b * gap, c = std::cos(t), si = std::sin(t), h = std::sin(0.5 * t);
      x[0] = rho * c;
      x[1] = -(rho * si);
      x[2] = m1 * c - 2.0 * (h * h);
      x[3] = -(rho * si);
    }
  }

  // Phi = S (E S^-1), E = exp(-D gap): a real block scales a row of S^-1, a
  // pair's block rho [[c, -s], [s, c]] mixes two rows.
  for (int I = 0; I < nb; ++I) {
    const int x = start_[I];
    const double *e = eu + 4 * I;
    if (lambda_[2 * I + 1] == 0.0) {
      for (int j = 0; j < n; ++j)
        T[x + static_cast<size_t>(j) * n] = e[0] * Sinv[x + static_cast<size_t>(j) * n];
    } else {
      // e[0] = rho c, e[1] = -rho s
      for (int j = 0; j < n; ++j) {
        const double r1 = Sinv[x + static_cast<size_t>(j) * n],
                     r2 = Sinv[x + 1 + static_cast<size_t>(j) * n];
        T[x + static_cast<size_t>(j) * n] = e[0] * r1 + e[1] * r2;
        T[x + 1 + static_cast<size_t>(j) * n] = e[0] * r2 - e[1] * r1;
      }
    }
  }
  mul_nn(n, S, T, Phi);
  // G, the innovation covariance in the coordinates of S (lower triangle):
  // K = E[w_I conj(w_J)] = alpha (1 - e_I conj(e_J)) and P = E[w_I w_J] =
  // beta (1 - e_I e_J), from which E[z1 z1'] = Re(K + P) / 2,
  // E[z2 z2'] = Re(K - P) / 2, E[z1 z2'] = Im(K - P) / 2 and
  // E[z2 z1'] = -Im(K + P) / 2.
  for (int J = 0; J < nb; ++J)
    for (int I = J; I < nb; ++I) {
      const double *f = coef_ + 4 * (static_cast<size_t>(I) + static_cast<size_t>(J) * nb);
      const Cx ui{eu[4 * I + 2], eu[4 * I + 3]}, uj{eu[4 * J + 2], eu[4 * J + 3]};
      const int xi = start_[I], xj = start_[J];
      const bool pi = lambda_[2 * I + 1] != 0.0, pj = lambda_[2 * J + 1] != 0.0;
      auto g = [&](int r, int k) -> double & { return G[r + static_cast<size_t>(k) * n]; };
      if (!pi && !pj) {
        g(xi, xj) = f[0] * -(ui.re + uj.re + ui.re * uj.re);
        continue;
      }
      const Cx K = mul({f[0], f[1]}, one_minus_product(ui, conj(uj)));
      const Cx P = mul({f[2], f[3]}, one_minus_product(ui, uj));
      g(xi, xj) = 0.5 * (K.re + P.re);
      if (pj && (I != J)) g(xi, xj + 1) = 0.5 * (K.im - P.im);
      if (pi) g(xi + 1, xj) = -0.5 * (K.im + P.im);
      if (pi && pj) g(xi + 1, xj + 1) = 0.5 * (K.re - P.re);
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) G[i + static_cast<size_t>(j) * n] = G[j + static_cast<size_t>(i) * n];

  // V = S G S' (times drive_absmax below), lower triangle; W = S G first.
  mul_nn(n, S, G, W);
  mul_nt_lower(n, W, S, V);
  // Back to the scale of the driving covariance: x drive_absmax, through the
  // exponents where the product is not a normal double (as the block
  // exponential's rescaling does).
  int e2 = 0;
  const double m2 = std::frexp(model->drive_absmax, &e2);
  for (int k = 0; k < n; ++k)
    for (int i = k; i < n; ++i) {
      const double x = V[i + static_cast<size_t>(k) * n];
      double y = x * model->drive_absmax;
      if (!(std::fabs(y) >= DBL_MIN && std::fabs(y) <= DBL_MAX)) {
        int e3 = 0;
        const double m3 = std::frexp(x, &e3);
        y = std::ldexp(m3 * m2, e2 + e3);
      }
      if (!std::isfinite(y)) return false;
      V[i + static_cast<size_t>(k) * n] = V[k + static_cast<size_t>(i) * n] = y;
    }

  return true;
}

bool tessaro::OuEigen::stationary(const double *Phi, const double *V, double *work) const {
  const int n = n_;
  const size_t nn = static_cast<size_t>(n) * n;
  const double *Sigma = model_->cov, *sd = sd_;
  double *PS = work, *P = work + nn;
  mul_nn(n, Phi, Sigma, PS);
  mul_nt_lower(n, PS, Phi, P);
  const double scale = 1e-10 * n;
  for (int k = 0; k < n; ++k)
    for (int i = k; i < n; ++i) {
      const size_t ik = i + static_cast<size_t>(k) * n;
      const double r = (P[ik] - Sigma[ik]) + V[ik];
      const double tol = (scale * sd[i]) * sd[k];
      if (!std::isfinite(r) || std::fabs(r) > tol) return false;
    }
  return true;
}

namespace {

bool transition_with(const tessaro::OuEigen &e, const tessaro_ou *model, double gap, double *Phi,
                     double *V, double *work, double *work2) {
  // work holds 4 n^2 doubles, work2 n^2: 3 n^2 for the transition, then 2 n^2
  // for the check.
  if (e.transition(gap, Phi, V, work) && e.stationary(Phi, V, work)) return true;
  return van_loan_transition(model, gap, Phi, V, work, work2);
}

}  // namespace

bool tessaro::ou_transition(const OuEigen *e, const tessaro_ou *model, double gap, double *Phi,
                            double *V, double *work, double *work2) {
  if (e) return transition_with(*e, model, gap, Phi, V, work, work2);
  OuEigen own;
  if (!own.init(model)) return false;
  return transition_with(own, model, gap, Phi, V, work, work2);
}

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
  return tessaro::ou_transition(nullptr, model, gap, Phi, V, work, work2);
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
