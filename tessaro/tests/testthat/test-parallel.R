# Replicates over parallel workers: the result depends on the seed and the
# block size only, never on the workers.

m <- varma(A = array(c(0.5, 0.1, 0, 0.3), c(2, 2, 1)), B = array(diag(0.4, 2), c(2, 2, 1)),
           Sig = matrix(c(1, 0.3, 0.3, 2), 2))

# A socket cluster of two whose workers use this process's library paths (the
# tests may run with a relative R_LIBS, from another directory).
cluster_of_two <- function() {
  cl <- parallel::makePSOCKcluster(2)
  parallel::clusterCall(cl, function(p) invisible(.libPaths(p)), .libPaths())
  cl
}

test_that("blocks are the streams of one seed, combined in order", {
  x <- simulate_parallel(m, nsim = 5, seed = 11, n = 20, block = 2)
  expect_equal(dim(x), c(20, 2, 5))
  expect_identical(attr(x, "seed"), list(seed = 11, block = 2L))
  # block 2 holds replicates 3 and 4 and draws from stream 2
  b2 <- simulate(m, nsim = 2, n = 20, rng = glimmet::glimmet_rng(11, stream = 2))
  expect_identical(unclass(x)[, , 3:4], unclass(b2)[, , 1:2])
  # the last, smaller block
  b3 <- simulate(m, nsim = 1, n = 20, rng = glimmet::glimmet_rng(11, stream = 3))
  expect_identical(unclass(x)[, , 5], unclass(b3)[, ])
  one <- simulate_parallel(m, nsim = 1, seed = 11, n = 20)
  expect_equal(dim(one), c(20, 2))
})

test_that("the same numbers from forked and socket workers as in this process", {
  seq_x <- simulate_parallel(m, nsim = 7, seed = 3, n = 15, block = 2, shocks = TRUE)
  if (.Platform$OS.type == "unix") {
    for (k in c(1, 2, 7))
      expect_identical(simulate_parallel(m, nsim = 7, seed = 3, n = 15, block = 2,
                                         shocks = TRUE, workers = k), seq_x)
  }
  cl <- cluster_of_two()
  on.exit(parallel::stopCluster(cl), add = TRUE)
  expect_identical(simulate_parallel(m, nsim = 7, seed = 3, n = 15, block = 2, shocks = TRUE,
                                     workers = cl), seq_x)
  # a worker's error comes back with its own message
  expect_error(simulate_parallel(m, nsim = 4, seed = 1, n = 0, workers = cl),
               "^'n' must be a whole number of at least 1$")
  # the shocks travel with their series
  expect_equal(dim(attr(seq_x, "shocks")), c(15, 2, 7))
  expect_identical(unclass(attr(seq_x, "shocks"))[, , 7],
                   unclass(attr(simulate(m, n = 15, shocks = TRUE,
                                         rng = glimmet::glimmet_rng(3, stream = 4)),
                                "shocks"))[, ])
})

test_that("bad arguments are named", {
  expect_error(simulate_parallel(m, nsim = 0, seed = 1, n = 5), "'nsim'")
  expect_error(simulate_parallel(m, nsim = 2, seed = -1, n = 5), "'seed'")
  expect_error(simulate_parallel(m, nsim = 2, seed = 1, n = 5, block = 0.5), "'block'")
  expect_error(simulate_parallel(m, nsim = 2, seed = 1, n = 5, workers = "many"), "'workers'")
  expect_error(simulate_parallel(m, nsim = 2, seed = 1, n = 5, rng = glimmet::glimmet_rng(1)))
})

test_that("futures give the same numbers", {
  skip_if_not_installed("future")
  expect_identical(simulate_parallel(m, nsim = 5, seed = 9, n = 10, block = 2, workers = "future"),
                   simulate_parallel(m, nsim = 5, seed = 9, n = 10, block = 2))
})

test_that("a model made at top level runs on a socket cluster and under a future plan", {
  # as users call it: a script run by Rscript, the model in the global
  # environment; the workers find the packages through R_LIBS
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "suppressPackageStartupMessages(library(tessaro))",
    "m <- varma(A = 0.5, B = 0.2, Sig = 2)",
    "ref <- simulate_parallel(m, nsim = 7, seed = 5, n = 6, block = 2)",
    "cl <- parallel::makeCluster(2)",
    "z <- simulate_parallel(m, nsim = 7, seed = 5, n = 6, block = 2, workers = cl)",
    "parallel::stopCluster(cl)",
    "cat('cluster', identical(ref, z), '\\n')",
    "if (requireNamespace('future', quietly = TRUE)) {",
    "  future::plan(future::multisession, workers = 2)",
    "  f <- simulate_parallel(m, nsim = 7, seed = 5, n = 6, block = 2, workers = 'future')",
    "  future::plan(future::sequential)",
    "  cat('future', identical(ref, f), '\\n')",
    "}",
    "# the help page's example, its \\donttest part included",
    "ex <- example('simulate_parallel', package = 'tessaro', run.donttest = TRUE, echo = FALSE)",
    "cat('example', isTRUE(ex$value), '\\n')"), script)
  libs <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(script)), env = libs,
                                  stdout = TRUE, stderr = TRUE))
  expect_true("cluster TRUE " %in% out, info = paste(out, collapse = "\n"))
  expect_true("example TRUE " %in% out, info = paste(out, collapse = "\n"))
  if (requireNamespace("future", quietly = TRUE))
    expect_true("future TRUE " %in% out, info = paste(out, collapse = "\n"))
})

test_that("each worker runs one run of consecutive blocks", {
  # a stand-in for the blocks' work that records where each block ran
  run <- tessaro:::block_runner(NULL, 1, 1, list())
  body(run) <- quote(lapply(blocks, function(b) c(block = b, pid = Sys.getpid())))
  where <- function(workers, kind) {
    res <- tessaro:::run_groups(9, run, workers, kind)
    do.call(rbind, res)
  }
  runs_of <- function(w) rle(w[, "pid"])
  here <- where(NULL, "here")
  expect_identical(here[, "block"], 1:9)
  expect_identical(unique(here[, "pid"]), Sys.getpid())
  if (.Platform$OS.type == "unix") {
    # this process takes blocks 1-4, one forked child 5-9
    forked <- where(2, "fork")
    expect_identical(forked[, "block"], 1:9)
    expect_identical(runs_of(forked)$lengths, c(4L, 5L))
    expect_identical(forked[[1, "pid"]], Sys.getpid())
    # more workers than blocks: one block each
    expect_identical(length(runs_of(where(20, "fork"))$lengths), 9L)
  }
  cl <- cluster_of_two()
  on.exit(parallel::stopCluster(cl), add = TRUE)
  on_nodes <- where(cl, "cluster")
  expect_identical(on_nodes[, "block"], 1:9)
  expect_identical(runs_of(on_nodes)$lengths, c(4L, 5L))
  expect_false(any(on_nodes[, "pid"] == Sys.getpid()))
})

test_that("the default block depends on nsim only and keeps blocks of 10 up to 1000", {
  for (nsim in c(7, 1000, 2345)) {
    x <- simulate_parallel(m, nsim = nsim, seed = 4, n = 3)
    block <- max(10L, as.integer(ceiling(nsim / 100)))
    expect_identical(attr(x, "seed"), list(seed = 4, block = block))
    expect_identical(x, simulate_parallel(m, nsim = nsim, seed = 4, n = 3, block = block))
  }
  if (.Platform$OS.type == "unix")
    expect_identical(simulate_parallel(m, nsim = 2345, seed = 4, n = 3, workers = 2),
                     simulate_parallel(m, nsim = 2345, seed = 4, n = 3))
})

test_that("nsim and seed by position; the method's arguments by name, never taken for them", {
  # `n = ` once matched `nsim` partially
  ref <- simulate_parallel(m, nsim = 25, seed = 2, n = 200)
  expect_equal(dim(ref), c(200, 2, 25))
  expect_identical(simulate_parallel(m, 25, 2, n = 200), ref)
  expect_identical(simulate_parallel(m, n = 200, 25, 2), ref)
  expect_identical(simulate_parallel(m, 2, n = 200, nsim = 25), ref)
  o <- ou(tau = 1, cov = 1)
  tt <- c(0, 0.5, 2)
  expect_identical(simulate_parallel(o, 3, 8, times = tt),
                   simulate_parallel(o, nsim = 3, seed = 8, times = tt))
  expect_error(simulate_parallel(m, 25, 2, 200), "by name")
  expect_error(simulate_parallel(m, n = 200, seed = 2), "'nsim' is required")
})

test_that("arguments a simulation does not have are refused by name", {
  tt <- c(0, 0.5, 2)
  cases <- list(
    list(model = m, good = list(n = 5), what = "a varma model"),
    list(model = ou(tau = 1, cov = 1), good = list(times = tt), what = "an ou model"),
    list(model = slepian(B = 0.5, cov = 1.25), good = list(times = tt), what = "a slepian model"))
  for (case in cases) {
    msg <- sprintf("unknown argument(s) 'n.start', 'start.innov' for simulate() of %s", case$what)
    bad <- c(case$good, list(n.start = 3, start.innov = rnorm(5)))
    expect_error(do.call(simulate, c(list(case$model), bad)), msg, fixed = TRUE)
    # simulate_parallel() refuses them before any block runs
    expect_error(do.call(simulate_parallel, c(list(case$model, nsim = 2, seed = 1), bad)),
                 msg, fixed = TRUE)
    # a name the method has only after `...` must be given in full
    expect_error(do.call(simulate, c(list(case$model), case$good, list(rn = glimmet::glimmet_rng(1)))),
                 if (identical(case$what, "a varma model")) NA else "'rn'")
    # past the formals before `...`, an unnamed argument is shown by its value
    if (!identical(case$what, "a varma model"))
      expect_error(simulate(case$model, 1, NULL, case$good[[1]], 99),
                   "unknown argument(s) an unnamed argument (99) for simulate()", fixed = TRUE)
  }
  expect_error(simulate_parallel(m, 2, 1, n = 5, rng = glimmet::glimmet_rng(1)),
               "'rng' cannot be given")
})

# Runs an R script in a child process as users run one (Rscript, the
# packages through R_LIBS) and returns the lines it printed.
run_script <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(lines, script)
  libs <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = .Platform$path.sep)))
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                           env = libs, stdout = TRUE, stderr = TRUE))
}

# The part of a script's output that reports `what`: the words after it.
reported <- function(out, what) {
  line <- grep(paste0("^", what, " "), out, value = TRUE)
  if (length(line) != 1L) return(NA_character_)
  sub(paste0("^", what, " "), "", line)
}

test_that("workers on this host write their blocks into shared memory: the numbers of the blocks", {
  skip_on_os(c("windows", "mac", "solaris"))
  out <- run_script(c(
    "suppressPackageStartupMessages(library(tessaro))",
    "Sig <- matrix(c(1, 0.3, 0.3, 2), 2, dimnames = list(c('gdp', 'cpi'), c('gdp', 'cpi')))",
    "m <- varma(A = matrix(c(0.5, 0.1, 0, 0.3), 2), B = diag(0.4, 2), Sig = Sig)",
    # 2 x 250 x 300 values and as many shocks (1.2 MB each); blocks of 7, the last of 6
    "nsim <- 300; n <- 250; block <- 7",
    "sizes <- c(rep(block, 42), 6)",
    "blocks <- lapply(seq_along(sizes), function(b) simulate(m, nsim = sizes[b], n = n,",
    "  shocks = TRUE, rng = glimmet::glimmet_rng(5, stream = b)))",
    "ref_x <- unlist(lapply(blocks, function(b) as.vector(b)))",
    "ref_e <- unlist(lapply(blocks, function(b) as.vector(attr(b, 'shocks'))))",
    "here <- simulate_parallel(m, nsim = nsim, seed = 5, n = n, block = block, shocks = TRUE)",
    "stopifnot(identical(as.vector(here), ref_x), identical(as.vector(attr(here, 'shocks')), ref_e))",
    "shared_files <- function() list.files('/dev/shm', pattern = sprintf('^tessaro-%d-', Sys.getpid()))",
    "mapped <- function() any(grepl('tessaro', readLines('/proc/self/maps')) &",
    "                         grepl('(deleted)', readLines('/proc/self/maps'), fixed = TRUE))",
    "check <- function(label, workers) {",
    "  gc()",
    "  x <- simulate_parallel(m, nsim = nsim, seed = 5, n = n, block = block, shocks = TRUE,",
    "                         workers = workers)",
    "  cat(label, identical(x, here), identical(as.vector(x), ref_x),",
    "      identical(as.vector(attr(x, 'shocks')), ref_e), identical(dimnames(x), list(NULL, c('gdp', 'cpi'), NULL)),",
    "      mapped(), length(shared_files()) == 0, '\\n')",
    "}",
    "cl <- parallel::makeCluster(2)",
    "invisible(parallel::clusterCall(cl, function(p) invisible(.libPaths(p)), .libPaths()))",
    "check('fork', 2)",
    "check('socket', cl)",
    "if (requireNamespace('future', quietly = TRUE)) {",
    "  future::plan(future::multisession, workers = 2)",
    "  check('future', 'future')",
    "  future::plan(future::sequential)",
    "}",
    # workers that cannot open the shared memory (as on another host) send their blocks back
    "options(tessaro.parallel_shared = 'unreachable')",
    "check('unreachable_fork', 2)",
    "check('unreachable_socket', cl)",
    "options(tessaro.parallel_shared = FALSE)",
    "check('unshared', cl)",
    "parallel::stopCluster(cl)"))
  info <- paste(out, collapse = "\n")
  kinds <- c("fork", "socket", if (requireNamespace("future", quietly = TRUE)) "future")
  for (k in kinds)
    expect_identical(reported(out, k), "TRUE TRUE TRUE TRUE TRUE TRUE ", info = info)
  # the fallback gives the same numbers; without shared memory nothing is mapped
  for (k in c("unreachable_fork", "unreachable_socket"))
    expect_identical(reported(out, k), "TRUE TRUE TRUE TRUE TRUE TRUE ", info = info)
  expect_identical(reported(out, "unshared"), "TRUE TRUE TRUE TRUE FALSE TRUE ", info = info)
})

test_that("no shared-memory file is left after a worker's error, a time limit or an interrupt", {
  skip_on_os(c("windows", "mac", "solaris"))
  out <- run_script(c(
    "suppressPackageStartupMessages(library(tessaro))",
    "m <- varma(A = array(diag(0.1, 10), c(10, 10, 6)), B = array(diag(0.1, 10), c(10, 10, 6)),",
    "           Sig = diag(10))",
    "shared_files <- function() list.files('/dev/shm', pattern = sprintf('^tessaro-%d-', Sys.getpid()))",
    "cl <- parallel::makeCluster(2)",
    "invisible(parallel::clusterCall(cl, function(p) invisible(.libPaths(p)), .libPaths()))",
    # a simulation that fails in the workers only: the result is made (its
    # shape comes from this process) before any worker fails, as the workers see
    "simulate.flaky <- function(object, nsim = 1, seed = NULL, rng = NULL, ...) {",
    "  there <- list.files('/dev/shm', pattern = sprintf('^tessaro-%d-', object$home))",
    "  if (Sys.getpid() != object$home)",
    "    stop('the worker failed', if (length(there)) ' beside the shared file')",
    "  simulate(object$m, nsim = nsim, n = 50, rng = rng)",
    "}",
    "parallel::clusterExport(cl, 'simulate.flaky')",
    "fl <- structure(list(m = m, home = Sys.getpid()), class = 'flaky')",
    "e <- tryCatch(simulate_parallel(fl, nsim = 400, seed = 1, workers = cl), error = conditionMessage)",
    "cat('error', e == 'the worker failed beside the shared file', length(shared_files()) == 0, '\\n')",
    "e <- tryCatch(simulate_parallel(fl, nsim = 400, seed = 1, workers = 2), error = conditionMessage)",
    "cat('error_fork', e == 'the worker failed', '\\n')",
    # long calls (over a second of simulation per worker): one stopped by a
    # time limit while this process runs its own blocks (forked workers), one
    # by an interrupt (SIGINT, as Ctrl-C sends) while it waits for a socket
    # cluster
    "big <- function(w) simulate_parallel(m, nsim = 3000, seed = 1, n = 1000, workers = w)",
    "r <- local({",
    "  setTimeLimit(elapsed = 0.3, transient = TRUE)",
    "  on.exit(setTimeLimit())",
    "  tryCatch(big(2), error = conditionMessage)",
    "})",
    "cat('limit', is.character(r) && grepl('time limit', r), length(shared_files()) == 0, '\\n')",
    "system(sprintf('(sleep 0.5; kill -INT %d)', Sys.getpid()), wait = FALSE)",
    "r <- tryCatch(big(cl), interrupt = function(e) 'interrupted')",
    "cat('interrupt', identical(r, 'interrupted'), length(shared_files()) == 0, '\\n')",
    # the workers are usable again
    "parallel::stopCluster(cl)",
    "x <- simulate_parallel(m, nsim = 30, seed = 1, n = 1000, workers = 2)",
    "cat('after', identical(x, simulate_parallel(m, nsim = 30, seed = 1, n = 1000)), '\\n')"))
  info <- paste(out, collapse = "\n")
  expect_identical(reported(out, "error"), "TRUE TRUE ", info = info)
  expect_identical(reported(out, "error_fork"), "TRUE ", info = info)
  expect_identical(reported(out, "limit"), "TRUE TRUE ", info = info)
  expect_identical(reported(out, "interrupt"), "TRUE TRUE ", info = info)
  expect_identical(reported(out, "after"), "TRUE ", info = info)
})
