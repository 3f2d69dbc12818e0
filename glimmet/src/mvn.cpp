// Multivariate normal draws: factor the covariance once, then transform a
// whole block of standard normals with one triangular product.
//
// The d x d factor buffer holds, column-major:
//   - on and below the diagonal: a lower-triangular F with S = P F F' P',
//     where columns of F past the rank of S are zero;
//   - on the superdiagonal, entry (p, p+1) for p = 0..d-2: a row index
//     t[p] in [p, d-1], stored as a double. P is the row permutation obtained
//     by swapping rows p and t[p] for p = 0, 1, ..., d-2 in that order
//     (t[p] = p for no swap; for d = 1 there is nothing);
//   - above the superdiagonal: zeros.
// A draw is x = mean + P F z with z standard normal.
#define USE_FC_LEN_T
#include <Rconfig.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "glimmet_internal.h"

namespace {

inline double sym_at(const double *cov, int d, int i, int j) {
    return i >= j ? cov[i + (size_t)j * d] : cov[j + (size_t)i * d];
}

void copy_lower(const double *cov, int d, double *a) {
    memset(a, 0, sizeof(double) * (size_t)d * d);
    for (int j = 0; j < d; ++j)
        for (int i = j; i < d; ++i) a[i + (size_t)j * d] = cov[i + (size_t)j * d];
}

// Fills a (d x d) with the encoded factor of cov; false + error on failure.
bool factorize(const double *cov, int d, double *a, glimmet_rng *g) {
    for (int j = 0; j < d; ++j)
        for (int i = j; i < d; ++i)
            if (!isfinite(cov[i + (size_t)j * d]))
                return glimmet_fail(g, "covariance has non-finite entries");

    copy_lower(cov, d, a);
    int info = 0;
    F77_CALL(dpotrf)("L", &d, a, &d, &info FCONE);
    if (info < 0) return glimmet_fail(g, "dpotrf rejected argument %d", -info);
    if (info == 0) {
        for (int p = 0; p + 1 < d; ++p) a[p + (size_t)(p + 1) * d] = p;
        return true;
    }

    // Not positive definite: pivoted Cholesky, accepted only if it
    // reproduces S, which tells semidefinite from indefinite.
    int *piv = (int *)malloc(sizeof(int) * 4 * (size_t)d);
    double *work = (double *)malloc(sizeof(double) * 2 * (size_t)d);
    if (!piv || !work) {
        free(piv);
        free(work);
        return glimmet_fail(g, "out of memory");
    }
    copy_lower(cov, d, a);
    int rank = 0;
    double tol = -1.0;
    F77_CALL(dpstrf)("L", &d, a, &d, piv, &rank, &tol, work, &info FCONE);
    free(work);
    if (info < 0) {
        free(piv);
        return glimmet_fail(g, "dpstrf rejected argument %d", -info);
    }
    for (int j = rank; j < d; ++j)
        for (int i = j; i < d; ++i) a[i + (size_t)j * d] = 0.0;

    // Residual ||S[piv, piv] - F F'||_max against the larger of the two norms.
    double res = 0.0, norm_s = 0.0, norm_ff = 0.0;
    for (int j = 0; j < d; ++j) {
        for (int i = j; i < d; ++i) {
            double ff = 0.0;
            for (int k = 0; k <= j && k < rank; ++k)
                ff += a[i + (size_t)k * d] * a[j + (size_t)k * d];
            double s = sym_at(cov, d, piv[i] - 1, piv[j] - 1);
            res = fmax(res, fabs(s - ff));
            norm_s = fmax(norm_s, fabs(s));
            norm_ff = fmax(norm_ff, fabs(ff));
        }
    }
    // Written as !(x <= tol) so that a NaN residual (entries whose products
    // overflow) rejects the covariance instead of passing.
    if (!(res / fmax(fmax(norm_s, norm_ff), 1.0) <= 100.0 * d * DBL_EPSILON)) {
        free(piv);
        return glimmet_fail(g, "covariance is not positive semidefinite");
    }

    // Row k of F F' belongs to coordinate piv[k]-1: turn that into swaps.
    // src[p]: which row of F z must end at position p; at[q]/row[p] track
    // where row q currently sits while the swaps are replayed.
    int *src = piv + d, *at = piv + 2 * (size_t)d, *row = piv + 3 * (size_t)d;
    for (int k = 0; k < d; ++k) {
        src[piv[k] - 1] = k;
        at[k] = k;
        row[k] = k;
    }
    for (int p = 0; p + 1 < d; ++p) {
        int q = src[p], s = at[q];
        a[p + (size_t)(p + 1) * d] = s;
        int moved = row[p];
        row[s] = moved;
        at[moved] = s;
        row[p] = q;
        at[q] = p;
    }
    free(piv);
    return true;
}

}  // namespace

extern "C" bool glimmet_mvn(const char *layout, const double *mean, const double *cov, int d,
                            int64_t n, double *out, int64_t ld, double *factor,
                            glimmet_rng *g) {
    if (!g) return false;
    if (!layout || (layout[0] != 'T' && layout[0] != 't'))
        return glimmet_fail(g, "layout must be \"T\" (draw k at out[k*ld])");
    if (d < 1) return glimmet_fail(g, "d must be at least 1 (got %d)", d);
    if (n < 0) return glimmet_fail(g, "n must be non-negative (got %lld)", (long long)n);
    if (ld < d)
        return glimmet_fail(g, "ld (%lld) must be at least d (%d)", (long long)ld, d);
    if (n > 0 && ld > INT64_MAX / n)
        return glimmet_fail(g, "ld * n overflows 64 bits");
    if ((uint64_t)d > 1000000000u)  // d*d doubles must stay addressable
        return glimmet_fail(g, "d is too large (%d)", d);
    if (n > 0 && !out) return glimmet_fail(g, "out is null");
    if (!cov && !factor) return glimmet_fail(g, "either cov or factor must be given");
    if (mean)
        for (int i = 0; i < d; ++i)
            if (!isfinite(mean[i])) return glimmet_fail(g, "mean has non-finite entries");

    const size_t dd = (size_t)d * d;
    double *work = NULL;
    const double *f = factor;
    if (cov) {
        // Factor into scratch so a failure leaves the caller's buffer intact.
        work = (double *)malloc(sizeof(double) * dd);
        if (!work) return glimmet_fail(g, "out of memory");
        if (!factorize(cov, d, work, g)) {
            free(work);
            return false;
        }
        if (factor) memcpy(factor, work, sizeof(double) * dd);
        f = work;
    }

    // Swap indices, checked so a damaged buffer cannot index out of bounds.
    int *swap = (int *)malloc(sizeof(int) * (size_t)d);
    if (!swap) {
        free(work);
        return glimmet_fail(g, "out of memory");
    }
    bool any_swap = false;
    for (int p = 0; p + 1 < d; ++p) {
        double t = f[p + (size_t)(p + 1) * d];
        if (!(t >= p && t <= d - 1 && t == floor(t))) {
            free(swap);
            free(work);
            return glimmet_fail(g, "factor buffer does not hold a valid factor");
        }
        swap[p] = (int)t;
        any_swap |= swap[p] != p;
    }

    if (n > 0 && !glimmet_ensure_seeded(g)) {
        free(swap);
        free(work);
        return false;
    }
    if (n > 0) {
        // Standard normals, draw after draw, so split calls continue the stream.
        if (ld == d) {
            glimmet_norm(out, n * d, g);
        } else {
            for (int64_t k = 0; k < n; ++k) glimmet_norm(out + k * ld, d, g);
        }

        // out <- F out, one triangular product per batch of columns (BLAS
        // takes int sizes; a huge ld forces one column at a time).
        const double one = 1.0;
        if (d == 1) {
            // One coordinate: the product is a scaling (exactly what dtrmm
            // computes), skipped for a unit factor. BLAS would spend more
            // per 1 x 1 column than drawing its number costs.
            const double a = f[0];
            if (a != 1.0)
                for (int64_t k = 0; k < n; ++k) out[k * ld] *= a;
        } else if (ld <= INT_MAX) {
            int ldb = (int)ld;
            for (int64_t k0 = 0; k0 < n; k0 += INT_MAX) {
                int cols = (int)(n - k0 < INT_MAX ? n - k0 : INT_MAX);
                F77_CALL(dtrmm)("L", "L", "N", "N", &d, &cols, &one, f, &d, out + k0 * ld,
                                &ldb FCONE FCONE FCONE FCONE);
            }
        } else {
            int cols = 1;
            for (int64_t k = 0; k < n; ++k)
                F77_CALL(dtrmm)("L", "L", "N", "N", &d, &cols, &one, f, &d, out + k * ld, &d
                                FCONE FCONE FCONE FCONE);
        }

        if (any_swap || mean) {
            for (int64_t k = 0; k < n; ++k) {
                double *x = out + k * ld;
                if (any_swap)
                    for (int p = 0; p + 1 < d; ++p) {
                        double t = x[p];
                        x[p] = x[swap[p]];
                        x[swap[p]] = t;
                    }
                if (mean)
                    for (int i = 0; i < d; ++i) x[i] += mean[i];
            }
        }
    }
    free(swap);
    free(work);
    return true;
}
