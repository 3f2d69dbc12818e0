# Prints the table that the benchmark scripts of one `make bench` run wrote.
source(file.path("bench", "record.R"))
options(width = 200)
res <- utils::read.csv(bench_csv, stringsAsFactors = FALSE)
cat(sprintf("\nSummary (%s)\n", bench_csv))
print(res, row.names = FALSE, right = FALSE)
cat(sprintf("%d of %d targets met\n", sum(res$result == "PASS"), sum(res$result != "-")))
