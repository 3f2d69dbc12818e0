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

// One gamma gap. Each attempt takes four uniforms in one call: radius (u0) and
// angle (u1) of the normal deviate, acceptance (u2) and boost (u3), all four
// drawn also when the boost is not used.
bool draw_gap(double shape, double mean_gap, double d, double c, glimmet_rng *rng, double *gap) {
  double u[4];
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (!tessaro::rng_u01(u, 4, rng)) return tessaro::fail_rng(rng);
    const double z = std::sqrt(-2.0 * std::log1p(-u[0])) * std::cos(kTwoPi * u[1]);
    const double v = c * z;
    if (v <= -1.0) continue;
    const double V = ((v + 1.0) * (v + 1.0)) * (v + 1.0);
    const bool accept =
        u[2] <= 1.0 - (((0.0331 * z) * z) * z) * z ||
        std::log(u[2]) <= (3.0 * std::log1p(v) - (V - 1.0)) * d + (z * z) * 0.5;
    if (!accept) continue;

    double g;
    if (shape >= 1.0) {
      g = ((d / shape) * V) * mean_gap;
    } else {
      // (mean_gap / shape) d V (1 - u3)^(1/shape), in logarithms.
      g = std::exp(std::log1p(-u[3]) / shape +
                   (((std::log(mean_gap) + std::log(d)) - std::log(shape)) + 3.0 * std::log1p(v)));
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
  const double d = a - kThird;
  const double c = kThird / std::sqrt(d);
  out[0] = 0.0;
  for (int i = 1; i < count; ++i) {
    if ((i & 4095) == 0 && tessaro::interrupt_pending(4096 * 64)) return false;
    double g = mean_gap;
    if (!regular && !draw_gap(shape, mean_gap, d, c, rng, &g)) return false;
    out[i] = out[i - 1] + g;
    if (!std::isfinite(out[i]) || !(out[i] > out[i - 1]))
      return fail_error("Gamma observation time is not representable");
  }
  return true;
}
