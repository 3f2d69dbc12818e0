library(testthat)
library(tessaro)

test_check("tessaro")
