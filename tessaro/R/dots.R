# Arguments that reach a simulate() or predict() method's `...`.
#
# The generics stats::simulate() and predict() have `...`, so a method receives there whatever
# matched none of its own arguments: `innov = ` or `n.start = ` typed as for
# arima.sim(), or a misspelt name. Silently dropping them would simulate
# something other than what was asked, so the methods refuse them by name.
# Only what is left in `...` is refused: an argument added to a method's
# formals later is matched there and never reaches this check.

# Called first in each simulate() method as refuse_dots("varma", ...): stops,
# naming the arguments, when `...` holds any. `model` is the model's class as
# the message names it.
refuse_dots <- function(model, ..., fun = "simulate()") {
  if (...length() == 0L) return(invisible(NULL))
  given <- as.list(substitute(list(...)))[-1L]
  msg <- unknown_args_message(dots_labels(given), model, fun)
  # forecast's name for the horizon
  if (fun == "predict()" && "h" %in% names(given))
    msg <- paste0(msg, " (the number of values to forecast is 'n.ahead')")
  stop(msg, call. = FALSE)
}

# Arguments as a message shows them, from their unevaluated expressions:
# 'name', or for one given without a name, "an unnamed argument (its
# expression)".
dots_labels <- function(given) {
  nm <- names(given)
  if (is.null(nm)) nm <- rep("", length(given))
  shown <- vapply(given, function(e) {
    text <- paste(deparse(e, width.cutoff = 40L, nlines = 1L), collapse = "")
    if (nchar(text) > 30L) paste0(substr(text, 1L, 27L), "...") else text
  }, "")
  ifelse(nzchar(nm), sprintf("'%s'", nm), sprintf("an unnamed argument (%s)", shown))
}

unknown_args_message <- function(labels, model, fun = "simulate()") {
  article <- if (grepl("^[aeiou]", model)) "an" else "a"
  sprintf("unknown argument(s) %s for %s of %s %s model",
          paste(labels, collapse = ", "), fun, article, model)
}

# simulate_parallel() checks the arguments it passes to every block before it
# starts any worker. They are matched by their full names: each must be an
# argument of the simulate() method for `object` other than those
# simulate_parallel() sets itself. Objects of other classes are not checked.
check_simulate_args <- function(object, args) {
  classes <- intersect(class(object), c("varma", "ou", "slepian"))
  if (length(args) == 0L || length(classes) == 0L) return(invisible(NULL))
  if ("rng" %in% names(args))
    stop("'rng' cannot be given to simulate_parallel(): block b draws from ",
         "glimmet::glimmet_rng(seed, stream = b)", call. = FALSE)
  own <- setdiff(names(formals(utils::getS3method("simulate", classes[1]))),
                 c("object", "nsim", "seed", "rng", "..."))
  unknown <- setdiff(names(args), own)
  if (length(unknown))
    stop(unknown_args_message(sprintf("'%s'", unknown), classes[1]), call. = FALSE)
  invisible(NULL)
}
