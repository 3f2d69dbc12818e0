// VARMA utilities: the positive-semidefinite factorization and the choice
// between the two second-moment solvers.
#include <cmath>

#include "VarmaUtilities.h"
#include "buffer.h"
#include "errors.h"
#include "fortran.h"

using tessaro::Work;

namespace {

enum class Outcome { kSuccess, kFailure, kResidualAllocFailed };

// psdFactor's work. All work arrays live here, so that they are released
// before the caller raises the allocation assertion of the residual array.
Outcome factor(const double *S, int n, double *L, unsigned char *flag) {
  const int ld = n > 0 ? n : 1;
  const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
  const int inc = 1;

  Work<double> W;
  Work<int> piv;
  Work<double> work, T;
  if (!W.alloc(nn) || !piv.alloc(n) || !work.alloc(2 * static_cast<size_t>(n)) || !T.alloc(nn)) {
    fail_error("allocation failed");
    return Outcome::kFailure;
  }

  // Ordinary Cholesky factorization first: it succeeds for every positive
  // definite S and is much cheaper than the semidefinite path.
  int info = 0;
  dlacpy_("All", &n, &n, S, &ld, W, &ld, 1);
  dpotrf_("Low", &n, W, &ld, &info, 1);
  if (info < 0) {
    fail_error("internal error");
    return Outcome::kFailure;
  }
  const double zero = 0.0;
  if (info == 0) {
    dlaset_("All", &n, &n, &zero, &zero, L, &ld, 1);
    dlacpy_("Low", &n, &n, W, &ld, L, &ld, 1);
    if (flag) *flag = 1;
    return Outcome::kSuccess;
  }

  // Semidefinite path: pivoted Cholesky with LAPACK's default tolerance.
  dlacpy_("All", &n, &n, S, &ld, W, &ld, 1);
  int rank = 0;
  const double tol_default = -1.0;
  dpstrf_("Low", &n, W, &ld, piv, &rank, &tol_default, work, &info, 1);
  for (int i = 0; i < n; ++i) piv[i] -= 1;
  if (info < 0) {
    fail_error("internal error");
    return Outcome::kFailure;
  }

  // L = P * F: row i of the trapezoidal factor goes to row piv(i).
  dlaset_("All", &n, &n, &zero, &zero, L, &ld, 1);
  for (int j = 0; j < rank; ++j)
    for (int i = j; i < n; ++i)
      L[static_cast<size_t>(j) * n + piv[i]] = W[static_cast<size_t>(j) * n + i];

  // T = L * L', both triangles.
  dlaset_("All", &n, &n, &zero, &zero, T, &ld, 1);
  if (rank >= 1) {
    const double one = 1.0;
    dsyrk_("Low", "NoT", &n, &rank, &one, L, &ld, &zero, T, &ld, 1, 1);
  }
  for (int j = 0; j + 1 < n; ++j) {
    const int len = n - 1 - j;
    dcopy_(&len, T + static_cast<size_t>(j) * n + j + 1, &inc,
           T + static_cast<size_t>(j + 1) * n + j, &ld);
  }

  // Accept the factor only when it reproduces S to a relative residual of
  // (100 n) eps over all n^2 entries.
  const double tol = (100 * n) * dlamch_("E", 1);
  Work<double> D;
  if (!D.alloc(nn)) return Outcome::kResidualAllocFailed;
  const int count = n * n;
  const double minus_one = -1.0;
  dcopy_(&count, S, &inc, D, &inc);
  daxpy_(&count, &minus_one, T, &inc, D, &inc);
  const double a = std::fabs(S[idamax_(&count, S, &inc) - 1]);
  const double b = std::fabs(T[idamax_(&count, T, &inc) - 1]);
  const double c = std::fabs(D[idamax_(&count, D, &inc) - 1]);
  // A NaN or infinity anywhere in the residual (a non-finite S or factor)
  // is never accepted, whatever idamax picks out.
  const bool finite = tessaro::all_finite(D, static_cast<long long>(nn));
  D.reset();
  const double ratio = c / std::fmax(std::fmax(b, a), 1.0);
  if (!finite || !(ratio <= tol)) {
    fail_error("matrix is not positive semidefinite");
    return Outcome::kFailure;
  }
  return Outcome::kSuccess;
}

// Smallest dimension r from which FindS takes the Lyapunov route, by
// min(p, 7) (rows, p = 1..7) and min(q, 7) (columns, q = 0..7); 0: never.
// Each entry is where the state-space solve becomes cheaper than the dense
// Yule-Walker system.
const int kLyapunovThreshold[7][8] = {
    {16, 26, 0, 0, 0, 0, 0, 0},        // p = 1
    {10, 13, 18, 21, 24, 24, 26, 28},  // p = 2
    {9, 13, 15, 17, 19, 21, 22, 23},   // p = 3
    {11, 13, 14, 15, 16, 18, 18, 19},  // p = 4
    {11, 13, 14, 15, 15, 16, 17, 18},  // p = 5
    {11, 13, 13, 14, 14, 15, 15, 16},  // p = 6
    {12, 13, 13, 13, 14, 14, 14, 15},  // p >= 7
};

}  // namespace

namespace {
// Open PsdAssertionScopes of this thread, and whether one of them holds an
// "ALLOC(c, n)" assertion still to be raised.
thread_local int psd_scope_depth = 0;
thread_local bool psd_assertion_pending = false;
}  // namespace

tessaro::PsdAssertionScope::PsdAssertionScope() {
  if (psd_scope_depth++ == 0) psd_assertion_pending = false;
}

tessaro::PsdAssertionScope::~PsdAssertionScope() { --psd_scope_depth; }

void tessaro::raise_pending_psd_assertion() {
  if (psd_scope_depth == 0 && psd_assertion_pending) {
    psd_assertion_pending = false;
    tessaro::psd_alloc_assertion();
  }
}

extern "C" {

bool psdFactor(const double *S, int n, double *L, unsigned char *flag) {
  if (flag) *flag = 0;
  // Callers guarantee these; refuse rather than overflow or read nothing.
  if (n < 0 || (n > 0 && (S == nullptr || L == nullptr))) return fail_error("invalid argument");
  if (n > 0 && !tessaro::fits_product(n, n)) return fail_error("problem size too large");
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(S[static_cast<size_t>(i) * n + i]))
      return fail_error("matrix is not positive semidefinite");

  const Outcome outcome = factor(S, n, L, flag);
  if (outcome == Outcome::kResidualAllocFailed) {
    if (psd_scope_depth == 0) tessaro::psd_alloc_assertion();
    psd_assertion_pending = true;
    return fail_error("allocation failed");
  }
  return outcome == Outcome::kSuccess;
}

bool FindS(const double *A, const double *B, const double *Sig, int p, int q, int r, double *S,
           double *C, double *G) {
  if (tessaro::FindSUsesLyapunov(p, q, r))
    return LyapunovFactorizeSolve(A, B, Sig, p, q, r, S, C, G);
  return VYWFactorizeSolve(A, B, Sig, p, q, r, S, C, G);
}

}  // extern "C"

bool tessaro::FindSUsesLyapunov(int p, int q, int r) {
  if (p < 1 || q < 0) return false;
  const int t = kLyapunovThreshold[(p < 7 ? p : 7) - 1][q < 7 ? q : 7];
  return t > 0 && r >= t;
}

// ---- start-up distribution of a simulated VARMA series ----------------------
// The stacked matrices of the joint law of the first h values and shocks. A
// stacked vector holds time i in rows i r .. i r + r - 1; an rh x rh matrix is
// h x h blocks of r x r.

namespace {
// Open FindPsiAssertionScopes of this thread, and whether FindPsi left its
// allocation assertion for the function that opened one.
thread_local int psi_scope_depth = 0;
thread_local bool psi_assertion_pending = false;

// The allocation check of FindPsi's reversed AR coefficients failed.
[[noreturn]] void find_psi_alloc_assertion() {
  assertion_failed("ALLOC(Aflp, p*rr)", "TessaroUtil", __LINE__);
}
}  // namespace

tessaro::FindPsiAssertionScope::FindPsiAssertionScope() {
  if (psi_scope_depth++ == 0) psi_assertion_pending = false;
}

tessaro::FindPsiAssertionScope::~FindPsiAssertionScope() { --psi_scope_depth; }

bool tessaro::find_psi_assertion_pending() { return psi_assertion_pending; }

void tessaro::raise_pending_find_psi_assertion() {
  if (psi_scope_depth == 0 && psi_assertion_pending) {
    psi_assertion_pending = false;
    find_psi_alloc_assertion();
  }
}

extern "C" {

bool SBuild(const char *uplo, const double *S, const double *A, const double *G, int p, int q,
            int r, int h, double *SX) {
  if (h == 0) return true;
  const int L = p + 1 > h ? p + 1 : h;
  const int ldT = L * r;
  const size_t rr = static_cast<size_t>(r) * r;
  Work<double> T;
  if (!T.alloc(static_cast<size_t>(ldT) * r)) return false;

  for (int k = 0; k <= p; ++k) dlacpy_("All", &r, &r, S + k * rr, &r, T + k * r, &ldT, 1);
  const double one = 1.0;
  for (int k = p + 1; k < L; ++k) {
    double *Tk = T + k * r;
    if (k <= q) dlacpy_("All", &r, &r, G + k * rr, &r, Tk, &ldT, 1);
    for (int i = 1; i <= p; ++i)
      dgemm_("N", "N", &r, &r, &r, &one, A + (i - 1) * rr, &r, T + (k - i) * r, &ldT, &one, Tk,
             &ldT, 1, 1);
  }

  const bool all = uplo != nullptr && uplo[0] == 'A';
  const int rh = r * h;
  for (int j = 0; j < h; ++j) {
    const int rows = r * (h - j);
    dlacpy_(all ? "All" : "Low", &rows, &r, T, &ldT, SX + static_cast<size_t>(j) * r * rh + j * r,
            &rh, 1);
  }
  if (all) {
    // Block (j, j + 1 + k) = Gamma_{k+1}': row j r + a gets column a of lags 1.. .
    const int inc = 1;
    for (int j = 0; j + 1 < h; ++j)
      for (int a = 0; a < r; ++a) {
        const int len = r * (h - j) - r;
        dcopy_(&len, T + static_cast<size_t>(a) * ldT + r, &inc,
               SX + static_cast<size_t>(j + 1) * r * rh + j * r + a, &rh);
      }
  }
  return true;
}

void CCBuild(const double *A, const double *C, int p, int q, int r, int h, double *CC) {
  const int rh = r * h;
  const size_t rr = static_cast<size_t>(r) * r;
  const size_t total = static_cast<size_t>(rh) * rh;
  for (size_t i = 0; i < total; ++i) CC[i] = 0.0;
  if (q >= 0 && h > 0) {
    const int kmax = q < h - 1 ? q : h - 1;
    for (int k = 0; k <= kmax; ++k) dlacpy_("All", &r, &r, C + k * rr, &r, CC + k * r, &rh, 1);
  }
  const double one = 1.0;
  for (int k = q + 1; k < h; ++k) {
    const int jmax = k < p ? k : p;
    for (int j = 1; j <= jmax; ++j)
      dgemm_("N", "N", &r, &r, &r, &one, A + (j - 1) * rr, &r, CC + (k - j) * r, &rh, &one,
             CC + k * r, &rh, 1, 1);
  }
  for (int j = 1; j < h; ++j) {
    const int rows = r * (h - j);
    dlacpy_("All", &rows, &r, CC, &rh, CC + static_cast<size_t>(j) * r * rh + j * r, &rh, 1);
  }
}

void FindPsi(const double *A, const double *B, double *Psi, int p, int q, int r) {
  const int h = p > q ? p : q;
  if (h == 0) return;
  const int rr = r * r;
  const int rh = r * h;
  {
    Work<double> Aflp;
    if (p > 0) {
      if (!Aflp.alloc(static_cast<size_t>(p) * rr)) {
        // Inside a scope the caller releases its own arrays and raises later.
        if (psi_scope_depth == 0) find_psi_alloc_assertion();
        psi_assertion_pending = true;
        return;
      }
      for (int k = 0; k < p; ++k)
        dlacpy_("All", &r, &r, A + static_cast<size_t>(p - 1 - k) * rr, &r, Aflp + k * rr, &r, 1);
    }

    const double zero = 0.0, one = 1.0;
    dlaset_("All", &rh, &rh, &zero, &zero, Psi, &rh, 1);
    dlaset_("All", &r, &r, &zero, &one, Psi, &rh, 1);
    for (int i = 1; i < h; ++i) {
      const int m = i < p ? i : p;
      double *Pi = Psi + i * r;
      if (m >= 1) {
        const int k = r * m;
        dgemm_("NoT", "NoT", &r, &r, &k, &one, Aflp + static_cast<size_t>(p - m) * rr, &r,
               Psi + (i - m) * r, &rh, &one, Pi, &rh, 1, 1);
      }
      if (i <= q) {
        const double *Bi = B + static_cast<size_t>(i - 1) * rr;
        for (int c = 0; c < r; ++c)
          for (int a = 0; a < r; ++a) Pi[static_cast<size_t>(c) * rh + a] += Bi[c * r + a];
      }
    }
    for (int j = 1; j < h; ++j) {
      const int rows = r * (h - j);
      dlacpy_("All", &rows, &r, Psi, &rh, Psi + static_cast<size_t>(j) * r * rh + j * r, &rh, 1);
    }
  }
}

bool FindPsiHat(const double *Psi, double *PsiHat, const double *Sig, int r, int h) {
  Work<double> L, work;
  const size_t rr = static_cast<size_t>(r) * r;
  if (!L.alloc(rr) || !work.alloc(rr * h)) return fail_error("allocation failed");
  unsigned char triangular = 0;
  if (!psdFactor(Sig, r, L, &triangular)) return false;
  const int rh = r * h;
  dlacpy_("Low", &rh, &rh, Psi, &rh, PsiHat, &rh, 1);
  const double zero = 0.0, one = 1.0;
  for (int i = 0; i < h; ++i) {
    const int d = r * (h - i);
    double *Pi = PsiHat + static_cast<size_t>(i) * r * rh + i * r;
    if (triangular) {
      dtrmm_("Right", "Low", "NoT", "NonUnit", &d, &r, &one, L, &r, Pi, &rh, 1, 1, 1, 1);
    } else {
      dlacpy_("All", &d, &r, Pi, &rh, work, &d, 1);
      dgemm_("NoT", "NoT", &d, &r, &r, &one, work, &d, L, &r, &zero, Pi, &rh, 1, 1);
    }
  }
  return true;
}

}  // extern "C"
