// Lyapunov route to the second moments of a VARMA model: the stationary
// covariance X = T X T' + Q of the state s_t = [x_t; ...; x_{t-p}; e_t; ...;
// e_{t-q}] holds Gamma_0..Gamma_p and C_0..C_q in its first block row.
#include "buffer.h"
#include "errors.h"
#include "fortran.h"
#include "tessaro.h"
#include "VarmaUtilities.h"

using tessaro::fits_product;
using tessaro::kIntMax;
using tessaro::Work;

namespace {

// State-space matrices, the solve and the read-out (sizes checked).
bool solve_state(const double *A, const double *B, const double *Sig, int p, int q, int r, int ns,
                 double *S, double *C, double *G) {
  const size_t ld = static_cast<size_t>(ns);
  const size_t rr = static_cast<size_t>(r) * r;
  // Offset of the r x r block (i, j) of an ns x ns matrix.
  auto at = [&](int i, int j) { return static_cast<size_t>(i) * r + static_cast<size_t>(j) * r * ld; };

  Work<double> T, Q, X;
  if (!T.alloc(ld * ld) || !Q.alloc(ld * ld) || !X.alloc(ld * ld)) return false;

  // T: [A_1 .. A_p 0 | B_1 .. B_q 0] in block row 0, then the shifts of the
  // series and of the innovations.
  for (int j = 1; j <= p; ++j)
    dlacpy_("All", &r, &r, A + (j - 1) * rr, &r, T + at(0, j - 1), &ns, 1);
  for (int j = 1; j <= q; ++j)
    dlacpy_("All", &r, &r, B + (j - 1) * rr, &r, T + at(0, p + j), &ns, 1);
  for (int j = 1; j <= p; ++j)
    for (int d = 0; d < r; ++d) T[at(j, j - 1) + d + d * ld] += 1.0;
  for (int i = 1; i <= q; ++i)
    for (int d = 0; d < r; ++d) T[at(p + 1 + i, p + i) + d + d * ld] += 1.0;

  // Q = R Sig R', R having the identity in blocks 0 (x_t) and p + 1 (e_t).
  const int blocks[4][2] = {{0, 0}, {0, p + 1}, {p + 1, 0}, {p + 1, p + 1}};
  for (const auto &b : blocks) dlacpy_("All", &r, &r, Sig, &r, Q + at(b[0], b[1]), &ns, 1);

  if (!sb03mdGateway(T, Q, ns, X)) return false;

  for (int j = 0; j <= p; ++j) dlacpy_("All", &r, &r, X + at(0, j), &ns, S + j * rr, &r, 1);
  for (int k = 0; k <= q; ++k) dlacpy_("All", &r, &r, X + at(0, p + 1 + k), &ns, C + k * rr, &r, 1);
  FindG(B, C, q, r, G);
  return true;
}

}  // namespace

extern "C" {

bool LyapunovFactorizeSolve(const double *A, const double *B, const double *Sig, int p, int q,
                            int r, double *S, double *C, double *G) {
  TESSARO_ASSERT((A != 0 || p == 0) && Sig != 0 && S != 0, "Lyapunov");
  TESSARO_ASSERT(B != 0 || q == 0, "Lyapunov");
  TESSARO_ASSERT(p >= 0 && q >= 0 && r > 0, "Lyapunov");
  TESSARO_ASSERT(C != 0 && G != 0, "Lyapunov");

  // n_s and n_s^2 are 32-bit counts: refuse what they cannot hold.
  const int ns = tessaro::LyapunovStateOrder(p, q, r);
  if (ns < 0) return false;
  return solve_state(A, B, Sig, p, q, r, ns, S, C, G);
}

}  // extern "C"

int tessaro::LyapunovStateOrder(int p, int q, int r) {
  const long long blocks = static_cast<long long>(p) + q + 2;
  if (r <= 0 || blocks > kIntMax || !fits_product(r, static_cast<int>(blocks))) return -1;
  const int ns = r * static_cast<int>(blocks);
  return fits_product(ns, ns) ? ns : -1;
}
