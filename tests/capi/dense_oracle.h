// Small dense reference computations in long double, written independently of
// the library: products, inverse, Cholesky factor and the matrix exponential by
// a Taylor series with scaling and squaring. Matrices are column-major n x n.
#ifndef TESSARO_CAPI_DENSE_ORACLE_H
#define TESSARO_CAPI_DENSE_ORACLE_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace oracle {

using Mat = std::vector<long double>;

inline Mat from(const std::vector<double> &x) { return Mat(x.begin(), x.end()); }
inline std::vector<double> to_double(const Mat &x) {
  return std::vector<double>(x.begin(), x.end());
}

inline Mat identity(int n) {
  Mat I(static_cast<size_t>(n) * n, 0.0L);
  for (int i = 0; i < n; ++i) I[i + i * n] = 1.0L;
  return I;
}

// X Y, or X Y' when transpose_y.
inline Mat mul(int n, const Mat &X, const Mat &Y, bool transpose_y = false) {
  Mat Z(static_cast<size_t>(n) * n, 0.0L);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      const long double y = transpose_y ? Y[j + k * n] : Y[k + j * n];
      for (int i = 0; i < n; ++i) Z[i + j * n] += X[i + k * n] * y;
    }
  return Z;
}

inline Mat transpose(int n, const Mat &X) {
  Mat T(X.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) T[j + i * n] = X[i + j * n];
  return T;
}

inline Mat scaled(const Mat &X, long double a) {
  Mat Y(X);
  for (auto &y : Y) y *= a;
  return Y;
}

inline Mat sub(const Mat &X, const Mat &Y) {
  Mat Z(X);
  for (size_t i = 0; i < Z.size(); ++i) Z[i] -= Y[i];
  return Z;
}

inline long double norm1(int n, const Mat &X) {
  long double best = 0.0L;
  for (int j = 0; j < n; ++j) {
    long double s = 0.0L;
    for (int i = 0; i < n; ++i) s += std::fabs(X[i + j * n]);
    best = std::max(best, s);
  }
  return best;
}

// Gauss-Jordan inverse with partial pivoting.
inline Mat inverse(int n, Mat X) {
  Mat Y = identity(n);
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(X[i + c * n]) > std::fabs(X[p + c * n])) p = i;
    for (int j = 0; j < n; ++j) {
      std::swap(X[c + j * n], X[p + j * n]);
      std::swap(Y[c + j * n], Y[p + j * n]);
    }
    const long double d = X[c + c * n];
    for (int j = 0; j < n; ++j) {
      X[c + j * n] /= d;
      Y[c + j * n] /= d;
    }
    for (int i = 0; i < n; ++i) {
      if (i == c) continue;
      const long double f = X[i + c * n];
      if (f == 0.0L) continue;
      for (int j = 0; j < n; ++j) {
        X[i + j * n] -= f * X[c + j * n];
        Y[i + j * n] -= f * Y[c + j * n];
      }
    }
  }
  return Y;
}

// exp(X): halve X until its 1-norm is at most 1/4, sum the Taylor series to
// convergence, and square back.
inline Mat expm(int n, const Mat &X) {
  int s = 0;
  long double nrm = norm1(n, X);
  while (nrm > 0.25L) {
    nrm *= 0.5L;
    ++s;
  }
  const Mat Y = scaled(X, std::ldexp(1.0L, -s));
  Mat E = identity(n), term = identity(n);
  for (int k = 1; k <= 40; ++k) {
    term = scaled(mul(n, term, Y), 1.0L / k);
    for (size_t i = 0; i < E.size(); ++i) E[i] += term[i];
  }
  for (int i = 0; i < s; ++i) E = mul(n, E, E);
  return E;
}

// exp(delta A) for a diagonalizable A = P diag(lambda) P^-1 (real eigenvalues).
inline Mat expm_eigen(int n, const Mat &P, const std::vector<long double> &lambda,
                      long double delta) {
  Mat PE(P);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) PE[i + j * n] *= std::exp(delta * lambda[j]);
  return mul(n, PE, inverse(n, P));
}

// Sigma with A Sigma + Sigma A' = Q, from the n^2 x n^2 linear system of its
// vectorised form.
inline Mat lyapunov(int n, const Mat &A, const Mat &Q) {
  const int N = n * n;
  Mat M(static_cast<size_t>(N) * N, 0.0L);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) {
        M[(i + j * n) + static_cast<size_t>(k + j * n) * N] += A[i + k * n];  // A Sigma
        M[(i + j * n) + static_cast<size_t>(i + k * n) * N] += A[j + k * n];  // Sigma A'
      }
  const Mat Minv = inverse(N, M);
  Mat S(static_cast<size_t>(N), 0.0L);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) S[r] += Minv[r + static_cast<size_t>(c) * N] * Q[c];
  return S;
}

// Lower Cholesky factor of a symmetric positive definite matrix.
inline Mat cholesky(int n, const Mat &S) {
  Mat L(S.size(), 0.0L);
  for (int j = 0; j < n; ++j) {
    long double d = S[j + j * n];
    for (int k = 0; k < j; ++k) d -= L[j + k * n] * L[j + k * n];
    L[j + j * n] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      long double v = S[i + j * n];
      for (int k = 0; k < j; ++k) v -= L[i + k * n] * L[j + k * n];
      L[i + j * n] = v / L[j + j * n];
    }
  }
  return L;
}

// max |x - y| / max |y| (max |y| taken as 1 when y is zero).
inline double rel_err(const std::vector<double> &x, const Mat &y) {
  long double d = 0.0L, s = 0.0L;
  for (size_t i = 0; i < x.size(); ++i) {
    d = std::max(d, std::fabs(static_cast<long double>(x[i]) - y[i]));
    s = std::max(s, std::fabs(y[i]));
  }
  return static_cast<double>(d / (s > 0.0L ? s : 1.0L));
}

}  // namespace oracle

#endif
