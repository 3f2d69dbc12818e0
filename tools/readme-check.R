# Runs the R code of the README's "Using it" section as a user would paste it.
lines <- readLines("README.md")
from <- grep("^## Using it", lines)
to <- grep("^From C or C\\+\\+", lines)
code <- sub("^    ", "", grep("^    ", lines[from:to], value = TRUE))
pdf(NULL)
invisible(capture.output(eval(parse(text = code), envir = new.env())))
cat("README code ran:", length(code), "lines\n")
