/* glimmet: random-number generators for R packages and C/C++ callers.
 *
 * Other packages reach these routines through R's registry of C-callable
 * routines: R_GetCCallable("glimmet", "<name>"). The typedefs below give the
 * signature of each registered routine.
 *
 * A generator is an opaque glimmet_rng. Every routine that can fail returns
 * false and leaves a short text in the generator's own last-error buffer
 * (glimmet_last_error). A generator must not be shared by simultaneous calls.
 */
#ifndef GLIMMET_H
#define GLIMMET_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <Rinternals.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declared once when both public headers are included (C99 forbids repeating a typedef). */
#ifndef GLIMMET_RNG_DECLARED
#define GLIMMET_RNG_DECLARED
typedef struct glimmet_rng glimmet_rng;
#endif

/* kind 0: a new generator that takes its seed from R's own random-number
 * stream when it first draws without having been seeded by glimmet_seed, so
 * that set.seed() makes the result reproducible. Creating it does not touch R;
 * its first unseeded draw must run on R's main thread (a failure to read R's
 * state fails that draw with a message). Any other kind: null. Null also when
 * memory runs out. */
glimmet_rng *glimmet_create(int kind);

/* Releases a generator; null is ignored. */
void glimmet_free(glimmet_rng *rng);

/* The generator held by an R generator object (made by glimmet::glimmet_rng()),
 * owned by that object; null for anything else. */
glimmet_rng *glimmet_rng_from_R(SEXP obj);

/* Sets the state from (seed, stream, substream) alone. Streams of one seed are
 * 2^96 draws apart and substreams of one stream 2^64 apart, so no two overlap
 * for stream, substream < 2^32; larger values are rejected. */
bool glimmet_seed(uint64_t seed, uint64_t stream, uint64_t substream, glimmet_rng *rng);

/* count independent uniform draws on the open interval (0, 1): midpoints of
 * 2^52 equal cells, so never exactly 0 or 1. */
bool glimmet_u01(double *out, int64_t count, glimmet_rng *rng);

/* count independent standard normal draws (exact 256-layer ziggurat). */
bool glimmet_norm(double *out, int64_t count, glimmet_rng *rng);

/* n independent draws of a d-variate normal vector with the given mean (d
 * doubles, or null for zero) and covariance cov (d x d column-major, only the
 * lower triangle is read; positive semidefinite, possibly singular). Layout "T":
 * draw k occupies out[k*ld .. k*ld + d - 1], ld >= d.
 * factor: null, or a caller-owned buffer of d*d doubles. A call with cov and
 * factor leaves in factor what a later call with cov == null and the same
 * factor needs to draw with that same covariance; such calls continue the
 * stream exactly as one larger call would. The buffer's layout is glimmet's
 * own (a lower-triangular factor plus row swaps); a failed call leaves it
 * unchanged. out must not overlap mean, cov or factor. */
bool glimmet_mvn(const char *layout, const double *mean, const double *cov, int d,
                 int64_t n, double *out, int64_t ld, double *factor, glimmet_rng *rng);

/* count independent gamma draws of the given shape (> 0, finite) and scale 1,
 * by Marsaglia and Tsang's method: each attempt draws one normal and then one
 * uniform; for shape < 1 a draw of shape + 1 is multiplied by U^(1/shape), one
 * more uniform after the accepted attempt. A chi-square draw with k degrees of
 * freedom is twice a gamma draw of shape k / 2. */
bool glimmet_gamma(double shape, double *out, int64_t count, glimmet_rng *rng);

/* Text of the generator's last failure, or null when there is none. */
const char *glimmet_last_error(glimmet_rng *rng);

typedef glimmet_rng *(*glimmet_create_fn)(int);
typedef void (*glimmet_free_fn)(glimmet_rng *);
typedef glimmet_rng *(*glimmet_rng_from_R_fn)(SEXP);
typedef bool (*glimmet_seed_fn)(uint64_t, uint64_t, uint64_t, glimmet_rng *);
typedef bool (*glimmet_u01_fn)(double *, int64_t, glimmet_rng *);
typedef bool (*glimmet_norm_fn)(double *, int64_t, glimmet_rng *);
typedef bool (*glimmet_gamma_fn)(double, double *, int64_t, glimmet_rng *);
typedef bool (*glimmet_mvn_fn)(const char *, const double *, const double *, int, int64_t,
                               double *, int64_t, double *, glimmet_rng *);
typedef const char *(*glimmet_last_error_fn)(glimmet_rng *);

#ifdef __cplusplus
}
#endif

#endif
