// Entry-point helpers: result allocation, generators, argument checks, errors.
#include <R_ext/Rallocators.h>
#include <R_ext/Rdynload.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "glimmet.h"
#include "hugepages.h"
#include "rboundary.h"
#include "rng.h"

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Results of 2 MiB or more get memory of their own: a mapping that starts on
// a 2 MiB boundary, with the huge page hint and populated in one call, so that
// a fresh result costs one fault per 2 MiB instead of one per 4 KiB page (on
// some machines these faults cost more than computing the numbers). The
// mapping's length is kept in its first 16 bytes; R releases the block
// through huge_free when it collects the vector.
//
// R's collector does not count memory from a custom allocator towards its
// triggers, so garbage of such results would not by itself prompt a
// collection: beyond kHugeLive bytes of them alive, results come from R's
// own allocator again (which prompts collections that release the others).
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kHeader = 16;
constexpr size_t kHugeLive = size_t{128} << 20;
std::atomic<size_t> huge_live{0};

void *huge_alloc(R_allocator_t *, size_t size) {
  static const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || size > SIZE_MAX / 2) return nullptr;
  const size_t page = static_cast<size_t>(page_size);
  const size_t len = (size + kHeader + page - 1) / page * page;
  void *m = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t a = (base + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (a > base) munmap(m, a - base);
  if (base + len + kHugePage > a + len)
    munmap(reinterpret_cast<void *>(a + len), base + len + kHugePage - (a + len));
  void *block = reinterpret_cast<void *>(a);
  madvise(block, len & ~(kHugePage - 1), MADV_HUGEPAGE);
  *static_cast<size_t *>(block) = len;
  huge_live += len;
  return static_cast<char *>(block) + kHeader;
}

void huge_free(R_allocator_t *, void *p) {
  void *block = static_cast<char *>(p) - kHeader;
  const size_t len = *static_cast<size_t *>(block);
  huge_live -= len;
  munmap(block, len);
}

R_allocator_t huge_allocator = {huge_alloc, huge_free, nullptr, nullptr};
#endif

// Interrupt polling of the entry point running on this thread (R's main
// thread): the continuation that keeps a condition caught while polling, and
// whether one was caught.
struct PollState {
  SEXP token = nullptr;
  bool caught = false;
};
thread_local PollState poll_state;

// R looks at its time limits only on every few checks (a check costs tens of
// nanoseconds): enough of them that every poll sees a limit that has passed.
SEXP check_user_interrupt(void *) {
  for (int i = 0; i < 10; ++i) R_CheckUserInterrupt();
  return R_NilValue;
}

// R_UnwindProtect's cleanup: after a jump, back into r_poll's frame instead of
// on through the library's (r_poll's frame holds no C++ objects).
void back_to_poll(void *env, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf *>(env), 1);
}

// The hook: asks R whether the user interrupted (R also checks its time
// limits then). Whatever would make R leave the call (the interrupt, a time
// limit's error, a handler's jump) is caught in the entry point's
// continuation, to be resumed by end_interrupt_polling.
bool r_poll() {
  if (poll_state.caught) return true;
  const PollState mine = poll_state;
  std::jmp_buf env;
  if (setjmp(env)) {
    // The state and hook as they were, should R code run by the check have
    // changed them.
    poll_state = mine;
    poll_state.caught = true;
    tessaro::set_interrupt_hook(&r_poll);
    return true;
  }
  R_UnwindProtect(check_user_interrupt, nullptr, back_to_poll, &env, mine.token);
  return false;
}

// Between the pieces of a large result's first touch: R's own check, which
// may leave by an error as the allocation itself may (no C++ object is live).
bool check_during_alloc(double) {
  check_user_interrupt(nullptr);
  return false;
}

}  // namespace

extern "C" {

SEXP alloc_output(R_xlen_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= static_cast<R_xlen_t>(kHugePage / sizeof(double)) &&
      huge_live + sizeof(double) * static_cast<size_t>(n) <= kHugeLive) {
    // (populated below, where R can be asked about interrupts)
    SEXP x = Rf_protect(Rf_allocVector3(REALSXP, n, &huge_allocator));
    tessaro::prefault_output(REAL(x), sizeof(double) * static_cast<size_t>(n), &check_during_alloc);
    Rf_unprotect(1);
    return x;
  }
#endif
  SEXP x = Rf_allocVector(REALSXP, n);
  Rf_protect(x);
  tessaro::prefault_output(REAL(x), sizeof(double) * static_cast<size_t>(n), &check_during_alloc);
  Rf_unprotect(1);
  return x;
}

void raise_last_error(int n) {
  const char *msg = tessaro_last_error();
  Rf_unprotect(n);
  Rf_error("%s", msg ? msg : "Tessaro operation failed");
}

SEXP alloc_array3(int a, int b, int c) {
  SEXP x = Rf_protect(alloc_output(static_cast<R_xlen_t>(a) * b * c));
  SEXP dim = Rf_protect(Rf_allocVector(INTSXP, 3));
  INTEGER(dim)[0] = a;
  INTEGER(dim)[1] = b;
  INTEGER(dim)[2] = c;
  Rf_setAttrib(x, R_DimSymbol, dim);
  Rf_unprotect(2);
  return x;
}

glimmet_rng *acquire_rng(SEXP arg, bool *must_free) {
  *must_free = false;
  if (!Rf_isNull(arg)) {
    auto from_R =
        reinterpret_cast<glimmet_rng_from_R_fn>(R_GetCCallable("glimmet", "glimmet_rng_from_R"));
    return from_R(arg);
  }
  *must_free = true;
  return tessaro::rng_create();
}

}  // extern "C"

namespace tessaro {

void release_rng(glimmet_rng *rng) { rng_free(rng); }

void raise_no_rng(SEXP arg, const char *what) {
  // A glimmet generator object whose generator is gone: the external pointer
  // of a generator saved and reloaded (or sent to another process).
  if (TYPEOF(arg) == EXTPTRSXP && Rf_inherits(arg, "glimmet_rng") &&
      R_ExternalPtrAddr(arg) == nullptr)
    Rf_error("%s: 'rng' is no longer valid (generators do not survive saving and reloading)",
             what);
  Rf_error("%s", what);
}

InterruptPolling begin_interrupt_polling() {
  // State left by a call that an R error ended before it could end its
  // polling (an assertion removes the hook): released now.
  const InterruptHook current = set_interrupt_hook(nullptr);
  if (current == nullptr && poll_state.token != nullptr) {
    R_ReleaseObject(poll_state.token);
    poll_state = PollState{};
  }
  set_interrupt_hook(current);

  SEXP token = Rf_protect(R_MakeUnwindCont());
  R_PreserveObject(token);
  Rf_unprotect(1);
  InterruptPolling outer{poll_state.token, poll_state.caught, nullptr};
  poll_state = PollState{token, false};
  outer.hook = set_interrupt_hook(&r_poll);
  return outer;
}

void end_interrupt_polling(const InterruptPolling &outer) {
  set_interrupt_hook(outer.hook);
  const PollState mine = poll_state;
  poll_state = PollState{outer.token, outer.caught};
  if (mine.token == nullptr) return;
  Rf_protect(mine.token);
  R_ReleaseObject(mine.token);
  if (mine.caught) R_ContinueUnwind(mine.token);
  Rf_unprotect(1);
}

void invalid_argument() { Rf_error("invalid argument"); }

int dim_count(SEXP x) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  return TYPEOF(dim) == INTSXP ? Rf_length(dim) : 0;
}

// A double array whose dim attribute accounts for all of its elements. The
// running product never exceeds the length, so it cannot overflow whatever the
// number and size of the extents (a zero extent ends the product at 0).
void check_double_array(SEXP x) {
  if (TYPEOF(x) != REALSXP) invalid_argument();
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP) invalid_argument();
  const R_xlen_t length = Rf_xlength(x);
  R_xlen_t count = 1;
  for (int i = 0; i < Rf_length(dim); ++i) {
    const int d = INTEGER(dim)[i];
    if (d < 0) invalid_argument();
    if (count > 0 && d > length / count) invalid_argument();
    count *= d;
  }
  if (count != length) invalid_argument();
}

int dim_extent(SEXP x, int i) {
  if (dim_count(x) <= i) invalid_argument();
  return INTEGER(Rf_getAttrib(x, R_DimSymbol))[i];
}

const double *coef_arg(SEXP x, int r, int *k) {
  if (Rf_isNull(x)) {
    *k = 0;
    return nullptr;
  }
  if (TYPEOF(x) != REALSXP || dim_count(x) != 3 || dim_extent(x, 0) != r || dim_extent(x, 1) != r)
    invalid_argument();
  *k = dim_extent(x, 2);
  return REAL(x);
}

const double *square_arg(SEXP x, int r) {
  if (TYPEOF(x) != REALSXP || dim_count(x) != 2 || dim_extent(x, 0) != r || dim_extent(x, 1) != r)
    invalid_argument();
  return REAL(x);
}

ModelArg model_arg(SEXP A, SEXP B, SEXP Sig) {
  ModelArg m{};
  m.r = dim_extent(Sig, 0);
  m.Sig = square_arg(Sig, m.r);
  m.A = coef_arg(A, m.r, &m.p);
  m.B = coef_arg(B, m.r, &m.q);
  return m;
}

int int_arg(SEXP x) {
  const int type = TYPEOF(x);
  if ((type != INTSXP && type != REALSXP && type != LGLSXP) || Rf_length(x) < 1)
    invalid_argument();
  int v = Rf_asInteger(x);
  if (v == NA_INTEGER) invalid_argument();
  return v;
}

int series_length_arg(SEXP Y, int r) {
  if (r == 1 && TYPEOF(Y) == REALSXP && dim_count(Y) == 0) {
    if (Rf_xlength(Y) > 2147483647) Rf_error("problem size too large");
    return static_cast<int>(Rf_xlength(Y));
  }
  check_double_array(Y);
  if (dim_count(Y) != 2 || dim_extent(Y, 1) != r) invalid_argument();
  return dim_extent(Y, 0);
}

int lags_arg_length(SEXP lags, int n) {
  if (TYPEOF(lags) != REALSXP || !Rf_isNull(Rf_getAttrib(lags, R_DimSymbol)) ||
      Rf_xlength(lags) > 2147483647)
    Rf_error("lags must be a real vector of supported length");
  const int L = static_cast<int>(Rf_xlength(lags));
  const int64_t nn = static_cast<int64_t>(n) * n;
  if (L > 0 && nn > INT64_C(4503599627370496) / L) Rf_error("problem size too large");
  return L;
}

}  // namespace tessaro
