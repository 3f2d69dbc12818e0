// Conditional law of the start-up shocks of a stationary VARMA model given
// its first h centred values, for h > max(p, q) (see condition.cpp).
#ifndef TESSARO_CONDITION_H
#define TESSARO_CONDITION_H

#include <cstdint>

#include "buffer.h"

namespace tessaro {

// Gamma_0..Gamma_p of a stationary model into S (allocated here); false with
// a message on failure.
bool model_autocov(const double *A, const double *B, const double *Sig, int p, int q, int r,
                   Work<double> &S);

// Checks shared by the functions that condition a model on data: pointers,
// orders, n >= max(p, min_n), sizes, and finite coefficients and data (NaN
// allowed in Y when allow_nan). Records the message and returns false.
bool check_model_data(const double *A, const double *B, const double *Sig, int p, int q, int r,
                      const double *Y, int n, int min_n, bool allow_nan);

class StartupLaw {
 public:
  // S holds Gamma_0..Gamma_{p-1} (at least) of a stationary model, or is
  // null for a model that is not stationary (conditioning on the residuals
  // alone); h >= p. False with a message on failure: "cannot condition on
  // X0: startup covariance is not positive definite" when the given values
  // have a singular law.
  bool build(const double *A, const double *B, const double *Sig, const double *S, int p, int q,
             int r, int h);
  int nz() const { return nz_; }  // values conditioned on: r h, or r (h - p)
  int nF() const { return nF_; }  // r m: shocks drawn, times p - m..p - 1
  int m() const { return m_; }    // max(p, q), or q without S
  // Lower triangle of the conditional covariance of F (nF x nF).
  const double *cov() const { return P_; }
  // z (nz values) from the centred values y (r h).
  void residuals(const double *y, double *z) const;
  // Conditional mean of F given z; v is r h scratch.
  void mean(const double *z, double *v, double *meanF) const;
  // log det Cov(z) + z' Cov(z)^-1 z; v is nz scratch.
  double log_density_terms(const double *z, double *v) const;
  // False, with `what` + ": the MA part is not invertible" recorded, when
  // the recursion of shocks() could lose more than eight digits: with an MA
  // part that is not invertible, an error in F grows like radius^(h - p) in
  // the shocks, and like its square in their covariances.
  bool shocks_accurate(const char *what) const;
  // ev holds the shocks of times p - m..h - 1 (time t at (t - p + m) r), of
  // which F (times p - m..p - 1) is given; fills times p..h - 1 from z.
  void shocks(const double *z, double *ev) const;

 private:
  enum class Factor { ok, singular, interrupted };
  Factor factor(const double *tmpl, int64_t lo, int64_t hi);
  void backward(double *x, double *quad) const;  // x := U^-1 x
  // Rows [lo, hi) of the factor that are not stored: each repeats the row of
  // the block at tmpl in the same place of its block of r (blocks start at
  // lo, hi and tmpl, which differ by multiples of r).
  struct Rows {
    int64_t lo = 0, hi = 0, tmpl = 0;
  };
  const double *A_ = nullptr, *B_ = nullptr;
  int p_ = 0, q_ = 0, r_ = 0, h_ = 0, t0_ = 0, m_ = 0, nz_ = 0, nF_ = 0, kd_ = 0, R0_ = 0;
  Work<double> band_, G_, P_;
  Rows rows_;
};

// What n given values say about the shocks at their end: the conditional
// means of the shocks of times p - m..n - 1 and the coefficients G_t on F of
// the last q of them (e_t = E e_t + G_t (F - E F)). Conditioned exactly for
// a stationary model, on the moving-average residuals otherwise. Time and
// memory linear in n.
class EndLaw {
 public:
  // `what` begins the message when the shocks cannot be computed accurately.
  bool build(const double *A, const double *B, const double *Sig, int p, int q, int r,
             const double *Y, int n, const char *what = "forecast is not representable");
  StartupLaw law;
  bool stationary() const { return stationary_; }
  const double *mean_F() const { return Fm_; }
  const double *shock_mean(int64_t t) const { return ev_ + (t - p_ + law.m()) * r_; }
  // r x nF, for n - q <= t < n
  const double *G(int64_t t) const { return Glast_ + (t - (n_ - q_)) * gsz_; }
  int64_t gsz() const { return gsz_; }

 private:
  int p_ = 0, q_ = 0, r_ = 0, n_ = 0;
  int64_t gsz_ = 0;
  bool stationary_ = true;
  Work<double> ev_, Fm_, Glast_;
};

}  // namespace tessaro

#endif
