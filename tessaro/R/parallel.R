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
#' @param object A model: [varma()], [ou()] or [slepian()].
#' @param nsim Number of replicates.
#' @param seed A whole number from 0 to \eqn{2^{53}}{2^53}: the seed of every
#'   block's generator.
#' @param ... Further arguments of the model's `simulate()` method (for
#'   instance `n`, `times`, `mean`), the same for every block.
#' @param block Number of replicates per block (the last block may be
#'   smaller). Keep it fixed to reproduce a result.
#' @param workers Where the blocks run: `NULL` in this R process, one after
#'   the other; a whole number for that many forked workers
#'   ([parallel::mclapply()], not on Windows); a cluster made by
#'   [parallel::makeCluster()] (socket or fork workers, on this or other
#'   machines, each with tessaro installed); or `"future"` for one
#'   [future::future()] per block under the current [future::plan()].
#' @return The replicates, as `simulate()` returns them, with the attribute
#'   `"seed"` set to `list(seed = seed, block = block)`.
#' @seealso [glimmet::glimmet_rng()] on streams.
#' @examples
#' m <- varma(A = array(0.6, c(1, 1, 1)), Sig = matrix(1))
#' x <- simulate_parallel(m, nsim = 6, seed = 1, n = 50, block = 2)
#' y <- simulate_parallel(m, nsim = 6, seed = 1, n = 50, block = 2, workers = 1)
#' identical(x, y)
#' \donttest{
#' cl <- parallel::makeCluster(2)
#' z <- simulate_parallel(m, nsim = 6, seed = 1, n = 50, block = 2, workers = cl)
#' parallel::stopCluster(cl)
#' identical(x, z)
#' }
#' @export
simulate_parallel <- function(object, nsim, seed, ..., block = 10L, workers = NULL) {
  nsim <- whole_number(nsim, "nsim", 1)
  block <- whole_number(block, "block", 1)
  if (missing(seed) || !is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      seed < 0 || seed != floor(seed) || seed > 2^53)
    stop("'seed' must be a single whole number from 0 to 2^53", call. = FALSE)
  nblocks <- ceiling(nsim / block)
  if (nblocks > 2^32 - 1)
    stop("'block' is too small for 'nsim': at most 2^32 - 1 blocks", call. = FALSE)
  sizes <- c(rep(block, nblocks - 1), nsim - block * (nblocks - 1))
  args <- list(...)
  run_block <- function(b) {
    rng <- glimmet::glimmet_rng(seed, stream = b)
    do.call(stats::simulate, c(list(object, nsim = sizes[b], rng = rng), args))
  }
  parts <- run_blocks(seq_len(nblocks), run_block, workers)
  out <- combine_replicates(parts, nsim)
  attr(out, "seed") <- list(seed = seed, block = block)
  out
}

run_blocks <- function(blocks, fun, workers) {
  if (is.null(workers)) return(lapply(blocks, fun))
  if (inherits(workers, "cluster")) return(parallel::parLapply(workers, blocks, fun))
  if (identical(workers, "future")) {
    if (!requireNamespace("future", quietly = TRUE))
      stop("workers = \"future\" needs the 'future' package", call. = FALSE)
    futures <- lapply(blocks, function(b) future::future(fun(b), seed = FALSE,
                                                         packages = "tessaro"))
    return(lapply(futures, future::value))
  }
  if (is.numeric(workers) && length(workers) == 1L && is.finite(workers) && workers >= 1 &&
      workers == floor(workers)) {
    res <- parallel::mclapply(blocks, fun, mc.cores = as.integer(workers),
                              mc.preschedule = FALSE)
    failed <- vapply(res, inherits, logical(1), "try-error")
    if (any(failed)) stop(attr(res[[which(failed)[1]]], "condition"))
    return(res)
  }
  stop("'workers' must be NULL, a number of forked workers, a cluster from ",
       "parallel::makeCluster() or \"future\"", call. = FALSE)
}

# Binds the blocks' results along their last (replicate) dimension; a block of
# one replicate is a matrix, which counts as one slice.
combine_replicates <- function(parts, nsim) {
  first <- parts[[1]]
  if (is.list(first) && !is.data.frame(first)) {
    out <- lapply(seq_along(first), function(i)
      combine_replicates(lapply(parts, `[[`, i), nsim))
    names(out) <- names(first)
    return(out)
  }
  d <- dim(first)
  if (is.null(d)) stop("the simulation did not return an array", call. = FALSE)
  slice <- if (length(d) == 2L) d else d[-length(d)]
  data <- unlist(lapply(parts, as.vector), use.names = FALSE)
  dn <- dimnames(first)
  keep <- setdiff(names(attributes(first)), c("dim", "dimnames", "seed", "tsp", "class"))
  if (nsim == 1L) {
    out <- array(data, slice)
    if (!is.null(dn)) dimnames(out) <- dn[seq_along(slice)]
  } else {
    out <- array(data, c(slice, nsim))
    if (!is.null(dn)) dimnames(out) <- c(dn[seq_along(slice)], list(NULL))
  }
  if (nsim == 1L && stats::is.ts(first)) out <- as_series(out)
  for (a in keep) {
    v <- attr(first, a)
    # per-replicate attributes of the result's shape (the shocks) are combined too
    attr(out, a) <- if (identical(dim(v), d))
      combine_replicates(lapply(parts, attr, a), nsim) else v
  }
  out
}
