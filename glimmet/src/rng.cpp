// PCG64-DXSM generator, seeding, uniforms and the ziggurat for normals.
#include <atomic>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <R_ext/Random.h>
#include <Rinternals.h>

#include "glimmet_internal.h"

bool glimmet_fail(glimmet_rng *g, const char *fmt, ...) {
    if (g) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(g->err, sizeof g->err, fmt, ap);
        va_end(ap);
    }
    return false;
}

static uint64_t splitmix64(uint64_t &x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Jump ahead by composing the affine step s -> a*s + c with itself
// (square-and-multiply on the pair (a, c)).
void glimmet_advance(glimmet_rng *g, u128 delta) {
    u128 cur_mult = GLIMMET_PCG_MULT, cur_plus = g->inc;
    u128 acc_mult = 1, acc_plus = 0;
    while (delta) {
        if (delta & 1) {
            acc_mult *= cur_mult;
            acc_plus = acc_plus * cur_mult + cur_plus;
        }
        cur_plus = (cur_mult + 1) * cur_plus;
        cur_mult *= cur_mult;
        delta >>= 1;
    }
    g->state = acc_mult * g->state + acc_plus;
}

namespace {

// Two 32-bit words from R's uniform generator, under R_tryCatchError so that a
// corrupt .Random.seed fails the draw instead of jumping out of the caller.
SEXP r_seed_words(void *data) {
    uint64_t *word = static_cast<uint64_t *>(data);
    GetRNGstate();
    for (int i = 0; i < 2; ++i) {
        double b = floor(unif_rand() * 4294967296.0);
        word[i] = b >= 4294967295.0 ? 4294967295u : (uint64_t)b;
    }
    PutRNGstate();
    return R_NilValue;
}

SEXP r_seed_failed(SEXP, void *data) {
    *static_cast<bool *>(data) = true;
    return R_NilValue;
}

}  // namespace

#ifdef GLIMMET_FAULT_INJECTION
static std::atomic<long long> glimmet_fault_blocks_live{0};
static std::atomic<long long> glimmet_fault_requests{0};
static std::atomic<long long> glimmet_fault_fail_at{0};

// Test builds only: from now on the k-th generator block requested fails
// (k = 0: none); requests are counted from zero.
extern "C" void glimmet_fault_arm(long long k) {
    glimmet_fault_requests = 0;
    glimmet_fault_fail_at = k;
}
extern "C" long long glimmet_fault_requests_made(void) { return glimmet_fault_requests; }
extern "C" long long glimmet_fault_live(void) { return glimmet_fault_blocks_live; }
#endif

glimmet_rng *glimmet_new_block(void) {
#ifdef GLIMMET_FAULT_INJECTION
    if (++glimmet_fault_requests == glimmet_fault_fail_at) return NULL;
    glimmet_rng *g = (glimmet_rng *)calloc(1, sizeof(glimmet_rng));
    if (g) ++glimmet_fault_blocks_live;
    return g;
#else
    return (glimmet_rng *)calloc(1, sizeof(glimmet_rng));
#endif
}

bool glimmet_ensure_seeded(glimmet_rng *g) {
    if (!g->seed_from_r) return true;
    uint64_t word[2] = {0, 0};
    bool failed = false;
    R_tryCatchError(r_seed_words, word, r_seed_failed, &failed);
    if (failed)
        return glimmet_fail(g, "could not take a seed from R's random numbers "
                               "(is .Random.seed valid? set.seed() repairs it)");
    glimmet_seed((word[0] << 32) | word[1], 0, 0, g);
    return true;
}

extern "C" {

bool glimmet_seed(uint64_t seed, uint64_t stream, uint64_t substream, glimmet_rng *g) {
    if (!g) return false;
    const uint64_t limit = (uint64_t)1 << 32;
    if (stream >= limit)
        return glimmet_fail(g, "stream must be below 2^32 (got %llu)", (unsigned long long)stream);
    if (substream >= limit)
        return glimmet_fail(g, "substream must be below 2^32 (got %llu)",
                            (unsigned long long)substream);
    uint64_t sm = seed;
    uint64_t s_hi = splitmix64(sm), s_lo = splitmix64(sm);
    uint64_t i_hi = splitmix64(sm), i_lo = splitmix64(sm) | 1u;
    g->state = ((u128)s_hi << 64) | s_lo;
    g->inc = ((u128)i_hi << 64) | i_lo;
    glimmet_advance(g, ((u128)stream << 96) + ((u128)substream << 64));
    g->seed = seed;
    g->stream = stream;
    g->substream = substream;
    g->used = 0;
    g->seed_from_r = false;
    return true;
}

glimmet_rng *glimmet_create(int kind) {
    if (kind != 0) return NULL;
    // No state yet: the seed is taken from R's random numbers when the
    // generator first draws (glimmet_ensure_seeded), so that making one, or
    // seeding it explicitly with glimmet_seed, never touches R.
    glimmet_rng *g = glimmet_new_block();
    if (!g) return NULL;
    g->seed_from_r = true;
    return g;
}

void glimmet_free(glimmet_rng *g) {
#ifdef GLIMMET_FAULT_INJECTION
    if (g) glimmet_fault_blocks_live.fetch_sub(1);
#endif
    free(g);
}

const char *glimmet_last_error(glimmet_rng *g) {
    return (g && g->err[0]) ? g->err : NULL;
}

bool glimmet_u01(double *out, int64_t count, glimmet_rng *g) {
    if (!g) return false;
    if (count < 0) return glimmet_fail(g, "count must be non-negative");
    if (count > 0 && !out) return glimmet_fail(g, "out is null");
    if (count > 0 && !glimmet_ensure_seeded(g)) return false;
    u128 s = g->state;
    const u128 inc = g->inc;
    for (int64_t i = 0; i < count; ++i) out[i] = u01_from_bits(pcg_next(s, inc));
    g->state = s;
    g->used += (uint64_t)count;
    return true;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Ziggurat for the standard normal, 256 layers of equal area v under
// f(x) = exp(-x^2/2). Layer 0 is the base [0, r] x [0, f(r)] plus the tail
// beyond r, stretched to a rectangle of width x[0] = v/f(r). Layer i >= 1 is
// [0, x[i]] x [f(x[i]), f(x[i+1])], with x[1] = r and x[256] = 0.
//
// One 64-bit output per attempt: bits 0-7 pick the layer, bit 8 the sign,
// bits 11-63 the position j (53 bits) along the layer, x = j * x[i] / 2^53.
// x < x[i+1] lies under the curve for the whole height of the layer and is
// accepted at once (about 99% of attempts). Otherwise layer 0 goes to the
// tail and layers >= 1 test a uniform height against the exact density.
namespace {

struct Ziggurat {
    double w[256];     // x[i] / 2^53
    uint64_t k[256];   // accept at once when j < k[i] = floor(2^53 x[i+1]/x[i])
    double f[257];     // f(x[i]); f[256] = 1
    double r;

    // Builds x[0..256] for a tail start r; returns how far the top layer
    // misses the peak: > 0 when v is too large (r too small), < 0 when too small.
    static long double build(long double r, long double *x) {
        long double fr = expl(-0.5L * r * r);
        long double v = r * fr + sqrtl(0.5L * 3.141592653589793238462643383279503L) *
                                     erfcl(r / sqrtl(2.0L));
        x[0] = v / fr;
        x[1] = r;
        for (int i = 1; i < 255; ++i) {
            long double t = expl(-0.5L * x[i] * x[i]) + v / x[i];
            if (t >= 1.0L) return 1.0L;
            x[i + 1] = sqrtl(-2.0L * logl(t));
        }
        x[256] = 0.0L;
        return expl(-0.5L * x[255] * x[255]) + v / x[255] - 1.0L;
    }

    Ziggurat() {
        // Solve for r so that the 256 layers close exactly at the peak.
        long double x[257];
        long double lo = 3.5L, hi = 3.8L;
        for (int it = 0; it < 200; ++it) {
            long double mid = 0.5L * (lo + hi);
            if (mid <= lo || mid >= hi) break;
            if (build(mid, x) > 0) lo = mid; else hi = mid;
        }
        build(hi, x);
        r = (double)x[1];
        for (int i = 0; i < 256; ++i) {
            w[i] = (double)(x[i] * 0x1.0p-53L);
            k[i] = (uint64_t)floorl(x[i + 1] / x[i] * 0x1.0p53L);
            f[i] = (double)expl(-0.5L * x[i] * x[i]);
        }
        f[256] = 1.0;
    }
};

const Ziggurat zig;

inline double with_sign(double x, uint64_t sign_bit) {
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    b ^= sign_bit;
    memcpy(&x, &b, sizeof b);
    return x;
}

// Everything but the fast path: wedges, the tail, and fresh attempts after a
// rejection. u is the output that missed the fast path.
__attribute__((noinline)) double zig_slow(u128 &s, u128 inc, uint64_t &used, uint64_t u) {
    for (;;) {
        unsigned i = (unsigned)(u & 0xff);
        uint64_t j = u >> 11;
        uint64_t sign = (u & 0x100) << 55;
        double x = (double)(int64_t)j * zig.w[i];
        if (j < zig.k[i]) return with_sign(x, sign);
        if (i == 0) {
            // Tail beyond r (Marsaglia 1964): r + a with a ~ Exp(r), accepted
            // with probability exp(-a^2/2) via a second exponential.
            double a, b;
            do {
                a = -log(u01_from_bits(pcg_next(s, inc))) / zig.r;
                b = -log(u01_from_bits(pcg_next(s, inc)));
                used += 2;
            } while (b + b < a * a);
            return with_sign(zig.r + a, sign);
        }
        double y = zig.f[i] + u01_from_bits(pcg_next(s, inc)) * (zig.f[i + 1] - zig.f[i]);
        ++used;
        if (y < exp(-0.5 * x * x)) return with_sign(x, sign);
        u = pcg_next(s, inc);
        ++used;
    }
}

}  // namespace

extern "C" bool glimmet_norm(double *out, int64_t count, glimmet_rng *g) {
    if (!g) return false;
    if (count < 0) return glimmet_fail(g, "count must be non-negative");
    if (count > 0 && !out) return glimmet_fail(g, "out is null");
    if (count > 0 && !glimmet_ensure_seeded(g)) return false;
    u128 s = g->state;
    const u128 inc = g->inc;
    uint64_t used = (uint64_t)count;
    for (int64_t n = 0; n < count; ++n) {
        uint64_t u = pcg_next(s, inc);
        unsigned i = (unsigned)(u & 0xff);
        uint64_t j = u >> 11;
        if (__builtin_expect(j < zig.k[i], 1))
            out[n] = with_sign((double)(int64_t)j * zig.w[i], (u & 0x100) << 55);
        else {
            // A copy keeps s itself out of memory on the fast path.
            u128 s2 = s;
            out[n] = zig_slow(s2, inc, used, u);
            s = s2;
        }
    }
    g->state = s;
    g->used += used;
    return true;
}
