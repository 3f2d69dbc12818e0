// R entry points (.Call), generator objects, and registration of the C API.
// Every entry point checks its arguments itself and raises R errors only
// after releasing anything it allocated with malloc.
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rallocators.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "glimmet_internal.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

static SEXP rng_tag = NULL;

// Large results are written once, straight after allocation, so their cost
// is dominated by first-touch page faults. For a large block this asks for
// transparent huge pages on its 2 MiB-aligned interior and, when its pages
// are not yet in memory (a fresh mapping rather than reused heap), populates
// them in one call instead of one fault per page. Hints only: the contents
// are unchanged and failures (older kernels) are ignored.
static void prefault_output(void *p, size_t bytes) {
#if defined(__linux__)
    const size_t min_bytes = (size_t)1 << 18;
    if (p == NULL || bytes < min_bytes) return;
    const uintptr_t a = (uintptr_t)p;
#if defined(MADV_HUGEPAGE)
    const uintptr_t huge = (uintptr_t)1 << 21;
    uintptr_t hlo = (a + huge - 1) & ~(huge - 1);
    uintptr_t hhi = (a + bytes) & ~(huge - 1);
    if (hhi > hlo) madvise((void *)hlo, hhi - hlo, MADV_HUGEPAGE);
#endif
    static long page_size = 0;
    if (page_size == 0) page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const uintptr_t page = (uintptr_t)page_size;
    uintptr_t lo = (a + page - 1) & ~(page - 1);
    uintptr_t hi = (a + bytes) & ~(page - 1);
    if (hi <= lo) return;
    unsigned char first = 0, last = 0;
    if (mincore((void *)lo, page, &first) != 0 || mincore((void *)(hi - page), page, &last) != 0)
        return;
    if ((first & 1) && (last & 1)) return;
    const int populate_write = 23;  // MADV_POPULATE_WRITE (Linux 5.14)
    madvise((void *)lo, hi - lo, populate_write);
#else
    (void)p;
    (void)bytes;
#endif
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Results of 2 MiB or more get memory of their own: a mapping that starts on
// a 2 MiB boundary, with the huge page hint and populated in one call, so that
// a fresh result costs one fault per 2 MiB instead of one per 4 KiB page. The
// mapping's length is kept in its first 16 bytes; R releases the block
// through huge_free when it collects the vector.
//
// R's collector does not count memory from a custom allocator towards its
// triggers, so garbage of such results would not by itself prompt a
// collection: beyond HUGE_LIVE bytes of them alive, results come from R's
// own allocator again (which prompts collections that release the others).
// Only R's thread allocates results, so a plain counter serves.
#define HUGE_PAGE ((size_t)1 << 21)
#define HUGE_HEADER ((size_t)16)
#define HUGE_LIVE ((size_t)128 << 20)
static size_t huge_live = 0;

static void *huge_alloc(R_allocator_t *allocator, size_t size) {
    (void)allocator;
    static long page_size = 0;
    if (page_size == 0) page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || size > SIZE_MAX / 2) return NULL;
    const size_t page = (size_t)page_size;
    const size_t len = (size + HUGE_HEADER + page - 1) / page * page;
    void *m = mmap(NULL, len + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (m == MAP_FAILED) return NULL;
    const uintptr_t base = (uintptr_t)m;
    const uintptr_t a = (base + HUGE_PAGE - 1) & ~((uintptr_t)HUGE_PAGE - 1);
    if (a > base) munmap(m, a - base);
    if (base + len + HUGE_PAGE > a + len)
        munmap((void *)(a + len), base + len + HUGE_PAGE - (a + len));
    madvise((void *)a, len & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);
    const int populate_write = 23;  // MADV_POPULATE_WRITE (Linux 5.14); ignored before
    madvise((void *)a, len, populate_write);
    *(size_t *)a = len;
    huge_live += len;
    return (char *)a + HUGE_HEADER;
}

static void huge_free(R_allocator_t *allocator, void *p) {
    (void)allocator;
    void *block = (char *)p - HUGE_HEADER;
    const size_t len = *(size_t *)block;
    huge_live -= len;
    munmap(block, len);
}

static R_allocator_t huge_allocator = {huge_alloc, huge_free, NULL, NULL};
#endif

// A double vector of length m for a result about to be written in full.
static SEXP alloc_output(R_xlen_t m) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (m >= (R_xlen_t)(HUGE_PAGE / sizeof(double)) &&
        huge_live + sizeof(double) * (size_t)m <= HUGE_LIVE)
        return Rf_allocVector3(REALSXP, m, &huge_allocator);
#endif
    SEXP x = Rf_allocVector(REALSXP, m);
    prefault_output(REAL(x), sizeof(double) * (size_t)m);
    return x;
}

static SEXP tag_symbol(void) {
    if (!rng_tag) rng_tag = Rf_install("glimmet_rng");
    return rng_tag;
}

extern "C" glimmet_rng *glimmet_rng_from_R(SEXP obj) {
    if (!obj || TYPEOF(obj) != EXTPTRSXP || R_ExternalPtrTag(obj) != tag_symbol()) return NULL;
    return (glimmet_rng *)R_ExternalPtrAddr(obj);
}

static void rng_finalize(SEXP ptr) {
    glimmet_free((glimmet_rng *)R_ExternalPtrAddr(ptr));
    R_ClearExternalPtr(ptr);
}

// An empty generator object; the generator is attached once it exists, so
// an allocation error in R cannot leak it.
static SEXP new_rng_object(void) {
    SEXP ptr = PROTECT(R_MakeExternalPtr(NULL, tag_symbol(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, rng_finalize, TRUE);
    Rf_setAttrib(ptr, R_ClassSymbol, Rf_mkString("glimmet_rng"));
    UNPROTECT(1);
    return ptr;
}

static glimmet_rng *rng_arg(SEXP obj) {
    glimmet_rng *g = glimmet_rng_from_R(obj);
    if (g) {
        // A generator made for rng = NULL takes its seed from R's stream now.
        if (!glimmet_ensure_seeded(g)) Rf_error("%s", glimmet_last_error(g));
        return g;
    }
    if (TYPEOF(obj) == EXTPTRSXP && R_ExternalPtrTag(obj) == tag_symbol())
        Rf_error("'rng' is no longer valid (generators do not survive saving and reloading)");
    Rf_error("'rng' must be a generator made by glimmet_rng()");
    return NULL;
}

// A single finite number, as a double; error otherwise.
static double num_arg(SEXP x, const char *name) {
    double v;
    if (TYPEOF(x) == REALSXP && XLENGTH(x) == 1) {
        v = REAL(x)[0];
    } else if (TYPEOF(x) == INTSXP && XLENGTH(x) == 1) {
        v = INTEGER(x)[0] == NA_INTEGER ? NA_REAL : (double)INTEGER(x)[0];
    } else {
        Rf_error("'%s' must be a single number", name);
    }
    if (!R_FINITE(v)) Rf_error("'%s' must be finite", name);
    return v;
}

// A single whole number in [lo, hi] (both exactly representable).
static double whole_arg(SEXP x, const char *name, double lo, double hi) {
    double v = num_arg(x, name);
    if (v != floor(v) || v < lo || v > hi)
        Rf_error("'%s' must be a whole number between %.0f and %.0f", name, lo, hi);
    return v;
}

static int64_t count_arg(SEXP n) {
    return (int64_t)whole_arg(n, "n", 0, (double)R_XLEN_T_MAX);
}

#ifdef GLIMMET_FAULT_INJECTION
extern "C" void glimmet_fault_arm(long long k);
extern "C" long long glimmet_fault_requests_made(void);
extern "C" long long glimmet_fault_live(void);
#endif

extern "C" {

SEXP C_rng_new(SEXP seed, SEXP stream, SEXP substream) {
    uint64_t s = (uint64_t)whole_arg(seed, "seed", 0, 9007199254740992.0);
    uint64_t st = (uint64_t)whole_arg(stream, "stream", 0, 4294967295.0);
    uint64_t ss = (uint64_t)whole_arg(substream, "substream", 0, 4294967295.0);
    SEXP ptr = PROTECT(new_rng_object());
    glimmet_rng *g = glimmet_new_block();
    if (!g) Rf_error("out of memory");
    glimmet_seed(s, st, ss, g);  // cannot fail: ranges checked above
    R_SetExternalPtrAddr(ptr, g);
    UNPROTECT(1);
    return ptr;
}

SEXP C_rng_from_r(void) {
    SEXP ptr = PROTECT(new_rng_object());
    glimmet_rng *g = glimmet_create(0);
    if (!g) Rf_error("out of memory");
    R_SetExternalPtrAddr(ptr, g);
    UNPROTECT(1);
    return ptr;
}

// An independent generator in the same state (the copy and the original then
// draw the same numbers).
SEXP C_rng_copy(SEXP rng) {
    glimmet_rng *g = glimmet_rng_from_R(rng);
    if (!g) Rf_error("'rng' must be a generator made by glimmet_rng()");
    SEXP ptr = PROTECT(new_rng_object());
    glimmet_rng *c = glimmet_new_block();
    if (!c) Rf_error("out of memory");
    memcpy(c, g, sizeof(glimmet_rng));
    R_SetExternalPtrAddr(ptr, c);
    UNPROTECT(1);
    return ptr;
}

SEXP C_rng_format(SEXP rng) {
    if (TYPEOF(rng) == EXTPTRSXP && R_ExternalPtrTag(rng) == tag_symbol() &&
        !R_ExternalPtrAddr(rng))
        return Rf_mkString("<glimmet generator: no longer valid (restored from a saved session)>");
    glimmet_rng *g = glimmet_rng_from_R(rng);
    if (!g) Rf_error("'rng' must be a generator made by glimmet_rng()");
    if (g->seed_from_r)
        return Rf_mkString("<glimmet generator: PCG64-DXSM, seeded from R's random numbers at its first draw>");
    char buf[200];
    snprintf(buf, sizeof buf,
             "<glimmet generator: PCG64-DXSM, seed %llu, stream %llu, substream %llu; "
             "%llu outputs used>",
             (unsigned long long)g->seed, (unsigned long long)g->stream,
             (unsigned long long)g->substream, (unsigned long long)g->used);
    return Rf_mkString(buf);
}

// Test hook: advance by delta outputs (a whole double below 2^128).
SEXP C_rng_skip(SEXP rng, SEXP delta) {
    glimmet_rng *g = rng_arg(rng);
    double v = whole_arg(delta, "delta", 0, 0x1.fffffffffffffp127);
    double hi = floor(v * 0x1.0p-64);
    double lo = v - hi * 0x1.0p64;  // exact for doubles
    glimmet_advance(g, ((u128)(uint64_t)hi << 64) | (uint64_t)lo);
    g->used += (uint64_t)lo;
    return R_NilValue;
}

SEXP C_runif(SEXP n, SEXP rng) {
    int64_t m = count_arg(n);
    glimmet_rng *g = rng_arg(rng);
    SEXP ans = PROTECT(alloc_output((R_xlen_t)m));
    glimmet_u01(REAL(ans), m, g);
    UNPROTECT(1);
    return ans;
}

SEXP C_rnorm(SEXP n, SEXP mean, SEXP sd, SEXP rng) {
    int64_t m = count_arg(n);
    double mu = num_arg(mean, "mean");
    double sigma = num_arg(sd, "sd");
    if (sigma < 0) Rf_error("'sd' must be non-negative");
    glimmet_rng *g = rng_arg(rng);
    SEXP ans = PROTECT(alloc_output((R_xlen_t)m));
    double *x = REAL(ans);
    if (mu == 0 && sigma == 1) {
        glimmet_norm(x, m, g);
    } else {
        // Scale in cache-sized pieces right after drawing them.
        const int64_t chunk = 4096;
        for (int64_t k0 = 0; k0 < m; k0 += chunk) {
            int64_t len = m - k0 < chunk ? m - k0 : chunk;
            glimmet_norm(x + k0, len, g);
            for (int64_t k = k0; k < k0 + len; ++k) x[k] = mu + sigma * x[k];
        }
    }
    UNPROTECT(1);
    return ans;
}

SEXP C_rgamma(SEXP n, SEXP shape, SEXP rng) {
    int64_t m = count_arg(n);
    double a = num_arg(shape, "shape");
    if (!(a > 0)) Rf_error("'shape' must be positive");
    glimmet_rng *g = rng_arg(rng);
    SEXP ans = PROTECT(alloc_output((R_xlen_t)m));
    if (!glimmet_gamma(a, REAL(ans), m, g)) {
        UNPROTECT(1);
        const char *e = glimmet_last_error(g);
        Rf_error("%s", e ? e : "gamma draws failed");
    }
    UNPROTECT(1);
    return ans;
}

// n x d matrix of draws (one per row). glimmet_mvn works one draw per column,
// so draws are made in blocks that fit in cache and transposed into place
// (for d = 1 they are drawn in place); the first block factors sigma, later
// blocks reuse the stored factor.
SEXP C_rmvnorm(SEXP n, SEXP mean, SEXP sigma, SEXP rng) {
    int64_t m = count_arg(n);
    if (m > INT_MAX) Rf_error("'n' is too large for a matrix of draws");
    if (TYPEOF(sigma) != REALSXP || !Rf_isMatrix(sigma))
        Rf_error("'sigma' must be a numeric matrix");
    SEXP dim = Rf_getAttrib(sigma, R_DimSymbol);
    int d = INTEGER(dim)[0];
    if (d < 1 || INTEGER(dim)[1] != d) Rf_error("'sigma' must be a non-empty square matrix");
    if (TYPEOF(mean) != REALSXP || XLENGTH(mean) != d)
        Rf_error("'mean' must be a numeric vector of length nrow(sigma)");
    glimmet_rng *g = rng_arg(rng);

    SEXP ans = PROTECT(alloc_output((R_xlen_t)m * d));
    SEXP dims = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dims)[0] = (int)m;
    INTEGER(dims)[1] = d;
    Rf_setAttrib(ans, R_DimSymbol, dims);
    UNPROTECT(1);
    double *res = REAL(ans);
    int64_t block = 8192 / d;  // scratch of 64 KiB: stays in cache, no fresh pages
    if (block < 64) block = 64;
    if (block > m) block = m;
    double *factor = (double *)malloc(sizeof(double) * (size_t)d * d);
    double *tmp = (double *)malloc(sizeof(double) * (size_t)d * (block > 0 ? block : 1));
    if (!factor || !tmp) {
        free(factor);
        free(tmp);
        Rf_error("out of memory");
    }
    const double *cov = REAL(sigma);
    int64_t k0 = 0;
    do {
        int64_t len = m - k0 < block ? m - k0 : block;
        // One coordinate: the column of the result already has the layout of
        // the draws, so they go straight into it (no scratch, no copy).
        double *dst = d == 1 ? res + k0 : tmp;
        if (!glimmet_mvn("T", REAL(mean), k0 == 0 ? cov : NULL, d, len, dst, d, factor, g)) {
            free(factor);
            free(tmp);
            Rf_error("%s", glimmet_last_error(g));
        }
        if (d > 1)
            for (int64_t k = 0; k < len; ++k)
                for (int i = 0; i < d; ++i) res[(k0 + k) + (size_t)i * m] = tmp[i + k * d];
        k0 += len;
    } while (k0 < m);
    free(factor);
    free(tmp);
    UNPROTECT(1);
    return ans;
}

// Test hook exposing glimmet_mvn as is. Returns list(ok, error, out, factor):
// out is an ld x n matrix prefilled with NA, factor a copy of the buffer after
// the call. Sizes whose product overflows are passed on with a one-element
// buffer, which glimmet_mvn must reject without touching it.
SEXP C_mvn_raw(SEXP layout, SEXP mean, SEXP cov, SEXP d_, SEXP n_, SEXP ld_, SEXP factor,
               SEXP rng) {
    glimmet_rng *g = rng_arg(rng);
    if (TYPEOF(layout) != STRSXP || XLENGTH(layout) != 1 || STRING_ELT(layout, 0) == NA_STRING)
        Rf_error("'layout' must be a single string");
    int d = (int)whole_arg(d_, "d", -1e6, 1e6);
    int64_t n = (int64_t)whole_arg(n_, "n", -1e15, 1e15);
    int64_t ld = (int64_t)whole_arg(ld_, "ld", -0x1.0p62, 0x1.0p62);
    R_xlen_t dd = d > 0 ? (R_xlen_t)d * d : 0;
    if (mean != R_NilValue && (TYPEOF(mean) != REALSXP || XLENGTH(mean) != (d > 0 ? d : 0)))
        Rf_error("'mean' must be NULL or a numeric vector of length d");
    if (cov != R_NilValue && (TYPEOF(cov) != REALSXP || XLENGTH(cov) != dd))
        Rf_error("'cov' must be NULL or a numeric vector of length d*d");
    if (factor != R_NilValue && (TYPEOF(factor) != REALSXP || XLENGTH(factor) != dd))
        Rf_error("'factor' must be NULL or a numeric vector of length d*d");

    SEXP fac = PROTECT(factor == R_NilValue ? R_NilValue : Rf_duplicate(factor));
    SEXP out;
    double spare = NA_REAL, *outp;
    if (n > 0 && ld > 0 && ld > INT64_MAX / n) {
        out = PROTECT(R_NilValue);
        outp = &spare;
    } else if (n > 0 && ld > 0) {
        if (ld > INT_MAX || n > INT_MAX || ld * n > ((int64_t)1 << 26))
            Rf_error("output too large for this helper");
        out = PROTECT(Rf_allocMatrix(REALSXP, (int)ld, (int)n));
        outp = REAL(out);
        for (int64_t i = 0; i < ld * n; ++i) outp[i] = NA_REAL;
    } else {
        out = PROTECT(Rf_allocVector(REALSXP, 0));
        outp = &spare;
    }
    bool ok = glimmet_mvn(CHAR(STRING_ELT(layout, 0)),
                          mean == R_NilValue ? NULL : REAL(mean),
                          cov == R_NilValue ? NULL : REAL(cov), d, n, outp, ld,
                          fac == R_NilValue ? NULL : REAL(fac), g);
    const char *msg = glimmet_last_error(g);

    SEXP ans = PROTECT(Rf_allocVector(VECSXP, 4));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
    SET_STRING_ELT(names, 0, Rf_mkChar("ok"));
    SET_STRING_ELT(names, 1, Rf_mkChar("error"));
    SET_STRING_ELT(names, 2, Rf_mkChar("out"));
    SET_STRING_ELT(names, 3, Rf_mkChar("factor"));
    Rf_setAttrib(ans, R_NamesSymbol, names);
    SET_VECTOR_ELT(ans, 0, Rf_ScalarLogical(ok));
    SET_VECTOR_ELT(ans, 1, Rf_ScalarString(!ok && msg ? Rf_mkChar(msg) : NA_STRING));
    SET_VECTOR_ELT(ans, 2, out);
    SET_VECTOR_ELT(ans, 3, fac);
    UNPROTECT(4);
    return ans;
}

// Test hook: TRUE for each name that other packages can fetch.
SEXP C_has_callable(SEXP names) {
    if (TYPEOF(names) != STRSXP) Rf_error("'names' must be a character vector");
    R_xlen_t len = XLENGTH(names);
    SEXP ans = PROTECT(Rf_allocVector(LGLSXP, len));
    for (R_xlen_t i = 0; i < len; ++i)
        LOGICAL(ans)[i] = R_GetCCallable("glimmet", CHAR(STRING_ELT(names, i))) != NULL;
    UNPROTECT(1);
    return ans;
}

static const R_CallMethodDef call_methods[] = {
    {"C_rng_new", (DL_FUNC)&C_rng_new, 3},
    {"C_rng_from_r", (DL_FUNC)&C_rng_from_r, 0},
    {"C_rng_format", (DL_FUNC)&C_rng_format, 1},
    {"C_rng_copy", (DL_FUNC)&C_rng_copy, 1},
    {"C_rng_skip", (DL_FUNC)&C_rng_skip, 2},
    {"C_runif", (DL_FUNC)&C_runif, 2},
    {"C_rnorm", (DL_FUNC)&C_rnorm, 4},
    {"C_rgamma", (DL_FUNC)&C_rgamma, 3},
    {"C_rmvnorm", (DL_FUNC)&C_rmvnorm, 4},
    {"C_mvn_raw", (DL_FUNC)&C_mvn_raw, 8},
    {"C_has_callable", (DL_FUNC)&C_has_callable, 1},
    {NULL, NULL, 0}};

void attribute_visible R_init_glimmet(DllInfo *dll) {
    tag_symbol();
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_RegisterCCallable("glimmet", "glimmet_create", (DL_FUNC)&glimmet_create);
    R_RegisterCCallable("glimmet", "glimmet_free", (DL_FUNC)&glimmet_free);
    R_RegisterCCallable("glimmet", "glimmet_rng_from_R", (DL_FUNC)&glimmet_rng_from_R);
    R_RegisterCCallable("glimmet", "glimmet_seed", (DL_FUNC)&glimmet_seed);
    R_RegisterCCallable("glimmet", "glimmet_u01", (DL_FUNC)&glimmet_u01);
    R_RegisterCCallable("glimmet", "glimmet_norm", (DL_FUNC)&glimmet_norm);
    R_RegisterCCallable("glimmet", "glimmet_mvn", (DL_FUNC)&glimmet_mvn);
    R_RegisterCCallable("glimmet", "glimmet_gamma", (DL_FUNC)&glimmet_gamma);
    R_RegisterCCallable("glimmet", "glimmet_last_error", (DL_FUNC)&glimmet_last_error);
#ifdef GLIMMET_FAULT_INJECTION
    R_RegisterCCallable("glimmet", "glimmet_fault_arm", (DL_FUNC)&glimmet_fault_arm);
    R_RegisterCCallable("glimmet", "glimmet_fault_requests_made",
                        (DL_FUNC)&glimmet_fault_requests_made);
    R_RegisterCCallable("glimmet", "glimmet_fault_live", (DL_FUNC)&glimmet_fault_live);
#endif
}

}  // extern "C"
