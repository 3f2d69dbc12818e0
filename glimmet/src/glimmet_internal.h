// Internals shared by the glimmet sources: the generator struct and the
// PCG64-DXSM step. Not installed; callers see only inst/include/glimmet.h.
#ifndef GLIMMET_INTERNAL_H
#define GLIMMET_INTERNAL_H

#include <stdint.h>
#include <stdarg.h>
#include <stdio.h>

#include "glimmet.h"

typedef unsigned __int128 u128;

// PCG64-DXSM: a 128-bit LCG with the 64-bit "cheap multiplier"; the output
// function mixes the high half of the state before the step.
static const uint64_t GLIMMET_PCG_MULT = 0xda942042e4dd58b5ULL;

struct glimmet_rng {
    u128 state;
    u128 inc;            // always odd
    uint64_t seed;       // the three numbers the state was derived from
    uint64_t stream;
    uint64_t substream;
    uint64_t used;       // 64-bit outputs consumed since seeding
    bool seed_from_r;    // made by glimmet_create(0) and not seeded yet: takes
                         // its seed from R's random numbers when it first draws
    char err[256];       // last failure, "" when none
};

// One output; state passed by reference so hot loops can keep it in registers.
static inline uint64_t pcg_next(u128 &state, u128 inc) {
    uint64_t hi = (uint64_t)(state >> 64);
    uint64_t lo = (uint64_t)state | 1u;
    state = state * GLIMMET_PCG_MULT + inc;
    hi ^= hi >> 32;
    hi *= GLIMMET_PCG_MULT;
    hi ^= hi >> 48;
    hi *= lo;
    return hi;
}

// Uniform on the open interval (0, 1): the midpoint of one of 2^52 equal
// cells, chosen by the top 52 bits. k + 0.5 is exact for k < 2^52, so every
// cell is equally likely and the extremes are 2^-53 and 1 - 2^-53. (With 53
// bits, k + 0.5 would round to even above 2^52, and 2^53 - 0.5 up to 2^53,
// giving exactly 1.)
static inline double u01_from_bits(uint64_t x) {
    return ((double)(int64_t)(x >> 12) + 0.5) * 0x1.0p-52;
}

// Memory for one generator, zero-filled (null when out of memory). Every
// generator block comes from here and goes back through glimmet_free. Test
// builds (GLIMMET_FAULT_INJECTION, never the installed package) count the
// blocks alive and can make the k-th request fail; see glimmet_fault_arm.
glimmet_rng *glimmet_new_block(void);

// A generator still waiting for its seed from R takes it now (true), or
// records why it could not (false). Must run on R's main thread then.
bool glimmet_ensure_seeded(glimmet_rng *g);

// Moves the LCG forward by delta steps in O(log delta).
void glimmet_advance(glimmet_rng *g, u128 delta);

// Records a failure text (printf-style) in g->err; always returns false.
bool glimmet_fail(glimmet_rng *g, const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
