/* Calls tessaro's C functions the way another package does: LinkingTo for the
 * header, R_GetCCallable for the addresses. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <glimmet.h>
#include <tessaro.h>

/* Filled by R_init_tessarouser when the library loads; the routines below reach tessaro and
   glimmet only through these pointers. */
static tessaro_acvf_fn acvf;
static tessaro_sim_fn sim;
static tessaro_ou_create_fn ou_create;
static tessaro_ou_free_fn ou_free;
static tessaro_ou_sim_fn ou_sim;
static tessaro_last_error_fn last_error;
static glimmet_create_fn rng_create;
static glimmet_seed_fn rng_seed;
static glimmet_free_fn rng_free;

/* Returns a generator the caller owns and must release with rng_free. On failure Rf_error jumps
   back to R, so callers never see a null result. */
static glimmet_rng *seeded(SEXP seed) {
  glimmet_rng *g = rng_create(0);
  /* The seed passes through a double, so whole numbers are exact only up to 2^53 and a fraction is
     dropped: 7.9 seeds as 7. */
  if (g && !rng_seed((uint64_t)Rf_asReal(seed), 0, 0, g)) {
    rng_free(g);
    g = NULL;
  }
  if (!g) Rf_error("no generator");
  return g;
}

/* Autocovariances Gamma_0..Gamma_lagmax of a VARMA model (A r x r x p, B r x r x q). */
static SEXP user_acvf_c(SEXP A, SEXP B, SEXP Sig, SEXP lagmax) {
  /* lagmax is read without coercion, so it must be an integer vector (4L, not 4). */
  int r = Rf_nrows(Sig), n = INTEGER(lagmax)[0];
  /* The order follows from the array length: r = 2 with 12 coefficients gives 12 / 4 = 3, and NULL
     gives order 0. The cast makes r * r a 64-bit product on 64-bit builds. */
  int p = Rf_isNull(A) ? 0 : (int)(Rf_xlength(A) / ((R_xlen_t)r * r));
  int q = Rf_isNull(B) ? 0 : (int)(Rf_xlength(B) / ((R_xlen_t)r * r));
  /* Lag 0 takes a slice too, so lagmax 4 needs 5. */
  SEXP S = PROTECT(Rf_alloc3DArray(REALSXP, r, r, n + 1));
  bool ok = acvf(Rf_isNull(A) ? NULL : REAL(A), Rf_isNull(B) ? NULL : REAL(B), REAL(Sig), p, q,
                 r, REAL(S), n);
  UNPROTECT(1);
  if (!ok) Rf_error("%s", last_error());
  return S;
}

/* M replicates of n values (r x n x M) from the generator seeded with seed. */
static SEXP user_sim_c(SEXP A, SEXP B, SEXP Sig, SEXP n, SEXP M, SEXP seed) {
  int r = Rf_nrows(Sig), nn = Rf_asInteger(n), mm = Rf_asInteger(M);
  int p = Rf_isNull(A) ? 0 : (int)(Rf_xlength(A) / ((R_xlen_t)r * r));
  int q = Rf_isNull(B) ? 0 : (int)(Rf_xlength(B) / ((R_xlen_t)r * r));
  SEXP X = PROTECT(Rf_alloc3DArray(REALSXP, r, nn, mm));
  glimmet_rng *g = seeded(seed);
  /* The null arguments leave out the mean, the initial values and the shock output. */
  bool ok = sim(Rf_isNull(A) ? NULL : REAL(A), Rf_isNull(B) ? NULL : REAL(B), REAL(Sig), NULL, 0,
                p, q, r, nn, mm, NULL, 0, 1, REAL(X), NULL, g);
  /* Released before the check of ok, because Rf_error does not return and would skip it. */
  rng_free(g);
  UNPROTECT(1);
  if (!ok) Rf_error("%s", last_error());
  return X;
}

/* One OU path (n x nt) with persistence times tau and covariance cov. */
static SEXP user_ou_sim_c(SEXP tau, SEXP cov, SEXP times, SEXP seed) {
  int n = Rf_length(tau), nt = Rf_length(times);
  tessaro_ou *model = ou_create(REAL(tau), REAL(cov), NULL, n);
  if (!model) Rf_error("%s", last_error());
  SEXP X = PROTECT(Rf_allocMatrix(REALSXP, n, nt));
  glimmet_rng *g = seeded(seed);
  /* One replicate, so the n x nt matrix holds the whole output. */
  bool ok = ou_sim(model, REAL(times), nt, 1, REAL(X), g);
  rng_free(g);
  ou_free(model);
  UNPROTECT(1);
  if (!ok) Rf_error("%s", last_error());
  return X;
}

/* The number is the argument count R checks on .Call; the null row ends the table. */
static const R_CallMethodDef calls[] = {
    {"user_acvf_c", (DL_FUNC)&user_acvf_c, 4},
    {"user_sim_c", (DL_FUNC)&user_sim_c, 6},
    {"user_ou_sim_c", (DL_FUNC)&user_ou_sim_c, 4},
    {NULL, NULL, 0},
};

void R_init_tessarouser(DllInfo *dll) {
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  /* With this, .Call accepts only the registered symbol objects, not names given as strings. */
  R_forceSymbols(dll, TRUE);
  /* R_GetCCallable raises an R error for an unregistered name, so tessaro and glimmet must already
     be loaded. */
  acvf = (tessaro_acvf_fn)R_GetCCallable("tessaro", "tessaro_acvf");
  sim = (tessaro_sim_fn)R_GetCCallable("tessaro", "tessaro_sim");
  ou_create = (tessaro_ou_create_fn)R_GetCCallable("tessaro", "tessaro_ou_create");
  ou_free = (tessaro_ou_free_fn)R_GetCCallable("tessaro", "tessaro_ou_free");
  ou_sim = (tessaro_ou_sim_fn)R_GetCCallable("tessaro", "tessaro_ou_sim");
  last_error = (tessaro_last_error_fn)R_GetCCallable("tessaro", "tessaro_last_error");
  rng_create = (glimmet_create_fn)R_GetCCallable("glimmet", "glimmet_create");
  rng_seed = (glimmet_seed_fn)R_GetCCallable("glimmet", "glimmet_seed");
  rng_free = (glimmet_free_fn)R_GetCCallable("glimmet", "glimmet_free");
}
