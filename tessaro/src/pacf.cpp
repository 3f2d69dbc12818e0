// Partial autocorrelation matrices from autocovariances by the multivariate
// Durbin-Levinson recursion of Whittle: the forward and backward Yule-Walker
// autoregressions are raised one order at a time, and the partial
// autocorrelation of lag k is the last coefficient Phi_kk of the order-k
// forward autoregression.
#include <cstdio>

#include "buffer.h"
#include "errors.h"
#include "fortran.h"

using tessaro::fits_product;
using tessaro::kIntMax;
using tessaro::Work;

namespace {

// X := Y M^-1 for r x r matrices, through the LU factors of M that `lu`
// and `piv` hold: M' X' = Y' solved with the transposed factors. `t` is r x r
// scratch space.
void right_divide(int r, const double *lu, const int *piv, const double *Y, double *X, double *t) {
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i) t[i * r + j] = Y[j * r + i];
  int info = 0;
  dgetrs_("T", &r, &r, lu, &r, piv, t, &r, &info, 1);
  for (int j = 0; j < r; ++j)
    for (int i = 0; i < r; ++i) X[j * r + i] = t[i * r + j];
}

// LU factors of M into lu; false when M is singular to working precision
// (an exact zero pivot, or a reciprocal condition number in the 1-norm below
// r times the unit roundoff).
bool factor(int r, const double *M, double *lu, int *piv, double *work, int *iwork) {
  const int rr = r * r;
  double anorm = 0.0;
  for (int j = 0; j < r; ++j) {
    double col = 0.0;
    for (int i = 0; i < r; ++i) col += M[j * r + i] < 0 ? -M[j * r + i] : M[j * r + i];
    if (col > anorm) anorm = col;
  }
  for (int e = 0; e < rr; ++e) lu[e] = M[e];
  int info = 0;
  dgetrf_(&r, &r, lu, &r, piv, &info);
  if (info != 0 || anorm == 0.0) return false;
  double rcond = 0.0;
  dgecon_("1", &r, lu, &r, &anorm, &rcond, work, iwork, &info, 1);
  return info == 0 && rcond > r * dlamch_("E", 1);
}

bool singular(int order) {
  char msg[96];
  std::snprintf(msg, sizeof msg, "prediction error covariance of order %d is singular", order);
  return fail_error(msg);
}

}  // namespace

extern "C" {

bool tessaro_pacf(const double *S, int r, int K, double *P, double *V) {
  clear_error();
  if (S == nullptr || P == nullptr || r <= 0 || K < 0) return fail_error("invalid argument");
  if (K == kIntMax || !fits_product(r, r) || !fits_product(r * r, K + 1))
    return fail_error("problem size too large");
  const int rr = r * r;
  if (!tessaro::all_finite(S, static_cast<long long>(rr) * (K + 1)))
    return fail_error("nonfinite covariance");

  // Phi_1..Phi_m (forward) and Q_1..Q_m (backward) coefficients of the current
  // order m, a copy of the forward ones for the update, the forward and
  // backward error covariances Vf and Vb, the mismatches D and Db, and the
  // factorisation space.
  Work<double> Phi, Q, Old, Vf, Vb, D, Db, lu, t, work;
  Work<int> piv, iwork;
  const size_t blocks = static_cast<size_t>(K) * rr;
  if (!Phi.alloc(blocks) || !Q.alloc(blocks) || !Old.alloc(blocks) || !Vf.alloc(rr) ||
      !Vb.alloc(rr) || !D.alloc(rr) || !Db.alloc(rr) || !lu.alloc(rr) || !t.alloc(rr) ||
      !work.alloc(4 * static_cast<size_t>(r)) || !piv.alloc(r) || !iwork.alloc(r))
    return fail_error("allocation failed");

  for (int e = 0; e < rr; ++e) Vf[e] = Vb[e] = S[e];
  if (V != nullptr)
    for (int e = 0; e < rr; ++e) V[e] = S[e];

  const double one = 1.0, minus = -1.0;
  for (int m = 0; m < K; ++m) {
    const double *G = S + static_cast<size_t>(m + 1) * rr;  // Gamma_{m+1}
    // D = Gamma_{m+1} - sum_i Phi_i Gamma_{m+1-i};
    // Db = Gamma_{m+1}' - sum_i Q_i Gamma_{m+1-i}'.
    for (int j = 0; j < r; ++j)
      for (int i = 0; i < r; ++i) {
        D[j * r + i] = G[j * r + i];
        Db[j * r + i] = G[i * r + j];
      }
    for (int i = 1; i <= m; ++i) {
      const double *Gi = S + static_cast<size_t>(m + 1 - i) * rr;
      dgemm_("N", "N", &r, &r, &r, &minus, Phi + (i - 1) * rr, &r, Gi, &r, &one, D, &r, 1, 1);
      dgemm_("N", "T", &r, &r, &r, &minus, Q + (i - 1) * rr, &r, Gi, &r, &one, Db, &r, 1, 1);
    }

    // Phi_{m+1,m+1} = D Vb^-1 and Q_{m+1,m+1} = Db Vf^-1.
    double *Pk = Phi + static_cast<size_t>(m) * rr;
    double *Qk = Q + static_cast<size_t>(m) * rr;
    if (!factor(r, Vb, lu, piv, work, iwork)) return singular(m);
    right_divide(r, lu, piv, D, Pk, t);
    if (!factor(r, Vf, lu, piv, work, iwork)) return singular(m);
    right_divide(r, lu, piv, Db, Qk, t);

    // Phi_i -= Phi_{m+1,m+1} Q_{m+1-i} and Q_i -= Q_{m+1,m+1} Phi_{m+1-i}
    // (i = 1..m), both from the coefficients of order m.
    for (size_t e = 0; e < static_cast<size_t>(m) * rr; ++e) Old[e] = Phi[e];
    for (int i = 1; i <= m; ++i)
      dgemm_("N", "N", &r, &r, &r, &minus, Pk, &r, Q + (m - i) * rr, &r, &one, Phi + (i - 1) * rr,
             &r, 1, 1);
    for (int i = 1; i <= m; ++i)
      dgemm_("N", "N", &r, &r, &r, &minus, Qk, &r, Old + (m - i) * rr, &r, &one, Q + (i - 1) * rr,
             &r, 1, 1);
    // Vf -= Phi_{m+1,m+1} Db and Vb -= Q_{m+1,m+1} D.
    dgemm_("N", "N", &r, &r, &r, &minus, Pk, &r, Db, &r, &one, Vf, &r, 1, 1);
    dgemm_("N", "N", &r, &r, &r, &minus, Qk, &r, D, &r, &one, Vb, &r, 1, 1);

    for (int e = 0; e < rr; ++e) P[static_cast<size_t>(m) * rr + e] = Pk[e];
    if (V != nullptr)
      for (int e = 0; e < rr; ++e) V[static_cast<size_t>(m + 1) * rr + e] = Vf[e];
  }
  return true;
}

}  // extern "C"
