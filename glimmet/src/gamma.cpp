// Gamma draws (Marsaglia and Tsang's squeeze method) from the generator's
// normals and uniforms. Each attempt draws one normal and then one uniform;
// for shape < 1 a draw of shape + 1 is scaled by U^(1/shape), one more
// uniform after the accepted attempt. Calls continue the stream, so the same
// seed gives the same draws whatever the split into calls.
#include <math.h>

#include "glimmet_internal.h"

namespace {

// One gamma(a, 1) draw for a >= 1.
bool gamma_ge1(double a, double *out, glimmet_rng *g) {
    const double d = a - 1.0 / 3.0, c = 1.0 / sqrt(9.0 * d);
    for (;;) {
        double x, u;
        if (!glimmet_norm(&x, 1, g)) return false;
        double v = 1.0 + c * x;
        if (v <= 0.0) {
            // the attempt still takes its uniform, so that every attempt
            // consumes the same two numbers
            if (!glimmet_u01(&u, 1, g)) return false;
            continue;
        }
        v = v * v * v;
        if (!glimmet_u01(&u, 1, g)) return false;
        const double x2 = x * x;
        if (u < 1.0 - 0.0331 * x2 * x2 || log(u) < 0.5 * x2 + d * (1.0 - v + log(v))) {
            *out = d * v;
            return true;
        }
    }
}

}  // namespace

extern "C" bool glimmet_gamma(double shape, double *out, int64_t count, glimmet_rng *g) {
    if (!g) return false;
    if (!(shape > 0.0) || !isfinite(shape))
        return glimmet_fail(g, "shape must be positive and finite");
    if (count < 0) return glimmet_fail(g, "count must be non-negative");
    if (count > 0 && !out) return glimmet_fail(g, "out is null");
    const bool boost = shape < 1.0;
    const double a = boost ? shape + 1.0 : shape;
    for (int64_t k = 0; k < count; ++k) {
        if (!gamma_ge1(a, out + k, g)) return false;
        if (boost) {
            double u;
            if (!glimmet_u01(&u, 1, g)) return false;
            out[k] *= pow(u, 1.0 / shape);
        }
    }
    return true;
}
