# Long calls stop on an interrupt or a time limit, as users meet them: at top
# level in a fresh R process. Each call is sized from the time of two small
# runs, so that uninterrupted it would take many times the limit whatever the
# machine's speed or load.

# Runs `code` (a quoted block that leaves its findings in `result`) in a
# child R process; returns its exit status and `result`.
run_child <- function(code) {
  libs <- paste(deparse(.libPaths()), collapse = " ")
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c(sprintf(".libPaths(%s)", libs), "suppressPackageStartupMessages(library(tessaro))",
               deparse(code, width.cutoff = 500L), sprintf("saveRDS(result, %s)", deparse(out))),
             script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    stdout = FALSE, stderr = FALSE)
  list(status = status, result = if (file.exists(out)) readRDS(out))
}

# Shared by the child scripts: the long calls of every family, each a
# function of a scale k (the work grows in proportion to k), and helpers.
setup_code <- quote({
  coef <- function(r, k, s) lapply(seq_len(k), function(i)
    diag(0.1, r) + matrix(0.3 / (k * r) * sin(s * seq_len(r * r) + i), r))
  m40 <- varma(A = coef(40, 4, 1.3), B = coef(40, 4, 0.7), Sig = diag(40))
  o40 <- ou(tau = seq(1, 4, length.out = 40), cov = diag(40) + 0.3)
  s40 <- slepian(B = diag(0.5, 40), cov = diag(40) + 0.3)
  calls <- list(
    # the recursion over many series (one matrix product per step)
    varma = function(k) simulate(m40, n = 400 * k, nsim = 10, seed = 1),
    # irregular times: one transition and factor per time
    ou = function(k) simulate(o40, times = cumsum(seq(0.1, 0.2, length.out = 400 * k)), seed = 3),
    # (one path's increments come from one matrix product: many short paths)
    slepian = function(k) simulate(s40, nsim = 4 * k, times = cumsum(rep(0.3, 400)), seed = 4),
    sample_acvf = function(k) sample_acvf(matrix(sin(seq_len(8000 * k)), ncol = 4), lag.max = 1000),
    gamma_times = function(k) gamma_times(1e5 * k, shape = 1.5, seed = 5)
  )
  elapsed <- function(f) {
    t0 <- proc.time()[[3]]
    f()
    proc.time()[[3]] - t0
  }
  # The scale at which a call would take about `target` seconds, from the
  # times at scales 1 and 5 (the difference leaves out fixed costs), and that
  # estimated time.
  sized <- function(f, target) {
    t1 <- elapsed(function() f(1))
    t5 <- elapsed(function() f(5))
    per_k <- max((t5 - t1) / 4, t5 / 50, 1e-4)
    k <- max(5, ceiling(target / per_k))
    list(k = k, estimate = t1 + (k - 1) * per_k)
  }
  # f() under an elapsed-time limit: R's message and the seconds it took.
  limited <- function(f, limit) {
    t0 <- proc.time()[[3]]
    msg <- tryCatch({
      setTimeLimit(elapsed = limit, transient = TRUE)
      f()
      "finished"
    }, error = conditionMessage)
    setTimeLimit()
    list(message = msg, seconds = proc.time()[[3]] - t0)
  }
})

test_that("long calls of every family stop at a time limit and the session goes on", {
  code <- bquote({
    .(setup_code)
    limit <- 0.25
    result <- lapply(calls, function(f) {
      before <- f(1)
      size <- sized(f, 10 * limit)
      stop <- limited(function() f(size$k), limit)
      # the same seed after the interrupt: the numbers of an uninterrupted call
      c(stop, estimate = size$estimate, same = identical(f(1), before))
    })
  })
  child <- run_child(code)
  expect_identical(child$status, 0L)
  for (what in names(child$result)) {
    r <- child$result[[what]]
    expect_identical(r$message, "reached elapsed time limit", label = what)
    # stopped near the limit, long before the uninterrupted call would end
    # (at most half its time: a large result is allocated before the first
    # poll, and a loaded machine stretches both)
    expect_lt(r$seconds, r$estimate / 2, label = paste(what, "seconds"))
    expect_true(r$same, label = paste(what, "same numbers afterwards"))
  }
  expect_setequal(names(child$result),
                  c("varma", "ou", "slepian", "sample_acvf", "gamma_times"))
})

test_that("an interrupt is R's interrupt condition, and a generator passed in stays usable", {
  skip_on_os("windows")  # a signal from a forked process
  code <- bquote({
    .(setup_code)
    size <- sized(calls$varma, 3)
    parent <- Sys.getpid()
    killer <- parallel::mcparallel({
      Sys.sleep(0.3)
      tools::pskill(parent, tools::SIGINT)
      Sys.time()
    })
    caught <- tryCatch({
      calls$varma(size$k)
      "finished"
    }, interrupt = function(cnd) class(cnd)[1])
    ended <- Sys.time()
    # from the signal to the end of the call
    seconds <- as.numeric(difftime(ended, parallel::mccollect(killer)[[1]], units = "secs"))
    # a generator of one's own outlives an interrupted call that used it
    g <- glimmet::glimmet_rng(9)
    limited(function() simulate(m40, n = 400 * size$k, nsim = 10, rng = g), 0.25)
    result <- list(caught = caught, seconds = seconds, estimate = size$estimate,
                   after = simulate(varma(A = 0.5, Sig = 1), n = 5, rng = g))
  })
  child <- run_child(code)
  expect_identical(child$status, 0L)
  r <- child$result
  expect_identical(r$caught, "interrupt")
  expect_lt(r$seconds, r$estimate / 4)
  expect_true(all(is.finite(r$after)))
})

test_that("continuing many given values can be interrupted", {
  # The conditioning on 700 given values of a 3-variate model (once cubic in
  # their number, now linear: the call may finish within the limit). When it
  # is stopped, it stops before 8 times the time of half as many values, and
  # the numbers of a later call are unchanged.
  code <- quote({
    m3 <- varma(A = diag(c(0.5, 0.3, 0.2)), B = diag(0.3, 3), Sig = diag(3) + 0.2)
    given <- function(k0) simulate(m3, n = 2000, nsim = 2, x0 = matrix(0.1, k0, 3), seed = 1)
    t0 <- proc.time()[[3]]
    before <- given(350)
    half <- proc.time()[[3]] - t0
    t0 <- proc.time()[[3]]
    msg <- tryCatch({
      setTimeLimit(elapsed = 0.25, transient = TRUE)
      given(700)
      "finished"
    }, error = conditionMessage)
    setTimeLimit()
    result <- list(message = msg, seconds = proc.time()[[3]] - t0, half = half,
                   same = identical(given(350), before))
  })
  child <- run_child(code)
  expect_identical(child$status, 0L)
  r <- child$result
  expect_true(r$same)
  expect_true(r$message %in% c("reached elapsed time limit", "finished"))
  if (r$message != "finished") expect_lt(r$seconds, 8 * r$half)
})

test_that("repeated interrupts leave no memory behind", {
  skip_if_not(file.exists("/proc/self/status"))
  code <- bquote({
    .(setup_code)
    m3 <- varma(A = diag(c(0.5, 0.3, 0.2)), B = diag(0.3, 3), Sig = diag(3) + 0.2)
    rss_mb <- function() {
      line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line)) / 1024
    }
    k <- sized(calls$varma, 2)$k
    stops <- 0
    round <- function() {
      for (f in list(function() calls$varma(k),
                     function() simulate(m3, n = 2000, nsim = 2, x0 = matrix(0.1, 300, 3),
                                         rng = glimmet::glimmet_rng(1)),
                     function() calls$ou(50), function() calls$slepian(50))) {
        stops <<- stops + (limited(f, 0.05)$message == "reached elapsed time limit")
      }
      invisible(gc())
    }
    for (i in 1:3) round()
    before <- rss_mb()
    for (i in 1:15) round()
    result <- list(growth = rss_mb() - before, stops = stops)
  })
  child <- run_child(code)
  expect_identical(child$status, 0L)
  # each round that leaked its work arrays, generator or result would add
  # tens of MB. Under the address sanitizer freed memory stays in its
  # quarantine, so the process grows anyway; LeakSanitizer checks leaks there.
  if (!grepl("asan", Sys.getenv("LD_PRELOAD")))
    expect_lt(child$result$growth, 50)
  expect_gt(child$result$stops, 40)
})
