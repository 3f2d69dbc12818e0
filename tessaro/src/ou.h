// Ornstein-Uhlenbeck model records and the exact transition over a gap, shared
// by the OU lag covariances and the OU simulation.
#ifndef TESSARO_OU_H
#define TESSARO_OU_H

#include "buffer.h"
#include "tessaro.h"

// Two forms: the tau form (diagonal drift diag(1 / tau), closed formulas) and
// the drift form (full drift, block matrix exponential); drift == nullptr means
// the tau form. Arrays a form does not use are null, unused scalars 0. All
// matrices are n x n column-major.
struct tessaro_ou {
  int n;
  double *tau;          // tau form: persistence times
  double *mu;           // mean (zeros when none was given)
  double *sd;           // tau form: sqrt of the diagonal of cov
  double *corr;         // tau form: stationary correlation matrix
  double *factor;       // psdFactor factor of corr (tau form) or of cov (drift form)
  double *drift;        // drift form: the drift matrix A
  double *drive;        // drift form: Q = A cov + cov A' divided by drive_absmax
  double *cov;          // stationary covariance, symmetric
  double drift_absmax;  // drift form: max |A(i, j)|
  double drive_absmax;  // drift form: max |Q(i, j)|
  double tau_max;       // tau form: largest tau
  double eig_re_min;    // drift form: smallest real part of an eigenvalue of A
};

extern "C" {
// Drift form only: Phi = exp(-A gap) and V = the covariance of the innovation
// over gap (gap finite, > 0). work holds (2n)^2 doubles, work2 n^2; both are
// scratch. Records its failures; does not clear the last-error buffer.
bool ouTransition(const tessaro_ou *model, double gap, double *Phi, double *V, double *work,
                  double *work2);
}

namespace tessaro {

// Transitions of a drift-form model over any gap from one real
// block-diagonalisation of its drift, A = S D S^-1 (D holds 1 x 1 blocks for
// the real eigenvalues and 2 x 2 blocks [[a, b], [-b, a]] for the pairs
// a +- ib): Phi = S exp(-D gap) S^-1 and V = S G S' with G the covariance of
// the innovation in the coordinates of S, in closed form. It is used where S
// is well conditioned; elsewhere, and for any gap whose result fails the
// stationarity accuracy check, the transition is the block exponential's.
class OuEigen {
 public:
  // Decomposes the drift of a drift-form model. False only when a work array
  // cannot be allocated ("allocation failed" recorded); a drift that is not
  // decomposed accurately leaves the object unusable instead.
  bool init(const tessaro_ou *model);
  bool usable() const { return usable_; }
  // Phi and V (both n x n, V symmetric) over gap; work holds 3 n^2 doubles.
  // False, recording nothing, when the gap lies outside the range served here
  // or a value is not finite.
  bool transition(double gap, double *Phi, double *V, double *work) const;
  // The stationarity accuracy check of the block exponential's route on Phi
  // and V: Sigma = Phi Sigma Phi' + V to (1e-10 n) sqrt(Sigma_ii Sigma_kk) in
  // every element of the lower triangle. work holds 2 n^2 doubles.
  bool stationary(const double *Phi, const double *V, double *work) const;

 private:
  const tessaro_ou *model_ = nullptr;
  int n_ = 0, blocks_ = 0;
  bool usable_ = false;
  Work<double> S_, Sinv_, lambda_, coef_;
  Work<double> eu_;  // scratch of transition(): the exponentials of the blocks
  Work<double> sd_;  // sqrt of the diagonal of Sigma
  Work<int> start_;
};

// ouTransition with the decomposition e of the model (null: made here): the
// transition from e where it is usable and its result passes the
// stationarity accuracy check, the block exponential's otherwise.
bool ou_transition(const OuEigen *e, const tessaro_ou *model, double gap, double *Phi, double *V,
                   double *work, double *work2);

// Argument and size checks of tessaro_ou_sim apart from the generator, in its
// order and with its messages; the entry point runs them before it obtains a
// generator. Records its failures; does not clear the last-error buffer.
bool ou_sim_check(const tessaro_ou *model, const double *t, int nt, int m, const double *out);

// tessaro_ou_sim for arguments that passed ou_sim_check, with the result in
// the library's layout n x nt x m (rows false) or nt x n x m (rows true: time
// down the rows, as simulate() returns it; the same numbers).
bool ou_sim_checked(const tessaro_ou *model, const double *t, int nt, int m, double *out,
                    bool rows, glimmet_rng *rng);
}

#endif
