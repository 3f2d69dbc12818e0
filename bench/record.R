# Shared by the benchmark scripts: every comparison becomes one row of a CSV
# table (build/bench/results.csv, or $TESSARO_BENCH_CSV), which
# bench/summary.R prints at the end of `make bench`.
bench_csv <- Sys.getenv("TESSARO_BENCH_CSV", file.path("build", "bench", "results.csv"))

# ours, peer: what was timed on each side; ratio: how many times faster ours
# is (peer time / our time), or for a floor comparison our time / floor time;
# target: the goal as text; pass: whether it was met (NA for a reference row
# without a target).
record <- function(benchmark, ours, peer, ratio, target, pass) {
  dir.create(dirname(bench_csv), recursive = TRUE, showWarnings = FALSE)
  row <- data.frame(benchmark = benchmark, tessaro = ours, peer = peer,
                    ratio = signif(ratio, 3), target = target,
                    result = if (is.na(pass)) "-" else if (isTRUE(pass)) "PASS" else "MISS")
  utils::write.table(row, bench_csv, sep = ",", row.names = FALSE, qmethod = "double",
                     col.names = !file.exists(bench_csv), append = file.exists(bench_csv))
  invisible(row)
}
