# Sweep of the simulations against the floor over the shapes users meet, so
# that a regression away from the headline points of `make bench` shows:
# VARMA from r = 1 to 40 and nsim from 1 to 1e5, OU (persistence times and
# full drift) and Slepian paths at irregular gamma-distributed times, and the
# gamma times themselves.
#
# The floor is glimmet's time for the same number of standard normals into a
# fresh result (gl_rnorm). Each row times the floor, the entry point (.Call)
# and, where there is one, the R function users call (simulate() or
# gamma_times()); the ratios are their times over the floor's. Repetitions are
# interleaved (each round times every contender of the row once, in
# alternating order), times are CPU seconds of this process, each call after
# a collection and with R's own collections taken out (as in bench/ou.R), the
# first round is a warm-up and medians are reported. A row is marked MISS when a ratio is above
# its target or when the R function adds more than 10 % to the entry point.
# Rows whose current code is slow (the drift form at large n) use fewer
# values; the "values" column says how many.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/sweep.R
# (make bench-sweep). Writes the table also to build/bench/sweep.csv, or to
# $TESSARO_SWEEP_CSV; TESSARO_SWEEP_ONLY=<regular expression> runs only the
# rows whose family and shape match it.

suppressPackageStartupMessages({
  library(tessaro)
  library(glimmet)
})
options(width = 200)

rounds <- 6L
budget <- 0.05  # CPU seconds of calls per contender and round (at least one call)
overhead_limit <- 1.1  # R function time / entry point time
sweep_csv <- Sys.getenv("TESSARO_SWEEP_CSV", file.path("build", "bench", "sweep.csv"))

# CPU seconds of this process from clock_gettime (proc.time() counts whole
# milliseconds, too coarse for calls of a few), through a helper compiled here.
work <- tempfile("sweep-")
dir.create(work)
clock_src <- file.path(work, "sweep_clock.c")
writeLines(c("#include <time.h>", "#include <Rinternals.h>",
             "SEXP sweep_cpu(void) {",
             "  struct timespec ts;",
             "  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);",
             "  return ScalarReal(ts.tv_sec + 1e-9 * ts.tv_nsec);",
             "}"), clock_src)
clock_so <- file.path(work, paste0("sweep_clock", .Platform$dynlib.ext))
built <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", shQuote(clock_so),
                                                  shQuote(clock_src)), stdout = TRUE, stderr = TRUE)
if (!file.exists(clock_so)) stop("could not build the clock helper:\n", paste(built, collapse = "\n"))
dyn.load(clock_so)
clock <- getNativeSymbolInfo("sweep_cpu", PACKAGE = "sweep_clock")
cpu <- function() .Call(clock)

# CPU seconds per call of f, over at least `budget` seconds of calls. Calls
# whose results hold `bytes` bytes start after a collection (not timed) once
# 64 MB of results may have piled up, so that every call gets its result from
# fresh memory of the same kind (the packages hand out huge pages only up to
# 128 MB of live results); R's collections during a call are taken out too.
time_per_call <- function(f, budget, bytes) {
  calls <- 0L
  used <- 0
  piled <- Inf
  repeat {
    if (piled + bytes > 64 * 2^20) {
      gc(verbose = FALSE)
      piled <- 0
    }
    gc0 <- sum(gc.time()[1:2])
    start <- cpu()
    f()
    used <- used + (cpu() - start) - (sum(gc.time()[1:2]) - gc0)
    piled <- piled + bytes
    calls <- calls + 1L
    if (used >= budget) break
  }
  used / calls
}

# Median seconds per call of each contender over the rounds after the first.
time_row <- function(contenders, bytes) {
  times <- matrix(NA_real_, rounds, length(contenders), dimnames = list(NULL, names(contenders)))
  for (round in seq_len(rounds)) {
    order <- if (round %% 2L) names(contenders) else rev(names(contenders))
    for (k in order) times[round, k] <- time_per_call(contenders[[k]], budget, bytes[[k]])
  }
  apply(times[-1L, , drop = FALSE], 2, median)
}

rng_sim <- glimmet_rng(20260301)
rng_floor <- glimmet_rng(20260302)
floor_call <- function(count) function() gl_rnorm(count, rng = rng_floor)

# ---- models ----

set.seed(20260303)
# Matrices scaled so that the companion spectral radius is `radius`.
scaled_coefs <- function(r, k, radius) {
  if (k == 0L) return(NULL)
  C <- array(rnorm(r * r * k) / sqrt(r * k), c(r, r, k))
  companion_radius <- function(C) {
    M <- matrix(0, r * k, r * k)
    M[1:r, ] <- matrix(C, r)
    if (k > 1L) M[(r + 1):(r * k), 1:(r * (k - 1L))] <- diag(r * (k - 1L))
    max(Mod(eigen(M, only.values = TRUE)$values))
  }
  # the radius of (c C_1, c^2 C_2, ...) is c times that of (C_1, C_2, ...)
  c0 <- radius / companion_radius(C)
  for (i in seq_len(k)) C[, , i] <- C[, , i] * c0^i
  C
}
random_varma <- function(r, p, q) {
  S <- matrix(rnorm(r * r), r)
  varma(A = scaled_coefs(r, p, 0.8), B = scaled_coefs(r, q, 0.5),
        Sig = crossprod(S) / r + diag(r))
}

# Persistence times from 0.5 to 2, correlations 0.3^|i - j|.
tau_ou <- function(n) {
  tau <- if (n == 1L) 1 else exp(seq(log(0.5), log(2), length.out = n))
  ou(tau = tau, cov = 0.3^abs(outer(1:n, 1:n, "-")))
}
# A full drift I + N(0, 0.3^2 / n) entries and the stationary covariance of
# the driving covariance I (Lyapunov equation A S + S A' = I).
drift_ou <- function(n) {
  A <- diag(n) + matrix(rnorm(n * n, sd = 0.3 / sqrt(n)), n)
  S <- matrix(solve(diag(n) %x% A + A %x% diag(n), as.vector(diag(n))), n)
  ou(drift = A, cov = (S + t(S)) / 2)
}
slepian_model <- function(n) {
  S <- 0.3^abs(outer(1:n, 1:n, "-"))
  slepian(B = 0.4 * diag(n), cov = S + 0.16 * S)  # Sig = S for a diagonal B = 0.4 I
}

# Number of elementary intervals the Slepian simulation draws for times tt:
# the pieces between consecutive window boundaries t - 2, t - 1, t that some
# window [t - 2, t] covers.
slepian_intervals <- function(tt) {
  b <- sort(unique(c(tt - 2, tt - 1, tt)))
  mid <- (b[-1] + b[-length(b)]) / 2
  sum(findInterval(mid, tt - 2) > findInterval(mid, tt))
}

gtimes <- function(nt) gamma_times(nt, shape = 2, mean_gap = 0.1, seed = nt)

# ---- rows ----

rows <- list()
add <- function(family, shape, values, target, entry, sim = NULL, normals = values,
                note = "") {
  rows[[length(rows) + 1L]] <<- list(family = family, shape = shape, values = values,
                                     normals = normals, target = target, entry = entry,
                                     sim = sim, note = note)
}

varma_row <- function(label, m, n, nsim, target = 1.5) {
  entry <- function() .Call(tessaro:::tessaro_sim_R, m$A, m$B, NULL, m$Sig, NULL, NULL, NULL,
                            as.integer(n), as.integer(nsim), FALSE, rng_sim)
  sim <- function() simulate(m, nsim = nsim, n = n, rng = rng_sim)
  add("VARMA", sprintf("%s, n = %g, nsim = %g", label, n, nsim), m$r * n * nsim, target, entry, sim)
}
# The grid: every r of 1, 2, 3, 5, 10, 20, 40 with orders (p, q) from pure AR
# and pure MA to VARMA(4,4), and nsim 1, 100 and 1e4, each call making about
# 1e6 values (n at least 2 max(p, q)); r = 40 only in its own target. Then
# the shapes of many short replicates.
orders <- list(c(1L, 0L), c(2L, 1L), c(4L, 0L), c(0L, 4L), c(1L, 1L), c(4L, 4L))
for (r in c(1L, 2L, 3L, 5L, 10L, 20L, 40L)) {
  for (o in orders) {
    m <- random_varma(r, o[1], o[2])
    for (ns in c(1, 100, 1e4)) {
      n <- max(round(1e6 / (r * ns)), 2L * max(o))
      varma_row(sprintf("r = %d, VARMA(%d,%d)", r, o[1], o[2]), m, n, ns,
                target = if (r > 20L) 2 else 1.5)
    }
  }
}
varma_row("r = 3, VARMA(1,1)", random_varma(3L, 1L, 1L), 100, 1e5)
varma_row("r = 1, VARMA(2,1)", random_varma(1L, 2L, 1L), 10, 1e5)

ou_row <- function(label, model, nt, nsim, target) {
  nt <- round(nt)
  tt <- gtimes(nt)
  first <- if (is.null(model$drift)) model$tau else unname(model$drift)
  cov <- unname(model$cov)
  entry <- function() .Call(tessaro:::tessaro_ou_sim_R, first, cov, model$mu, tt, nsim, rng_sim)
  sim <- function() simulate(model, nsim = nsim, times = tt, rng = rng_sim)
  add("OU", sprintf("%s, n = %d, %d x %g times", label, model$n, nsim, nt),
      model$n * nt * nsim, target, entry, sim)
}
for (n in c(1L, 3L, 10L)) ou_row("tau form", tau_ou(n), 1e6 / n, 1L, 2)
ou_row("tau form", tau_ou(3L), 1e4 / 3, 100L, 2)
ou_row("drift form", drift_ou(3L), 1e6 / 3, 1L, 3)
ou_row("drift form", drift_ou(10L), 1e5, 1L, 3)
ou_row("drift form", drift_ou(30L), 1000, 1L, NA)
ou_row("drift form", drift_ou(10L), 1000, 100L, 3)

slepian_row <- function(n, nt, nsim) {
  nt <- round(nt)
  model <- slepian_model(n)
  tt <- gtimes(nt)
  entry <- function() .Call(tessaro:::tessaro_slepian_sim_R, model$B, model$factor, model$mu, tt,
                            nsim, rng_sim)
  sim <- function() simulate(model, nsim = nsim, times = tt, rng = rng_sim)
  add("Slepian", sprintf("n = %d, %d x %g times", n, nsim, nt), n * nt * nsim, 2, entry, sim,
      normals = n * slepian_intervals(tt) * nsim, note = "target per normal drawn")
}
for (n in c(1L, 3L, 10L)) slepian_row(n, 1e6 / n, 1L)
slepian_row(3L, 1e4 / 3, 100L)

# Shape 0.3 cannot make one grid of 1e6 times: its gaps vanish against the
# times reached (a call of 1e4 times fails about 3 times in 4). Its 1e6 times
# are drawn in 1000 calls of 1000 times, of which a few in a hundred fail on
# such a gap (the failed calls' work counts); the floor stays one call of 1e6
# normals. gamma_times() is timed only for one call of 1e6 times. At shape 0.7
# a call of 1e6 times fails now and then for the same reason.
gamma_entry <- function(count, shape) {
  function() tryCatch(.Call(tessaro:::tessaro_gamma_times_R, as.integer(count), shape, 1e-6,
                            rng_sim), error = function(e) NULL)
}
for (shape in c(0.3, 0.7, 2, 10)) {
  local({
    s <- shape
    if (s < 0.5) {
      one <- gamma_entry(1000L, s)
      add("gamma_times", sprintf("shape %g, 1000 x 1e3 times", s), 1e6, 3,
          function() for (i in 1:1000) one())
    } else {
      add("gamma_times", sprintf("shape %g, 1e6 times", s), 1e6, 3, gamma_entry(1e6, s),
          function() tryCatch(gamma_times(1e6, s, mean_gap = 1e-6, rng = rng_sim),
                              error = function(e) NULL))
    }
  })
}

# ---- run ----

# TESSARO_SWEEP_ONLY=<regular expression> keeps the rows whose family and
# shape match it.
only <- Sys.getenv("TESSARO_SWEEP_ONLY")
if (nzchar(only))
  rows <- Filter(function(row) grepl(only, paste(row$family, row$shape)), rows)

cat(sprintf("R %s, %d rounds (first a warm-up), medians of CPU time; floor = gl_rnorm of the same count\n\n",
            getRversion(), rounds))
started <- cpu()
wall <- proc.time()[["elapsed"]]
results <- lapply(rows, function(row) {
  contenders <- list(floor = floor_call(row$values), entry = row$entry)
  if (!is.null(row$sim)) contenders$sim <- row$sim
  if (row$normals != row$values) contenders$floor_normals <- floor_call(row$normals)
  bytes <- c(floor = 8 * row$values, entry = 8 * row$values, sim = 8 * row$values,
             floor_normals = 8 * row$normals)
  med <- time_row(contenders, bytes)
  entry <- med[["entry"]] / med[["floor"]]
  sim <- if (is.null(row$sim)) NA_real_ else med[["sim"]] / med[["floor"]]
  per_normal <- if (row$normals != row$values) med[["entry"]] / med[["floor_normals"]] else NA_real_
  sim_normal <- if (row$normals != row$values && !is.null(row$sim))
    med[["sim"]] / med[["floor_normals"]] else NA_real_
  judged <- c(if (is.na(per_normal)) c(entry, sim) else c(per_normal, sim_normal))
  overhead <- sim / entry
  miss <- (!is.na(row$target) && any(judged > row$target, na.rm = TRUE)) ||
    isTRUE(overhead > overhead_limit)
  out <- data.frame(family = row$family, shape = row$shape, values = row$values,
                    floor_ms = 1e3 * med[["floor"]], entry = entry, simulate = sim,
                    sim_over_entry = overhead, entry_per_normal = per_normal,
                    simulate_per_normal = sim_normal,
                    us_per_call = 1e6 * med[["entry"]],
                    target = row$target, result = if (miss) "MISS" else "ok")
  cat(sprintf("%-12s %-40s entry %7.2f  simulate %7.2f%s  %s\n", row$family, row$shape, entry, sim,
              if (is.na(per_normal)) "" else sprintf("  per normal %5.2f / %5.2f", per_normal, sim_normal),
              out$result))
  out
})
res <- do.call(rbind, results)
fmt <- function(x, d = 2) ifelse(is.na(x), "-", formatC(x, format = "f", digits = d))
table <- data.frame(family = res$family, shape = res$shape, values = format(res$values, digits = 3),
                    `floor ms` = fmt(res$floor_ms), entry = fmt(res$entry),
                    `simulate()` = fmt(res$simulate), `sim/entry` = fmt(res$sim_over_entry),
                    `per normal (entry / sim)` = ifelse(is.na(res$entry_per_normal), "-",
                      paste(fmt(res$entry_per_normal), "/", fmt(res$simulate_per_normal))),
                    target = ifelse(is.na(res$target), "-", paste("<=", res$target)),
                    result = res$result, check.names = FALSE)
cat("\nRatios to the floor (time / time of glimmet's normals of the same count); sim/entry at most",
    overhead_limit, "\n")
print(table, row.names = FALSE, right = FALSE)
drift30 <- res$us_per_call[res$family == "OU" & grepl("drift form, n = 30", res$shape)]
if (length(drift30))
  cat(sprintf("OU drift form, n = 30: %.1f us per time through the entry point\n", drift30 / 1000))
cat(sprintf("%d of %d rows within their targets; sweep took %.0f s of CPU, %.0f s in all\n",
            sum(res$result == "ok"), nrow(res), cpu() - started,
            proc.time()[["elapsed"]] - wall))
dir.create(dirname(sweep_csv), recursive = TRUE, showWarnings = FALSE)
utils::write.csv(res, sweep_csv, row.names = FALSE)
