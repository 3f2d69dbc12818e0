#' Replicates of a simulation spread over parallel workers
#'
#' Runs `nsim` replicates of any of the package's simulations in blocks of
#' `block` replicates, each block with a generator of its own: block `b` (1,
#' 2, ...) draws from `glimmet_rng(seed, stream = b)`. The result depends only
#' on `seed` and `block`, never on the number of workers or on how the blocks
#' are scheduled: one worker, two, seven or none give the same numbers.
#' Generators are made inside the workers and never shared between them.
#'
#' The combined result has the shape of `simulate()` with the same `nsim`:
#' one replicate is a matrix, several an array with the replicates last. A
#' simulation that returns a list (for instance series and shocks) is combined
#' element by element. The numbers differ from `simulate(object, nsim, seed =
#' seed)`, which draws every replicate from one generator seeded through R.
#'
#' **Workers.** The blocks are split into as many runs of consecutive blocks
#' as there are workers, one run per worker, so that each worker starts once
#' and returns its replicates in one piece. With `workers = k` the runs go to
#' this R process and `k - 1` processes forked from it; with a cluster, one
#' run per node; with `"future"`, one future per worker of the current plan
#' ([future::nbrOfWorkers()]) and one run in this R process, made while the
#' futures start (which takes their workers some tens of milliseconds). The
#' model and the arguments travel with the runs, so a model made at top
#' level works on any cluster.
#'
#' **Choosing `block`.** Each block makes a generator and calls `simulate()`
#' once, which costs some tens of microseconds: a block should take much
#' longer than that. There should also be several blocks per worker, so that
#' the workers finish together. The default, `max(10, ceiling(nsim / 100))`,
#' makes at most 100 blocks (blocks of 10 up to `nsim = 1000`), which suits
#' up to a few dozen workers; with more, choose `block` so that `nsim / block`
#' is several times their number. The default depends on `nsim`: with the
#' same `block` the replicates of a smaller `nsim` are the first ones of a
#' larger `nsim` (whole blocks are the same), with the default block of each
#' they are not. The block used is recorded in the result.
#'
#' **Returning the replicates.** A simulation as cheap per value as a VARMA
#' model makes its numbers about as fast as they can be sent between
#' processes. So on Linux, for 20 replicates or more and a result of 1 MB or
#' more, the result is made first, in shared memory, and workers on this
#' machine write their blocks straight into it: forked workers through a
#' memory file they inherit, socket and future workers through a file in
#' `/dev/shm` with a random name, readable by your user only, that is
#' removed as soon as the workers are done (also after an error or an
#' interrupt). Workers that cannot open it (on another machine) send their
#' blocks back as usual; the numbers are the same either way. The shape of
#' the result is learnt from a run of two replicates in this process. The
#' memory of such a result is not counted by R's garbage collector (as
#' with memory-mapped data); it is released when the result is.
#'
#' With socket workers ([parallel::makeCluster()], future's `multisession`),
#' the model and the function that runs the blocks can wait about 40 ms on
#' their way to each worker, since this process's end of a worker's socket
#' holds back small writes until the worker acknowledges the first part;
#' `options(socketOptions = "no-delay")`, set before the workers are started,
#' removes that wait.
#'
#' @param object A model: [varma()], [ou()] or [slepian()].
#' @param ... Further arguments of the model's `simulate()` method, by their
#'   full names (for instance `n`, `times`, `mean`), the same for every block.
#'   Names the method does not have are refused.
#' @param nsim Number of replicates. It and `seed` may also be given by
#'   position after `object`, as in `simulate_parallel(m, 1000, 1, n = 200)`.
#' @param seed A whole number from 0 to \eqn{2^{53}}{2^53}: the seed of every
#'   block's generator.
#' @param block Number of replicates per block (the last block may be
#'   smaller); `NULL` for `max(10, ceiling(nsim / 100))`. Keep it fixed to
#'   reproduce a result.
#' @param workers Where the blocks run: `NULL` in this R process, one after
#'   the other; a whole number `k` for `k` processes, this one and `k - 1`
#'   forked from it ([parallel::mcparallel()], not on Windows); a cluster
#'   made by [parallel::makeCluster()] (socket or fork workers, on this or
#'   other machines, each with tessaro installed); or `"future"` for futures
#'   ([future::future()]) under the current [future::plan()].
#' @return The replicates, as `simulate()` returns them, with the attribute
#'   `"seed"` set to `list(seed = seed, block = block)`.
#' @seealso [glimmet::glimmet_rng()] on streams.
#' @examples
#' m <- varma(A = array(0.6, c(1, 1, 1)), Sig = matrix(1))
#' x <- simulate_parallel(m, nsim = 6, seed = 1, n = 50, block = 2)
#' y <- simulate_parallel(m, nsim = 6, seed = 1, n = 50, block = 2, workers = 1)
#' identical(x, y)
#' # nsim and seed by position
#' dim(simulate_parallel(m, 6, 1, n = 50))
#' \donttest{
#' cl <- parallel::makeCluster(2)
#' z <- simulate_parallel(m, nsim = 6, seed = 1, n = 50, block = 2, workers = cl)
#' parallel::stopCluster(cl)
#' identical(x, z)
#' }
#' @export
simulate_parallel <- function(object, ..., nsim, seed, block = NULL, workers = NULL) {
  args <- list(...)
  # nsim and seed come after `...` so that the arguments of the method are
  # never taken for them by partial matching (`n = ` is not `nsim`); given by
  # position they arrive in `...` unnamed, in their order.
  named <- if (is.null(names(args))) rep(FALSE, length(args)) else nzchar(names(args))
  loose <- which(!named)
  if (missing(nsim) && length(loose)) {
    nsim <- args[[loose[1]]]
    loose <- loose[-1]
  }
  if (missing(seed) && length(loose)) {
    seed <- args[[loose[1]]]
    loose <- loose[-1]
  }
  if (length(loose))
    stop("give the arguments of simulate() by name (for instance n = 100); only 'nsim' ",
         "and 'seed' may follow the model by position", call. = FALSE)
  args <- args[named]
  if (missing(nsim)) stop("'nsim' is required: the number of replicates", call. = FALSE)
  nsim <- whole_number(nsim, "nsim", 1)
  if (missing(seed) || !is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      seed < 0 || seed != floor(seed) || seed > 2^53)
    stop("'seed' must be a single whole number from 0 to 2^53", call. = FALSE)
  block <- if (is.null(block)) max(10L, as.integer(ceiling(nsim / 100))) else
    whole_number(block, "block", 1)
  kind <- worker_kind(workers)
  check_simulate_args(object, args)
  nblocks <- ceiling(nsim / block)
  if (nblocks > 2^32 - 1)
    stop("'block' is too small for 'nsim': at most 2^32 - 1 blocks", call. = FALSE)
  sizes <- c(rep(block, nblocks - 1), nsim - block * (nblocks - 1))
  run <- block_runner(object, as.double(seed), sizes, args)
  # With several workers on this host, they write their blocks straight into
  # the result (shared memory) instead of sending them back.
  shared <- if (group_count(nblocks, workers, kind) > 1L)
    shared_result(object, args, nsim, kind) else NULL
  if (!is.null(shared)) on.exit(.Call(tessaro_shared_finish_R, shared$handle), add = TRUE)
  parts <- run_groups(nblocks, run, workers, kind, shared$target)
  out <- if (is.null(shared)) combine_replicates(parts, nsim) else
    combine_shared(parts, nsim, shared, sizes)
  attr(out, "seed") <- list(seed = seed, block = block)
  out
}

worker_kind <- function(workers) {
  if (is.null(workers)) return("here")
  if (inherits(workers, "cluster")) return("cluster")
  if (identical(workers, "future")) {
    if (!requireNamespace("future", quietly = TRUE))
      stop("workers = \"future\" needs the 'future' package", call. = FALSE)
    return("future")
  }
  if (is.numeric(workers) && length(workers) == 1L && is.finite(workers) && workers >= 1 &&
      workers == floor(workers) && workers <= .Machine$integer.max) {
    if (workers > 1 && .Platform$OS.type == "windows")
      stop("forked workers are not available on Windows: give a cluster from ",
           "parallel::makeCluster() as 'workers'", call. = FALSE)
    return("fork")
  }
  stop("'workers' must be NULL, a number of forked workers, a cluster from ",
       "parallel::makeCluster() or \"future\"", call. = FALSE)
}

# The function a worker runs on a run of consecutive blocks (run_blocks()
# with what this call's blocks need). It is made here, from forced values, so
# that what it refers to travels with it when it is serialized for a cluster
# node or a future: its environment holds the model, the seed, the block size,
# the number of replicates and the arguments, and its enclosure is this
# package's namespace, which a node loads rather than receives. Its body is
# kept as plain language rather than byte code, and the block sizes are not
# listed: the message to a socket worker then stays small (below 4 KB for a
# small model), which spares it a wait of about 40 ms on sockets that hold
# back small writes. It returns the blocks' results in order, or the error
# message of the first failure.
block_runner <- function(object, seed, sizes, args) {
  env <- new.env(parent = environment(block_runner))
  env$job <- list(object = object, seed = seed, block = sizes[1], nsim = sum(sizes), args = args)
  eval(call("function", as.pairlist(alist(blocks = , target = NULL)), runner_body), env)
}

runner_body <- quote(tryCatch({
  # a node without tessaro gets this function without its namespace
  if (!requireNamespace("tessaro", quietly = TRUE))
    stop("tessaro cannot be loaded where a worker runs (library paths: ",
         paste(.libPaths(), collapse = ", "), ")", call. = FALSE)
  get("run_blocks", envir = asNamespace("tessaro"))(blocks, target, job)
}, error = function(e) structure(list(message = conditionMessage(e)),
                                 class = "tessaro_block_failure")))

# Runs the blocks `blocks` of a call (`job`, see block_runner()). Given a
# shared result (`target`) that it can open, it writes the blocks into it and
# returns NULL for them, and for the first block its skeleton (the result's
# attributes are taken from it).
run_blocks <- function(blocks, target, job) {
  writer <- shared_writer(target)
  if (!is.null(writer)) on.exit(.Call(tessaro_shared_close_R, writer))
  lapply(blocks, function(b) {
    first <- (b - 1) * job$block
    count <- min(job$block, job$nsim - first)
    rng <- glimmet::glimmet_rng(job$seed, stream = b)
    res <- do.call(stats::simulate, c(list(job$object, nsim = count, rng = rng), job$args))
    if (is.null(writer) || !deposit(writer, res, target$slices, first, count)) res else
      if (b == 1) skeleton(res) else NULL
  })
}

# The number of runs of blocks: one per worker (and one in this process for
# futures), at most one per block.
group_count <- function(nblocks, workers, kind) {
  nworkers <- switch(kind, here = 1, fork = workers, cluster = length(workers),
                     future = future::nbrOfWorkers() + 1)
  as.integer(min(nworkers, nblocks))
}

# Runs blocks 1..nblocks in runs of consecutive blocks, one run per worker;
# returns the blocks' results in block order.
# `target` is the shared result the workers write into, or NULL.
run_groups <- function(nblocks, run, workers, kind, target = NULL) {
  k <- group_count(nblocks, workers, kind)
  ends <- (as.double(nblocks) * seq_len(k)) %/% k
  groups <- lapply(seq_len(k), function(i) seq.int(c(0, ends)[i] + 1, ends[i]))
  res <- switch(kind,
    here = lapply(groups, run),
    fork = run_forked(groups, run, target),
    cluster = parallel::clusterApply(workers[seq_len(k)], groups, run, target = target),
    future = {
      # the first run here, after the futures are on their way
      futures <- lapply(groups[-1], function(g)
        future::future(run(g, target), seed = FALSE, packages = "tessaro",
                       globals = list(run = run, g = g, target = target)))
      c(list(run(groups[[1]], target)), lapply(futures, future::value))
    })
  for (r in res)
    if (inherits(r, "tessaro_block_failure")) stop(r$message, call. = FALSE)
  unlist(res, recursive = FALSE, use.names = FALSE)
}

# The first run goes to this process, the others to processes forked from it,
# started before this one begins its own.
run_forked <- function(groups, run, target = NULL) {
  if (length(groups) == 1L) return(list(run(groups[[1]], target)))
  jobs <- lapply(groups[-1], function(g) parallel::mcparallel(run(g, target), silent = TRUE))
  collected <- FALSE
  on.exit(if (!collected) {
    # stopped early (an error or an interrupt here): end the children
    tools::pskill(vapply(jobs, function(j) as.integer(j$pid), integer(1)))
    parallel::mccollect(jobs, wait = TRUE)
  })
  first <- run(groups[[1]], target)
  rest <- parallel::mccollect(jobs, wait = TRUE)
  collected <- TRUE
  for (r in rest) {
    if (is.null(r)) stop("a forked worker ended without returning its blocks", call. = FALSE)
    if (inherits(r, "try-error")) stop(attr(r, "condition"))
  }
  c(list(first), unname(rest))
}

# Binds the blocks' results along their last (replicate) dimension; a block of
# one replicate is a matrix, which counts as one slice. The values are copied
# once, into the result, which is then shaped in place. With `take`, the
# numbers of the k-th array (in the order of leaf_arrays()) are take(k), and
# only the first block's attributes are used (it may be a skeleton).
combine_replicates <- function(parts, nsim, take = NULL) {
  leaf <- 0L
  # (loops rather than lapply() with functions made here: such a function
  # would keep this frame, and with it a reference to `out`, alive after the
  # return, and the caller's attr(out, ...) <- would then copy the result)
  combine <- function(parts) {
    first <- parts[[1]]
    if (is.list(first) && !is.data.frame(first) && !inherits(first, "tessaro_skeleton")) {
      out <- vector("list", length(first))
      for (i in seq_along(first)) out[[i]] <- combine(lapply(parts, `[[`, i))
      names(out) <- names(first)
      return(out)
    }
    a <- if (inherits(first, "tessaro_skeleton")) unclass(first)$attributes else attributes(first)
    d <- a$dim
    if (is.null(d)) stop("the simulation did not return an array", call. = FALSE)
    leaf <<- leaf + 1L
    out <- if (is.null(take)) unlist(parts, use.names = FALSE) else take(leaf)
    slice <- if (length(d) == 2L) d else d[-length(d)]
    dn <- a$dimnames
    keep <- setdiff(names(a), c("dim", "dimnames", "seed", "tsp", "class"))
    kept <- vector("list", length(keep))
    for (i in seq_along(keep)) {
      v <- a[[keep[i]]]
      # per-replicate attributes of the result's shape (the shocks) are combined too
      per <- if (inherits(v, "tessaro_skeleton")) unclass(v)$attributes$dim else dim(v)
      kept[i] <- list(if (identical(per, d)) combine(lapply(parts, block_attribute, keep[i])) else v)
    }
    ts_result <- nsim == 1L && stats::is.ts(first)
    dim(out) <- if (nsim == 1L) slice else c(slice, nsim)
    if (!is.null(dn))
      dimnames(out) <- if (nsim == 1L) dn[seq_along(slice)] else c(dn[seq_along(slice)], list(NULL))
    if (ts_result) out <- as_series(out)
    for (i in seq_along(keep)) attr(out, keep[[i]]) <- kept[[i]]
    out
  }
  combine(parts)
}

# Attribute `name` of a block's result or of its skeleton.
block_attribute <- function(part, name)
  if (inherits(part, "tessaro_skeleton")) unclass(part)$attributes[[name]] else attr(part, name)

# A block's result without its numbers: each array becomes its attributes
# (those of its per-replicate attributes in turn), which is all that
# combine_replicates() takes from the first block when the numbers are in
# shared memory.
skeleton <- function(x) {
  if (is.list(x) && !is.data.frame(x)) return(lapply(x, skeleton))
  a <- attributes(x)
  for (nm in per_block_attributes(x))
    if (identical(dim(a[[nm]]), a$dim)) a[[nm]] <- skeleton(a[[nm]])
  structure(list(attributes = a), class = "tessaro_skeleton")
}

# The attributes of a block's result that the combined result keeps.
per_block_attributes <- function(x)
  setdiff(names(attributes(x)), c("dim", "dimnames", "seed", "tsp", "class"))

# The arrays of a block's result whose numbers are bound across blocks, in the
# order combine_replicates() binds them: each array, then its per-replicate
# attributes; the elements of a list in turn.
leaf_arrays <- function(x) {
  if (is.list(x) && !is.data.frame(x))
    return(do.call(c, c(list(list()), lapply(unname(x), leaf_arrays))))
  d <- dim(x)
  if (is.null(d)) stop("the simulation did not return an array", call. = FALSE)
  inner <- lapply(per_block_attributes(x), function(a) {
    v <- attr(x, a)
    if (identical(dim(v), d)) leaf_arrays(v) else list()
  })
  c(list(x), do.call(c, c(list(list()), inner)))
}

# ---- result memory shared with the workers ----

# The shared result of a call (the C side is in entry_parallel.cpp): its
# arrays' shapes per replicate (`slices`), the handle that holds them, and
# the targets that the workers (`target`) and this process (`own`) open to
# write into it. NULL when the workers send their numbers back instead: few
# or small replicates, a simulation whose result is not made of double
# arrays, or no shared memory on this system. The shapes come from a run of
# two replicates (from a generator of its own, not any block's).
#
# The internal option tessaro.parallel_shared is FALSE to send every block
# back, or "unreachable" to give the workers a file that they cannot open
# (as on another host).
shared_result <- function(object, args, nsim, kind) {
  mode <- getOption("tessaro.parallel_shared", TRUE)
  if (isFALSE(mode) || nsim < 20) return(NULL)
  probe <- tryCatch(suppressWarnings(suppressMessages(
    do.call(stats::simulate, c(list(object, nsim = 2L, rng = glimmet::glimmet_rng(1)), args)))),
    error = function(e) NULL)
  leaves <- if (is.null(probe)) NULL else tryCatch(leaf_arrays(probe), error = function(e) NULL)
  if (length(leaves) == 0L || length(leaves) > 64L) return(NULL)
  if (!all(vapply(leaves, function(l) is.double(l) && length(dim(l)) == 3L && dim(l)[3] == 2L,
                  logical(1))))
    return(NULL)
  slices <- lapply(leaves, function(l) dim(l)[1:2])
  lengths <- vapply(slices, function(s) as.double(prod(s)), double(1)) * nsim
  if (8 * sum(lengths) < 2^20) return(NULL)
  made <- .Call(tessaro_shared_alloc_R, lengths, kind != "fork")
  if (is.null(made)) return(NULL)
  names(made) <- c("handle", "name", "token", "fd")
  own <- list(name = made$name, fd = made$fd, token = made$token, slices = slices)
  # forked workers inherit the descriptor; the others open the file by name
  target <- if (kind == "fork") own else replace(own, "fd", list(NA_integer_))
  if (identical(mode, "unreachable"))
    target <- replace(target, c("name", "fd"),
                      list(paste0("tessaro-0-", strrep("0", 32)), NA_integer_))
  list(handle = made$handle, slices = slices, own = own, target = target)
}

# A writer into the shared result `target`, or NULL when there is none or it
# cannot be opened from here (the blocks are then returned).
shared_writer <- function(target) {
  if (is.null(target)) return(NULL)
  tryCatch(.Call(tessaro_shared_open_R, target$name, target$fd, target$token),
           error = function(e) NULL)
}

# The arrays of a block of `count` replicates when they have the shapes of
# the shared result, else NULL.
fitting_arrays <- function(res, slices, count) {
  leaves <- tryCatch(leaf_arrays(res), error = function(e) NULL)
  if (length(leaves) != length(slices)) return(NULL)
  for (k in seq_along(leaves)) {
    want <- if (count == 1) slices[[k]] else c(slices[[k]], count)
    if (!is.double(leaves[[k]]) || !identical(as.double(dim(leaves[[k]])), as.double(want)))
      return(NULL)
  }
  leaves
}

# Writes the numbers of one block (`count` replicates from replicate `first`,
# counted from 0) into the shared result; FALSE when its arrays do not have
# the shapes expected or cannot be written.
deposit <- function(writer, res, slices, first, count) {
  leaves <- fitting_arrays(res, slices, count)
  if (is.null(leaves)) return(FALSE)
  for (k in seq_along(leaves))
    if (!.Call(tessaro_shared_write_R, writer, k, first * prod(slices[[k]]), leaves[[k]]))
      return(FALSE)
  TRUE
}

# The result from blocks written into shared memory (NULL in `parts`) and
# blocks returned whole, which are written here.
combine_shared <- function(parts, nsim, shared, sizes) {
  writer <- shared_writer(shared$own)
  if (is.null(writer)) stop("the replicates could not be written into their result", call. = FALSE)
  on.exit(.Call(tessaro_shared_close_R, writer))
  whole <- !vapply(parts, function(p) is.null(p) || inherits(p, "tessaro_skeleton"), logical(1))
  for (b in which(whole)) {
    if (is.null(fitting_arrays(parts[[b]], shared$slices, sizes[b])))
      stop("the blocks' results do not have the same shape", call. = FALSE)
    if (!deposit(writer, parts[[b]], shared$slices, (b - 1) * sizes[1], sizes[b]))
      stop("the replicates could not be written into their result in shared memory ",
           "(is /dev/shm full?)", call. = FALSE)
  }
  .Call(tessaro_shared_finish_R, shared$handle)
  combine_replicates(parts[1], nsim, function(k) .Call(tessaro_shared_take_R, shared$handle, k))
}
