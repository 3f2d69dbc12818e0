library(testthat)
library(glimmet)

test_check("glimmet")
