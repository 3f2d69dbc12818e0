// Vector Yule-Walker solver: the autocovariances Gamma_0..Gamma_p of a
// stationary VARMA model from one dense linear system, and the inverse
// problem (the innovation covariance for a given Gamma_0).
//
// System (p >= 1). Variables: L, the lower triangle of Gamma_0 with halved
// diagonal (Gamma_0 = L + L'), in lower packed order, then Gamma_1..Gamma_{p-1}
// in vec order. Equations: the lower triangle of the transposed lag-0 relation
// with Gamma_p eliminated,
//   Gamma_0 - sum_{i<p} Gamma_i A_i' - sum_{i<=p} A_i Gamma_{p-i} A_p' = G_0' + G_p A_p',
// then for k = 1..p-1 all entries of
//   Gamma_k - sum_{i<=k} A_i Gamma_{k-i} - sum_{i>k} A_i Gamma_{i-k}' = G_k.
#include <cmath>
#include <cstring>

#include "VYW.h"
#include "buffer.h"
#include "errors.h"
#include "fortran.h"

using tessaro::Work;
using tessaro::fits_product;
using tessaro::kIntMax;

namespace {

const int kOne = 1;
const double kMinusOne = -1.0;

// Position of entry (i, j), i >= j, of an r x r matrix in lower packed order.
inline int packed(int i, int j, int r) { return j * r - j * (j - 1) / 2 + (i - j); }

inline const double *block(const double *X, int k, int rr) {
  return X + static_cast<size_t>(k) * rr;
}
inline double *block(double *X, int k, int rr) { return X + static_cast<size_t>(k) * rr; }

void zero(double *x, size_t n) {
  if (n > 0) std::memset(x, 0, n * sizeof(double));
}

// Factorization, solve and unpacking of VYWFactorizeSolve (p >= 1, sizes
// checked, C and G filled). The work arrays live here so that they are
// released before the caller checks dgetrs's INFO by assertion.
bool solve_system(const double *A, const double *G, int p, int q, int r, int N, double *S,
                  int *info) {
  const int rr = r * r, m = r * (r + 1) / 2;
  Work<double> M;
  Work<int> piv;
  if (!M.alloc(static_cast<size_t>(N) * N) || !piv.alloc(N)) return false;
  if (!VYWMatrixBuild(A, M, p, r)) return false;

  dgetrf_(&N, &N, M, &N, piv, info);
  if (*info != 0) {
    *info = 0;  // a singular system is a failure, not a broken invariant
    return false;
  }
  Work<double> b;
  if (!b.alloc(static_cast<size_t>(p + 1) * rr)) return false;
  VYWRhsBuild(A, G, q + 1, p, r, b);
  dgetrs_("NoT", &N, &kOne, M, &N, piv, b, &N, info, 1);
  if (*info != 0) return false;

  // Gamma_0 = L + L': mirror each packed column, then double the diagonal.
  for (int j = 0; j < r; ++j) {
    const int len = r - j, rest = r - j - 1;
    const double *x = b + packed(j, j, r);
    dcopy_(&len, x, &kOne, S + j + j * r, &kOne);
    dcopy_(&rest, x + 1, &kOne, S + j + (j + 1) * r, &r);
    S[j + j * r] *= 2.0;
  }
  for (int k = 1; k < p; ++k)
    dlacpy_("All", &rr, &kOne, b + m + static_cast<size_t>(k - 1) * rr, &rr, block(S, k, rr),
            &rr, 1);

  // Gamma_p from the recursion.
  double *Sp = block(S, p, rr);
  if (p <= q)
    dcopy_(&rr, block(G, p, rr), &kOne, Sp, &kOne);
  else
    zero(Sp, rr);
  const double one = 1.0;
  for (int i = 1; i <= p; ++i)
    dgemm_("N", "N", &r, &r, &r, &one, block(A, i - 1, rr), &r, block(S, p - i, rr), &r, &one, Sp,
           &r, 1, 1);
  return true;
}

}  // namespace

int VYWSystemOrder(int p, int r) {
  if (p < 0 || r <= 0 || !fits_product(r, r)) return -1;
  const int rr = r * r, m = r * (r + 1) / 2;
  if (p == 0) return fits_product(m, m) ? m : -1;
  if (p == kIntMax || !fits_product(rr, p + 1)) return -1;  // (p + 1) r^2
  if (!fits_product(rr, rr)) return -1;                     // r^4
  if (p >= 2 && !fits_product(rr * rr, p - 1)) return -1;   // r^4 (p - 1)
  const int N = p * rr - (rr - r) / 2;
  if (!fits_product(N, N)) return -1;
  return N;
}

void addMatrix(int rows, int cols, const double *X, int ldx, double *Y, int ldy) {
  if (rows < 1 || cols < 1) return;
  const double one = 1.0;
  if (rows == ldx && rows == ldy && fits_product(rows, cols)) {
    const int count = rows * cols;
    daxpy_(&count, &one, X, &kOne, Y, &kOne);
    return;
  }
  for (int j = 0; j < cols; ++j)
    daxpy_(&rows, &one, X + static_cast<size_t>(j) * ldx, &kOne, Y + static_cast<size_t>(j) * ldy,
           &kOne);
}

void KronSubtract(int r, const double *P, const double *Q, double *R) {
  const size_t ld = static_cast<size_t>(r) * r;
  for (int i = 0; i < r; ++i)
    for (int g = 0; g < r; ++g) {
      const double alpha = -P[i + static_cast<size_t>(g) * r];
      for (int j = 0; j < r; ++j)
        daxpy_(&r, &alpha, Q + static_cast<size_t>(j) * r, &kOne,
               R + (static_cast<size_t>(g) * r + j) * ld + static_cast<size_t>(i) * r, &kOne);
    }
}

bool VYWMatrixBuild(const double *A, double *M, int p, int r) {
  if (p == 0) return true;
  const int N = VYWSystemOrder(p, r);
  if (N < 0) return false;
  const int rr = r * r, m = r * (r + 1) / 2;
  const int pr = (p - 1) * rr;  // rows of W2, columns of W1
  const size_t n = static_cast<size_t>(N);

  // W1: lag-0 rows (all r^2 entries) x Gamma_1..Gamma_{p-1} columns;
  // W2: lag-1..p-1 rows x the r^2 entries of L; K0: lag-0 rows x L.
  Work<double> W1, W2, K0;
  if (p >= 2 && (!W1.alloc(static_cast<size_t>(rr) * pr) || !W2.alloc(static_cast<size_t>(pr) * rr)))
    return false;
  if (!K0.alloc(static_cast<size_t>(rr) * rr)) return false;

  zero(M, n * n);
  auto coef = [&](int i) { return block(A, i - 1, rr); };  // A_i, i = 1..p
  const double *Ap = coef(p);
  auto at = [&](size_t row, size_t col) { return M + col * n + row; };

  for (int k = 1; k < p; ++k) {
    const size_t base = m + static_cast<size_t>(k - 1) * rr;
    for (int i = 0; i < rr; ++i) *at(base + i, base + i) = 1.0;
    // Lag-0 coefficient of Gamma_k: X -> -X A_k' - A_{p-k} X A_p'.
    double *W1k = W1 + static_cast<size_t>(k - 1) * rr * rr;
    const double *Ak = coef(k);
    for (int v = 0; v < r; ++v)
      for (int u = 0; u < r; ++u)
        for (int t = 0; t < r; ++t)
          W1k[(t + u * r) + static_cast<size_t>(t + v * r) * rr] -= Ak[u + v * r];
    KronSubtract(r, Ap, coef(p - k), W1k);
  }

  // X -> X - A_p X A_p' on L.
  for (int i = 0; i < rr; ++i) K0[i + static_cast<size_t>(i) * rr] = 1.0;
  KronSubtract(r, Ap, Ap, K0);

  for (int u = 0; u < r; ++u) {
    for (int k = 1; k < p; ++k) {
      const size_t row_k = m + static_cast<size_t>(k - 1) * rr + static_cast<size_t>(u) * r;
      // -A_{k+j} Gamma_j': rows (t, u) of lag k, columns (u, v) of Gamma_j.
      for (int j = 1; j <= p - k; ++j) {
        const double *Akj = coef(k + j);
        const size_t col_j = m + static_cast<size_t>(j - 1) * rr + u;
        for (int v = 0; v < r; ++v)
          daxpy_(&r, &kMinusOne, Akj + v * r, &kOne, at(row_k, col_j + static_cast<size_t>(v) * r),
                 &kOne);
      }
      // -A_k (L + L') into W2: columns (v, u) for L, (u, v) for L'.
      const double *Ak = coef(k);
      double *W2row = W2 + static_cast<size_t>(k - 1) * rr + static_cast<size_t>(u) * r;
      for (int v = 0; v < r; ++v) {
        daxpy_(&r, &kMinusOne, Ak + v * r, &kOne, W2row + static_cast<size_t>(v + u * r) * pr,
               &kOne);
        daxpy_(&r, &kMinusOne, Ak + v * r, &kOne, W2row + static_cast<size_t>(u + v * r) * pr,
               &kOne);
      }
      // -A_s Gamma_{k+1-s}, s = 1..k: rows (t, u) of lag k + 1, columns (v, u).
      if (k < p - 1) {
        const size_t row_k1 = row_k + rr;
        for (int s = 1; s <= k; ++s) {
          const double *As = coef(s);
          const size_t col = m + static_cast<size_t>(k - s) * rr + static_cast<size_t>(u) * r;
          for (int v = 0; v < r; ++v)
            daxpy_(&r, &kMinusOne, As + v * r, &kOne, at(row_k1, col + v), &kOne);
        }
      }
    }
    // -A_p L' A_p': K0((i, u), (j, s)) -= A_p(i, s) A_p(u, j).
    for (int s = 0; s < r; ++s)
      dger_(&r, &r, &kMinusOne, Ap + s * r, &kOne, Ap + u, &r,
            K0 + u * r + static_cast<size_t>(s) * r * rr, &rr);
    // L' reaches the lower-triangle rows of lag 0 only on the diagonal.
    K0[(u + u * r) + static_cast<size_t>(u + u * r) * rr] += 1.0;
  }

  // Lower-triangle rows of lag 0 and lower-triangle columns of L.
  for (int z = 0; z < r; ++z) {
    const int rows = r - z;
    for (int j = 0; j < r; ++j) {
      const int cols = r - j;
      dlacpy_("All", &rows, &cols, K0 + (z + z * r) + static_cast<size_t>(j + j * r) * rr, &rr,
              at(packed(z, z, r), packed(j, j, r)), &N, 1);
    }
    if (p >= 2) dlacpy_("All", &rows, &pr, W1 + (z + z * r), &rr, at(packed(z, z, r), m), &N, 1);
  }
  if (p >= 2)
    for (int j = 0; j < r; ++j) {
      const int cols = r - j;
      dlacpy_("All", &pr, &cols, W2 + static_cast<size_t>(j + j * r) * pr, &pr,
              at(m, packed(j, j, r)), &N, 1);
    }
  return true;
}

void VYWRhsBuild(const double *A, const double *G, int q1, int p, int r, double *b) {
  const int rr = r * r, m = r * (r + 1) / 2;
  const size_t tail = p > 1 ? static_cast<size_t>(p - 1) * rr : 0;
  const size_t len = m + tail;
  zero(b, len > static_cast<size_t>(rr) ? len : rr);

  // b as an r x r matrix: G_0' (+ G_p A_p' when p <= q).
  for (int j = 0; j < r; ++j) dcopy_(&r, G + static_cast<size_t>(j) * r, &kOne, b + j, &r);
  if (0 < p && p < q1) {
    const double one = 1.0;
    dgemm_("N", "T", &r, &r, &r, &one, block(G, p, rr), &r, block(A, p - 1, rr), &r, &one, b, &r,
           1, 1);
  }
  // Pack its lower triangle in place: every target is at or before its source.
  for (int j = 1; j < r; ++j)
    for (int i = j; i < r; ++i) b[packed(i, j, r)] = b[i + j * r];

  zero(b + m, tail);
  const int last = (q1 < p ? q1 : p) - 1;
  for (int k = 1; k <= last; ++k)
    dcopy_(&rr, block(G, k, rr), &kOne, b + m + static_cast<size_t>(k - 1) * rr, &kOne);
}

extern "C" {

void FindC(const double *A, const double *B, const double *Sig, int p, int q, int r, double *C) {
  const int rr = r * r;
  const double one = 1.0, zero_ = 0.0;
  dcopy_(&rr, Sig, &kOne, C, &kOne);
  for (int j = 1; j <= q; ++j) {
    double *Cj = block(C, j, rr);
    dgemm_("N", "N", &r, &r, &r, &one, block(B, j - 1, rr), &r, Sig, &r, &zero_, Cj, &r, 1, 1);
    const int top = j < p ? j : p;
    for (int i = 1; i <= top; ++i)
      dgemm_("N", "N", &r, &r, &r, &one, block(A, i - 1, rr), &r, block(C, j - i, rr), &r, &one,
             Cj, &r, 1, 1);
  }
}

void FindG(const double *B, const double *C, int q, int r, double *G) {
  const int rr = r * r;
  const double one = 1.0;
  zero(G, static_cast<size_t>(q + 1) * rr);
  addMatrix(r, r, C, r, G, r);
  for (int k = 0; k <= q; ++k)
    for (int j = k > 1 ? k : 1; j <= q; ++j)
      dgemm_("N", "T", &r, &r, &r, &one, block(B, j - 1, rr), &r, block(C, j - k, rr), &r, &one,
             block(G, k, rr), &r, 1, 1);
}

bool VYWFactorizeSolve(const double *A, const double *B, const double *Sig, int p, int q, int r,
                       double *S, double *C, double *G) {
  TESSARO_ASSERT((A != 0 || p == 0) && Sig != 0 && S != 0, "VYW");
  TESSARO_ASSERT(p >= 0 && q >= 0 && r > 0, "VYW");
  TESSARO_ASSERT(B != 0 || q == 0, "VYW");
  TESSARO_ASSERT(C != 0 && G != 0, "VYW");

  // Sizes the 32-bit counts cannot hold are refused before anything is written.
  if (!fits_product(r, r)) return false;
  const int N = p > 0 ? VYWSystemOrder(p, r) : 0;
  if (N < 0) return false;

  FindC(A, B, Sig, p, q, r, C);
  FindG(B, C, q, r, G);
  if (p == 0) {
    const int rr = r * r;
    dcopy_(&rr, G, &kOne, S, &kOne);
    return true;
  }

  int info = 0;
  const bool solved = solve_system(A, G, p, q, r, N, S, &info);
  TESSARO_ASSERT(info == 0, "VYW");
  return solved;
}

bool VYWInverse(const double *Ahat, const double *Bhat, const double *Ghat, int p, int q, int r,
                double *Sighat) {
  // The caller has validated and scaled everything; the sizes are checked
  // again here so that no count can overflow.
  const int N = VYWSystemOrder(p, r);
  if (N < 0 || q < 0 || q == kIntMax || !fits_product(r * r, q + 1) || !fits_product(N, 4))
    return fail_error("problem size too large");
  const int rr = r * r, m = r * (r + 1) / 2;
  const size_t n = static_cast<size_t>(N);
  const size_t cg = static_cast<size_t>(q + 1) * rr;

  Work<double> K, h, w, U, C, G;
  Work<int> piv;
  Work<double> cwork;
  Work<int> iwork;
  if (!K.alloc(n * n) || !h.alloc(n) || !w.alloc(n > static_cast<size_t>(rr) ? n : rr) ||
      !U.alloc(rr) || !C.alloc(cg) || !G.alloc(cg) || !piv.alloc(n) || !cwork.alloc(4 * n) ||
      !iwork.alloc(n))
    return fail_error("allocation failed");

  // Variables: Sigma(i, j), i >= j, in lower packed order, then
  // Gamma_1..Gamma_{p-1}. The known Gamma_0 moves to the right-hand side.
  if (p >= 1) {
    if (!VYWMatrixBuild(Ahat, K, p, r)) return fail_error("allocation failed");
    for (int j = 0; j < r; ++j)
      for (int i = j; i < r; ++i)
        w[packed(i, j, r)] = (i == j ? 0.5 : 1.0) * Ghat[i + j * r];
    const double one = 1.0, zero_ = 0.0;
    dgemv_("N", &N, &m, &one, K, &N, w, &kOne, &zero_, h, &kOne, 1);
    const int count = (N - m) * N;
    dscal_(&count, &kMinusOne, K + static_cast<size_t>(m) * n, &kOne);
  } else {
    for (int j = 0; j < r; ++j)
      for (int i = j; i < r; ++i) h[packed(i, j, r)] = Ghat[i + j * r];
  }

  // The Sigma columns: right-hand sides of the unit covariances.
  for (int j = 0; j < r; ++j)
    for (int i = j; i < r; ++i) {
      U[i + j * r] = U[j + i * r] = 1.0;
      FindC(Ahat, Bhat, U, p, q, r, C);
      FindG(Bhat, C, q, r, G);
      VYWRhsBuild(Ahat, G, q + 1, p, r, w);
      dcopy_(&N, w, &kOne, K + static_cast<size_t>(packed(i, j, r)) * n, &kOne);
      U[i + j * r] = U[j + i * r] = 0.0;
    }

  double anorm = 0.0;
  for (int g = 0; g < N; ++g) {
    const double *col = K + static_cast<size_t>(g) * n;
    double sum = 0.0;
    for (int i = 0; i < N; ++i) {
      if (!std::isfinite(col[i])) return fail_error("nonfinite inverse covariance system");
      sum += std::fabs(col[i]);
    }
    anorm = std::fmax(sum, anorm);
    if (!std::isfinite(h[g])) return fail_error("nonfinite inverse covariance system");
  }
  if (!std::isfinite(anorm)) return fail_error("nonfinite inverse covariance system");

  int info = 0;
  dgetrf_(&N, &N, K, &N, piv, &info);
  if (info > 0) return fail_error("singular inverse covariance system");
  if (info < 0) return fail_error("internal error");
  double rcond = 0.0;
  dgecon_("1", &N, K, &N, &anorm, &rcond, cwork, iwork, &info, 1);
  if (info != 0) return fail_error("internal error");
  if (!std::isfinite(rcond) || rcond <= (100 * N) * dlamch_("E", 1))
    return fail_error("ill-conditioned inverse covariance system");
  dgetrs_("N", &N, &kOne, K, &N, piv, h, &N, &info, 1);
  if (info != 0) return fail_error("internal error");
  if (!tessaro::all_finite(h, N)) return fail_error("nonfinite inverse covariance system");

  for (int j = 0; j < r; ++j)
    for (int i = j; i < r; ++i) Sighat[i + j * r] = Sighat[j + i * r] = h[packed(i, j, r)];
  return true;
}

}  // extern "C"
