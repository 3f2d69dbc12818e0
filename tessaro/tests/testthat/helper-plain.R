# The numbers of a labelled result, without its labels and class.
plain <- function(x) {
  x <- unclass(x)
  attr(x, "what") <- attr(x, "n.used") <- NULL
  dimnames(x) <- NULL
  x
}
