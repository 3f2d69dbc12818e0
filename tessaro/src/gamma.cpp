// Observation times with independent gamma gaps: 0, then cumulative sums of
// gaps with shape `shape` and mean `mean_gap`. Gamma variables come from the
// Marsaglia-Tsang rejection method with a Box-Muller normal deviate and, for
// shapes below 1, the boost from shape + 1.
#include <cmath>

#include "errors.h"
#include "interrupt.h"
#include "rng.h"

namespace {

constexpr int kMaxAttempts = 100000;
constexpr double kThird = 0.3333333333333333;
constexpr double kTwoPi = 6.283185307179586;

// Attempts per generator call at most (4 uniforms each; 32 KiB on the stack).
constexpr int kBatch = 1024;

// The attempts of the rejection sampler in the order they are made. Each
// takes four uniforms: radius (u0) and angle (u1) of the normal deviate,
// acceptance (u2) and boost (u3), all four drawn also when the boost is not
// used. They are drawn a batch of attempts at a time: every gap takes at least
// one attempt, so a batch of no more attempts than gaps are left uses every
// number drawn, and the generator ends where one call per attempt would leave
// it (split calls continue its stream). The normal deviates of a batch are
// computed together, ahead of the acceptance tests that need them in turn.
class Attempts {
 public:
  explicit Attempts(glimmet_rng *rng) : rng_(rng) {}

  // The next attempt: its four uniforms and its normal deviate z. gaps_left
  // counts the gap being drawn and those after it. False when the generator
  // fails (its message recorded).
  bool next(int gaps_left, const double **u, double *z) {
    if (pos_ == len_) {
      const int k = gaps_left < kBatch ? gaps_left : kBatch;
      if (!tessaro::rng_u01(u_, 4 * static_cast<int64_t>(k), rng_)) return tessaro::fail_rng(rng_);
      for (int j = 0; j < k; ++j)
        z_[j] = std::sqrt(-2.0 * std::log1p(-u_[4 * j])) * std::cos(kTwoPi * u_[4 * j + 1]);
      pos_ = 0;
      len_ = k;
    }
    *u = u_ + 4 * pos_;
    *z = z_[pos_];
    ++pos_;
    return true;
  }

 private:
  glimmet_rng *rng_;
  int pos_ = 0, len_ = 0;
  double u_[4 * kBatch];
  double z_[kBatch];
};

// The sampler's constants for one shape and mean gap.
struct Sampler {
  double shape, mean_gap, d, c;
  double log_scale;  // log(mean_gap) + log(d) - log(shape), for shapes below 1
};

// One gamma gap from the attempts.
bool draw_gap(const Sampler &s, int gaps_left, Attempts &attempts, double *gap) {
  const double d = s.d;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const double *u;
    double z;
    if (!attempts.next(gaps_left, &u, &z)) return false;
    const double v = s.c * z;
    if (v <= -1.0) continue;
    const double V = ((v + 1.0) * (v + 1.0)) * (v + 1.0);
    const bool accept =
        u[2] <= 1.0 - (((0.0331 * z) * z) * z) * z ||
        std::log(u[2]) <= (3.0 * std::log1p(v) - (V - 1.0)) * d + (z * z) * 0.5;
    if (!accept) continue;

    double g;
    if (s.shape >= 1.0) {
      g = ((d / s.shape) * V) * s.mean_gap;
    } else {
      // (mean_gap / shape) d V (1 - u3)^(1/shape), in logarithms.
      g = std::exp(std::log1p(-u[3]) / s.shape + (s.log_scale + 3.0 * std::log1p(v)));
    }
    if (!std::isfinite(g) || g <= 0.0)
      return fail_error("Gamma gap is not representable as a positive finite double");
    *gap = g;
    return true;
  }
  return fail_error("Gamma rejection sampler did not converge");
}

}  // namespace

extern "C" bool tessaro_gamma_times(int count, double shape, double mean_gap, double *out,
                                    glimmet_rng *rng) {
  clear_error();
  if (count <= 0 || out == nullptr || !(shape > 0.0) || !std::isfinite(mean_gap) ||
      mean_gap <= 0.0)
    return fail_error("invalid Gamma times argument");
  if (count == 1) {
    out[0] = 0.0;
    return true;
  }
  const bool regular = std::isinf(shape);
  if (!regular && rng == nullptr) return fail_error("invalid Gamma times argument");

  const double a = shape < 1.0 ? shape + 1.0 : shape;
  Sampler s{shape, mean_gap, a - kThird, 0.0, 0.0};
  s.c = kThird / std::sqrt(s.d);
  if (!regular && shape < 1.0)
    s.log_scale = (std::log(mean_gap) + std::log(s.d)) - std::log(shape);
  Attempts attempts(rng);
  out[0] = 0.0;
  for (int i = 1; i < count; ++i) {
    if ((i & 4095) == 0 && tessaro::interrupt_pending(4096 * 64)) return false;
    double g = mean_gap;
    if (!regular && !draw_gap(s, count - i, attempts, &g)) return false;
    out[i] = out[i - 1] + g;
    if (!std::isfinite(out[i]) || !(out[i] > out[i - 1]))
      return fail_error("Gamma observation time is not representable");
  }
  return true;
}
