# Benchmark of simulate_parallel(): 10,000 replicates of a VARMA(1, 1) with
# r = 5 and n = 200, in this process with one simulate() call against
# simulate_parallel(..., workers = 2) on
#  - forked workers (workers = 2: this process and one forked from it),
#  - a socket cluster of 2 (parallel::makeCluster(2), its defaults),
#  - the same with sockets that do not hold back small writes
#    (options(socketOptions = "no-delay") when the cluster is made): with the
#    default, a message of more than 4 KB to a worker (the model and the
#    function that runs the blocks) can wait about 40 ms for the rest of it,
#  - futures on 2 socket workers started as plan(multisession, workers = 2)
#    starts them (parallelly::makeClusterPSOCK(2), under plan(cluster)),
#  - the same with no-delay sockets,
# with the default block. The cluster and the future workers are started
# before the timing, as a user would start them once for many calls; the
# time includes sending the model, simulating, returning the replicates and
# combining them. Times are elapsed seconds (the work runs in several
# processes), medians over interleaved rounds after one warm-up round; the
# load average of the machine is printed, since other work on the same cores
# slows the parallel runs. Targets print as PASS/MISS; a MISS does not fail
# the run.
#
# Run: R_LIBS=<library with tessaro and glimmet> Rscript --vanilla bench/parallel.R

source(file.path("bench", "record.R"))
suppressPackageStartupMessages(library(tessaro))

rounds <- 7L
nsim <- 10000L
n <- 200L
target <- 1.6

verdict <- function(label, ok) cat(sprintf("%-4s %s\n", if (ok) "PASS" else "MISS", label))
elapsed <- function(f) {
  gc(verbose = FALSE)
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}
load_avg <- function()
  if (file.exists("/proc/loadavg")) scan("/proc/loadavg", n = 1, quiet = TRUE) else NA

r <- 5
A <- diag(0.5, r)
A[cbind(1:4, 2:5)] <- 0.2
B <- diag(0.3, r)
B[cbind(2:5, 1:4)] <- -0.1
Sig <- diag(r) + 0.3
m <- varma(A = A, B = B, Sig = Sig)

forked <- .Platform$OS.type == "unix"
cl <- parallel::makeCluster(2)
op <- options(socketOptions = "no-delay")
cl_nodelay <- parallel::makeCluster(2)
options(op)
# the workers see this process's library paths, whatever the working directory
for (x in list(cl, cl_nodelay))
  invisible(parallel::clusterCall(x, function(p) invisible(.libPaths(p)), .libPaths()))
has_future <- requireNamespace("future", quietly = TRUE) &&
  requireNamespace("parallelly", quietly = TRUE)
if (has_future) {
  fut <- parallelly::makeClusterPSOCK(2)
  op <- options(socketOptions = "no-delay")
  fut_nodelay <- parallelly::makeClusterPSOCK(2)
  options(op)
  future::plan(future::cluster, workers = fut)
}
# futures on the no-delay workers; switching plans between clusters that
# exist takes a few milliseconds, counted in that contender's time
on_nodelay <- function(f) {
  old <- future::plan(future::cluster, workers = fut_nodelay)
  on.exit(future::plan(old))
  f()
}

contenders <- list(
  simulate = function() simulate(m, nsim = nsim, n = n, rng = glimmet::glimmet_rng(1)),
  blocks_here = function() simulate_parallel(m, nsim = nsim, seed = 1, n = n),
  fork = if (forked) function() simulate_parallel(m, nsim = nsim, seed = 1, n = n, workers = 2),
  socket = function() simulate_parallel(m, nsim = nsim, seed = 1, n = n, workers = cl),
  socket_nodelay = function() simulate_parallel(m, nsim = nsim, seed = 1, n = n, workers = cl_nodelay),
  future = if (has_future)
    function() simulate_parallel(m, nsim = nsim, seed = 1, n = n, workers = "future"),
  future_nodelay = if (has_future)
    function() on_nodelay(function()
      simulate_parallel(m, nsim = nsim, seed = 1, n = n, workers = "future")))
contenders <- contenders[!vapply(contenders, is.null, logical(1))]

# the workers give the numbers of the blocks run here
ref <- contenders$blocks_here()
for (k in setdiff(names(contenders), c("simulate", "blocks_here")))
  if (!identical(contenders[[k]](), ref)) stop(sprintf("%s workers gave other numbers", k))
rm(ref)

cat(sprintf("R %s, %d cores, load average %.2f at the start; %d rounds, medians\n",
            getRversion(), parallel::detectCores(), load_avg(), rounds))
cat(sprintf("VARMA(1, 1), r = %d, n = %d, %d replicates (%.0f MB), default block %d\n",
            r, n, nsim, 8 * r * n * nsim / 1e6, attr(contenders$blocks_here(), "seed")$block))
times <- matrix(NA_real_, rounds + 1L, length(contenders),
                dimnames = list(NULL, names(contenders)))
for (i in seq_len(rounds + 1L))
  for (k in names(contenders)) times[i, k] <- elapsed(contenders[[k]])
med <- apply(times[-1L, , drop = FALSE], 2, median)
cat(sprintf("load average %.2f at the end\n", load_avg()))

base <- med[["simulate"]]
cat(sprintf("in this process, simulate(): %.3f s\n", base))
cat(sprintf("in this process, simulate_parallel(workers = NULL): %.3f s (%.2f x simulate())\n",
            med[["blocks_here"]], med[["blocks_here"]] / base))
labels <- c(fork = "forked workers (workers = 2)", socket = "socket cluster of 2",
            socket_nodelay = "socket cluster of 2, no-delay sockets",
            future = "future, 2 multisession-style workers",
            future_nodelay = "future, the same, no-delay sockets")
for (k in intersect(names(labels), names(med))) {
  ratio <- base / med[[k]]
  cat(sprintf("%-40s %.3f s: %.2f times as fast as simulate()\n", labels[[k]], med[[k]], ratio))
  verdict(sprintf("%s at least %.1f times faster than in-process", labels[[k]], target),
          ratio >= target)
  record(sprintf("simulate_parallel, VARMA(1,1), r = 5, n = 200, 10000 replicates, %s", labels[[k]]),
         "tessaro simulate_parallel()", "tessaro simulate() in-process", ratio,
         sprintf("%.1fx faster", target), ratio >= target)
}
if (!forked) cat("forked workers: not on this platform\n")
if (!has_future) cat("future or parallelly not installed: the future workers were skipped\n")
if (has_future) future::plan(future::sequential)
for (x in c(list(cl, cl_nodelay), if (has_future) list(fut, fut_nodelay))) parallel::stopCluster(x)
