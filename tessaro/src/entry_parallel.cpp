// Result memory shared with the workers of simulate_parallel().
//
// Copying the replicates back from the workers (serializing them, sending them
// through pipes or sockets, reading them into fresh vectors and binding those)
// costs about as much as simulating them. Instead, the calling process makes
// the result's vectors up front over a tmpfs file, and workers on the same
// host write their blocks into that file at their place (with pwrite) and
// return nothing but an acknowledgement.
//
// Layout of the file: one page of header (magic, an identity token of 16
// random bytes, the number of vectors and each one's offset and length),
// then each vector's numbers from a page boundary on. Each vector is an
// ALTREP double vector whose numbers are that range of the file, mapped
// shared: R's own header of the vector stays in R's heap (a forked worker's
// collector writes to it, which must not reach this process), and making it
// does not make R collect garbage to find room for memory R does not
// provide. Once the workers are done, the numbers are mapped again privately
// (copy on write), so that processes forked later do not share them, the
// descriptor is closed and the file's name removed: the memory lives on
// until R frees the vectors.
//
// Forked workers get a memory file without a name (memfd), reached through
// the descriptor they inherit; other workers get a file in /dev/shm whose
// name is random (128 bits), created exclusively with mode 0600. A worker
// that cannot open the file or whose token does not match returns its
// numbers as before.
//
// The entry points never raise an R error while they hold a descriptor, a
// mapping or a file that nothing else would release: each is owned by an
// external pointer (with a finalizer) before it is obtained, or released by
// an unwind-protect cleanup.

#include <Rinternals.h>
#include <R_ext/Altrep.h>
#include <R_ext/Memory.h>
#include <R_ext/Rdynload.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#define TESSARO_SHARED 1
#endif

namespace {

constexpr int kMaxLeaves = 64;
constexpr char kMagic[8] = {'t', 'e', 's', 's', 'h', 'm', '0', '1'};
constexpr size_t kHeaderBytes = 8 + 16 + 8 + 16 * kMaxLeaves;

struct Header {
  char magic[8];
  unsigned char token[16];
  uint64_t nleaves;
  uint64_t offset[kMaxLeaves];  // bytes from the start of the file
  uint64_t length[kMaxLeaves];  // numbers
};
static_assert(sizeof(Header) == kHeaderBytes, "header layout");

// The largest result that is shared: half of the memory (a larger one would
// not fit beside the workers' own memory anyway).
bool too_large(double bytes) {
#if defined(TESSARO_SHARED)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return true;
  return bytes > 0.5 * static_cast<double>(pages) * static_cast<double>(page);
#else
  (void)bytes;
  return true;
#endif
}

#if defined(TESSARO_SHARED)

size_t page_size() {
  static const long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<size_t>(p) : 4096;
}

size_t round_up(size_t x, size_t to) { return (x + to - 1) / to * to; }

// Bytes of shared results alive in this process; R's collector does not count
// memory it does not provide, so beyond kCollectAt a collection is asked for
// before a new result is made (it releases results that are garbage).
std::atomic<size_t> shared_live{0};
constexpr size_t kCollectAt = size_t{1} << 30;

// One vector's numbers: a range of the file mapped at `base`.
struct Slot {
  void *base = nullptr;   // the mapping
  size_t maplen = 0;      // its length (whole pages)
  uint64_t offset = 0;    // where the numbers lie in the file
  R_xlen_t length = 0;    // number of doubles
  int state = 0;          // 0 none, 1 mapped (ours), 2 handed to a vector
};

struct Shared {
  int fd = -1;
  char path[96] = {0};  // empty for a file without a name
  bool finished = false;
  int nleaves = 0;
  Slot slots[kMaxLeaves];
};

// What a vector holds (in an external pointer, its ALTREP data1).
struct Mapping {
  void *base;
  size_t maplen;
  R_xlen_t length;
};

void mapping_finalize(SEXP p) {
  Mapping *m = static_cast<Mapping *>(R_ExternalPtrAddr(p));
  if (m == nullptr) return;
  munmap(m->base, m->maplen);
  shared_live -= m->maplen;
  R_ClearExternalPtr(p);
  delete m;
}

R_altrep_class_t shared_real;

const Mapping *mapping_of(SEXP x) {
  return static_cast<const Mapping *>(R_ExternalPtrAddr(R_altrep_data1(x)));
}
R_xlen_t shared_length(SEXP x) { return mapping_of(x)->length; }
void *shared_dataptr(SEXP x, Rboolean) { return mapping_of(x)->base; }
const void *shared_dataptr_or_null(SEXP x) { return mapping_of(x)->base; }
double shared_elt(SEXP x, R_xlen_t i) { return static_cast<const double *>(mapping_of(x)->base)[i]; }
R_xlen_t shared_get_region(SEXP x, R_xlen_t i, R_xlen_t n, double *buf) {
  const Mapping *m = mapping_of(x);
  if (i < 0 || i >= m->length || n <= 0) return 0;
  const R_xlen_t k = n < m->length - i ? n : m->length - i;
  std::memcpy(buf, static_cast<const double *>(m->base) + i, sizeof(double) * static_cast<size_t>(k));
  return k;
}
Rboolean shared_inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
  Rprintf(" simulate_parallel() result, %.0f values\n", static_cast<double>(mapping_of(x)->length));
  return TRUE;
}

// Drops what the vectors do not own yet, closes the descriptor and removes
// the file's name. Safe to call more than once.
void shared_close(Shared *sh) {
  for (int i = 0; i < sh->nleaves; ++i) {
    Slot &s = sh->slots[i];
    if (s.state == 1) {
      munmap(s.base, s.maplen);
      shared_live -= s.maplen;
      s.state = 0;
    }
  }
  if (sh->fd >= 0) close(sh->fd);
  sh->fd = -1;
  if (sh->path[0] != '\0') unlink(sh->path);
  sh->path[0] = '\0';
}

void shared_finalize(SEXP handle) {
  Shared *sh = static_cast<Shared *>(R_ExternalPtrAddr(handle));
  if (sh == nullptr) return;
  shared_close(sh);
  R_ClearExternalPtr(handle);
  delete sh;
}

bool random_bytes(unsigned char *buf, size_t n) {
#if defined(SYS_getrandom)
  size_t got = 0;
  while (got < n) {
    const long k = syscall(SYS_getrandom, buf + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  if (got == n) return true;
#endif
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got2 = 0;
  while (got2 < n) {
    const ssize_t k = read(fd, buf + got2, n - got2);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got2 += static_cast<size_t>(k);
  }
  close(fd);
  return got2 == n;
}

void to_hex(const unsigned char *b, size_t n, char *out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 15];
  }
  out[2 * n] = '\0';
}

bool write_all(int fd, const void *buf, size_t n, uint64_t at) {
  const char *p = static_cast<const char *>(buf);
  while (n > 0) {
    const size_t chunk = n < (size_t{1} << 30) ? n : (size_t{1} << 30);
    const ssize_t k = pwrite(fd, p, chunk, static_cast<off_t>(at));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
    at += static_cast<uint64_t>(k);
  }
  return true;
}

bool read_all(int fd, void *buf, size_t n, uint64_t at) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    const ssize_t k = pread(fd, p, n, static_cast<off_t>(at));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
    at += static_cast<uint64_t>(k);
  }
  return true;
}

// Makes the file (named `name` in /dev/shm, or without a name when `name` is
// null), its header with `token`, and the vectors' mappings; false (with
// everything made so far left in sh for shared_close) when any step fails.
bool shared_make(Shared *sh, const double *lengths, int nleaves, const char *name,
                 const unsigned char *token) {
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  std::memcpy(header.token, token, 16);
  const size_t page = page_size();
  uint64_t at = round_up(kHeaderBytes, page);
  for (int i = 0; i < nleaves; ++i)
    at += round_up(static_cast<size_t>(lengths[i]) * sizeof(double), page);
  if (name != nullptr) {
    // Not a tmpfs (a file there would go to disk), or one without room for
    // the result (a container's small /dev/shm): the workers send their
    // blocks back instead.
    struct statfs fs;
    if (statfs("/dev/shm", &fs) != 0 || static_cast<unsigned long>(fs.f_type) != 0x01021994UL ||
        static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_bsize) <
            static_cast<double>(at))
      return false;
    std::snprintf(sh->path, sizeof sh->path, "/dev/shm/%s", name);
    sh->fd = open(sh->path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sh->fd < 0) {
      sh->path[0] = '\0';
      return false;
    }
  } else {
#if defined(SYS_memfd_create)
    sh->fd = static_cast<int>(syscall(SYS_memfd_create, "tessaro", 1U /* MFD_CLOEXEC */));
#endif
    if (sh->fd < 0) return false;
  }

  at = round_up(kHeaderBytes, page);
  header.nleaves = static_cast<uint64_t>(nleaves);
  for (int i = 0; i < nleaves; ++i) {
    Slot &s = sh->slots[i];
    s.length = static_cast<R_xlen_t>(lengths[i]);
    s.maplen = round_up(static_cast<size_t>(lengths[i]) * sizeof(double), page);
    s.offset = at;
    header.offset[i] = at;
    header.length[i] = static_cast<uint64_t>(lengths[i]);
    at += s.maplen;
  }
  // The pages are not reserved: the numbers are only ever written with
  // pwrite (never through a shared mapping), so a full tmpfs shows as a
  // failed write, not as a SIGBUS, and pages are allocated by the process
  // that writes them.
  int rc;
  do rc = ftruncate(sh->fd, static_cast<off_t>(at));
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  if (!write_all(sh->fd, &header, sizeof header, 0)) return false;

  for (int i = 0; i < nleaves; ++i) {
    Slot &s = sh->slots[i];
    void *m = mmap(nullptr, s.maplen, PROT_READ | PROT_WRITE, MAP_SHARED, sh->fd,
                   static_cast<off_t>(s.offset));
    if (m == MAP_FAILED) return false;
    s.base = m;
    s.state = 1;
    shared_live += s.maplen;
  }
  return true;
}

struct AllocCall {
  Shared *sh;
  SEXP leaves;
  bool ok;
};

// The vectors over the mapped slots; a slot is the vector's once its external
// pointer holds it.
SEXP alloc_leaves(void *data) {
  AllocCall *call = static_cast<AllocCall *>(data);
  for (int i = 0; i < call->sh->nleaves; ++i) {
    Slot &s = call->sh->slots[i];
    SEXP p = Rf_protect(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(p, mapping_finalize, TRUE);
    Mapping *m = new (std::nothrow) Mapping{s.base, s.maplen, s.length};
    if (m == nullptr) {
      Rf_unprotect(1);
      return R_NilValue;
    }
    R_SetExternalPtrAddr(p, m);
    s.state = 2;
    SET_VECTOR_ELT(call->leaves, i, R_new_altrep(shared_real, p, R_NilValue));
    Rf_unprotect(1);
  }
  call->ok = true;
  return R_NilValue;
}

// Should R leave the allocation by an error, the file goes first.
void alloc_cleanup(void *data, Rboolean jump) {
  if (jump) shared_close(static_cast<AllocCall *>(data)->sh);
}

// A worker's open file.
struct Writer {
  int fd = -1;
  int nleaves = 0;
  uint64_t offset[kMaxLeaves];
  uint64_t length[kMaxLeaves];
};

void writer_finalize(SEXP w) {
  Writer *wr = static_cast<Writer *>(R_ExternalPtrAddr(w));
  if (wr == nullptr) return;
  if (wr->fd >= 0) close(wr->fd);
  R_ClearExternalPtr(w);
  delete wr;
}

// Opens and checks the file: ours (owner, regular file), the header's magic
// and token, every vector within the file.
bool writer_open(Writer *wr, const char *name, int fd, const unsigned char *token) {
  if (fd >= 0) {
    wr->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  } else {
    char path[96];
    std::snprintf(path, sizeof path, "/dev/shm/%s", name);
    wr->fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (wr->fd < 0) return false;
  struct stat st;
  if (fstat(wr->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_size < static_cast<off_t>(kHeaderBytes))
    return false;
  Header h;
  if (!read_all(wr->fd, &h, sizeof h, 0)) return false;
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || std::memcmp(h.token, token, 16) != 0)
    return false;
  if (h.nleaves < 1 || h.nleaves > static_cast<uint64_t>(kMaxLeaves)) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  for (uint64_t i = 0; i < h.nleaves; ++i) {
    if (h.offset[i] < kHeaderBytes || h.offset[i] > size) return false;
    if (h.length[i] > (size - h.offset[i]) / sizeof(double)) return false;
    wr->offset[i] = h.offset[i];
    wr->length[i] = h.length[i];
  }
  wr->nleaves = static_cast<int>(h.nleaves);
  return true;
}

#endif  // TESSARO_SHARED

bool from_hex(const char *s, unsigned char *b, size_t n) {
  if (std::strlen(s) != 2 * n) return false;
  for (size_t i = 0; i < 2 * n; ++i) {
    const char c = s[i];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else return false;
    if (i % 2 == 0) b[i / 2] = static_cast<unsigned char>(v << 4);
    else b[i / 2] = static_cast<unsigned char>(b[i / 2] | v);
  }
  return true;
}

// The file's name as made above: "tessaro-<pid>-<32 hex digits>".
bool valid_name(const char *s) {
  if (std::strncmp(s, "tessaro-", 8) != 0) return false;
  const char *p = s + 8;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    ++p;
    ++digits;
  }
  if (digits < 1 || digits > 20 || *p != '-') return false;
  ++p;
  if (std::strlen(p) != 32) return false;
  for (; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

SEXP handle_tag() { return Rf_install("tessaro_shared_result"); }
SEXP writer_tag() { return Rf_install("tessaro_shared_writer"); }

// A whole number from lo to hi given as a double or integer scalar, or -1.
double whole_arg(SEXP x, double lo, double hi) {
  if ((TYPEOF(x) != REALSXP && TYPEOF(x) != INTSXP) || Rf_xlength(x) != 1) return -1;
  const double v = Rf_asReal(x);
  if (!std::isfinite(v) || v != std::floor(v) || v < lo || v > hi) return -1;
  return v;
}

}  // namespace

extern "C" {

// Makes the shared result: `lengths` holds the number of doubles of each
// vector, `named` whether the file gets a name (workers not forked from this
// process) or not (forked workers). Returns list(handle, name or NA, token,
// descriptor), the vectors kept in the handle and the descriptor open until
// tessaro_shared_finish_R; or NULL when shared memory cannot be had here (the
// caller then collects the numbers from the workers).
SEXP tessaro_shared_alloc_R(SEXP lengths, SEXP named_arg) {
  if ((TYPEOF(lengths) != REALSXP && TYPEOF(lengths) != INTSXP) || Rf_xlength(lengths) < 1 ||
      Rf_xlength(lengths) > kMaxLeaves || TYPEOF(named_arg) != LGLSXP ||
      Rf_xlength(named_arg) != 1 || LOGICAL(named_arg)[0] == NA_LOGICAL)
    Rf_error("invalid argument");
  const int nleaves = static_cast<int>(Rf_xlength(lengths));
  double len[kMaxLeaves];
  double bytes = 0;
  for (int i = 0; i < nleaves; ++i) {
    const double v =
        TYPEOF(lengths) == REALSXP ? REAL(lengths)[i]
                                   : (INTEGER(lengths)[i] == NA_INTEGER ? -1.0 : INTEGER(lengths)[i]);
    if (!std::isfinite(v) || v != std::floor(v) || v < 1 || v > 4503599627370496.0)
      Rf_error("invalid argument");
    len[i] = v;
    bytes += 8 * v + 8192;
  }
  if (too_large(bytes)) return R_NilValue;
#if defined(TESSARO_SHARED)
  if (shared_live + static_cast<size_t>(bytes) > kCollectAt) R_gc();
  // The name and the token first: nothing below allocates R memory (which
  // could fail with an R error) while a file exists that only the handle's
  // finalizer would remove.
  unsigned char rnd[32];
  if (!random_bytes(rnd, sizeof rnd)) return R_NilValue;
  const bool named = LOGICAL(named_arg)[0] != 0;
  char hex[33], name[64];
  to_hex(rnd, 16, hex);
  std::snprintf(name, sizeof name, "tessaro-%ld-%s", static_cast<long>(getpid()), hex);
  SEXP out = Rf_protect(Rf_allocVector(VECSXP, 4));
  SEXP leaves = Rf_protect(Rf_allocVector(VECSXP, nleaves));
  SET_VECTOR_ELT(out, 0, R_MakeExternalPtr(nullptr, handle_tag(), leaves));
  SEXP handle = VECTOR_ELT(out, 0);
  SET_VECTOR_ELT(out, 1, named ? Rf_mkString(name) : Rf_ScalarString(NA_STRING));
  to_hex(rnd + 16, 16, hex);
  SET_VECTOR_ELT(out, 2, Rf_mkString(hex));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(NA_INTEGER));
  SEXP cont = Rf_protect(R_MakeUnwindCont());
  Shared *sh = new (std::nothrow) Shared();
  if (sh == nullptr) {
    Rf_unprotect(3);
    return R_NilValue;
  }
  sh->nleaves = nleaves;
  R_SetExternalPtrAddr(handle, sh);
  R_RegisterCFinalizerEx(handle, shared_finalize, TRUE);
  if (!shared_make(sh, len, nleaves, named ? name : nullptr, rnd + 16)) {
    shared_close(sh);
    Rf_unprotect(3);
    return R_NilValue;
  }
  INTEGER(VECTOR_ELT(out, 3))[0] = sh->fd;
  AllocCall call{sh, leaves, false};
  R_UnwindProtect(alloc_leaves, &call, alloc_cleanup, &call, cont);
  Rf_unprotect(3);
  if (!call.ok) {
    shared_close(sh);
    return R_NilValue;
  }
  return out;
#else
  (void)len;
  return R_NilValue;
#endif
}

// Opens the shared result for writing: by its descriptor `fd` (a forked
// worker, or the calling process) when it is not NA, else by `name`; the
// header's token must be `token`. Returns a writer, or NULL when the file
// cannot be reached from here (another host) or is not the one expected.
SEXP tessaro_shared_open_R(SEXP name, SEXP fd, SEXP token) {
  if (TYPEOF(name) != STRSXP || Rf_xlength(name) != 1 || TYPEOF(fd) != INTSXP ||
      Rf_xlength(fd) != 1 || TYPEOF(token) != STRSXP || Rf_xlength(token) != 1 ||
      STRING_ELT(token, 0) == NA_STRING)
    Rf_error("invalid argument");
  unsigned char tok[16];
  if (!from_hex(CHAR(STRING_ELT(token, 0)), tok, sizeof tok)) Rf_error("invalid argument");
  const int fdv = INTEGER(fd)[0];
  const bool by_name = fdv == NA_INTEGER;
  if (by_name && (STRING_ELT(name, 0) == NA_STRING || !valid_name(CHAR(STRING_ELT(name, 0)))))
    Rf_error("invalid argument");
  if (!by_name && fdv < 0) Rf_error("invalid argument");
#if defined(TESSARO_SHARED)
  SEXP w = Rf_protect(R_MakeExternalPtr(nullptr, writer_tag(), R_NilValue));
  Writer *wr = new (std::nothrow) Writer();
  if (wr == nullptr) {
    Rf_unprotect(1);
    return R_NilValue;
  }
  R_SetExternalPtrAddr(w, wr);
  R_RegisterCFinalizerEx(w, writer_finalize, TRUE);
  if (!writer_open(wr, by_name ? CHAR(STRING_ELT(name, 0)) : nullptr, by_name ? -1 : fdv, tok)) {
    writer_finalize(w);
    Rf_unprotect(1);
    return R_NilValue;
  }
  Rf_unprotect(1);
  return w;
#else
  return R_NilValue;
#endif
}

// Writes the numbers of `x` into vector `leaf` (from 1) of the shared result,
// from its number `start` (from 0) on. TRUE when written, FALSE when the
// write failed (the caller then returns the numbers instead).
SEXP tessaro_shared_write_R(SEXP writer, SEXP leaf, SEXP start, SEXP x) {
  if (TYPEOF(writer) != EXTPTRSXP || R_ExternalPtrTag(writer) != writer_tag() ||
      TYPEOF(x) != REALSXP)
    Rf_error("invalid argument");
#if defined(TESSARO_SHARED)
  Writer *wr = static_cast<Writer *>(R_ExternalPtrAddr(writer));
  if (wr == nullptr) Rf_error("invalid argument");
  const double k = whole_arg(leaf, 1, wr->nleaves);
  const double s = whole_arg(start, 0, 4503599627370496.0);
  if (k < 0 || s < 0) Rf_error("invalid argument");
  const int i = static_cast<int>(k) - 1;
  const uint64_t first = static_cast<uint64_t>(s);
  const uint64_t count = static_cast<uint64_t>(Rf_xlength(x));
  if (first > wr->length[i] || count > wr->length[i] - first) Rf_error("invalid argument");
  const bool ok = write_all(wr->fd, REAL(x), count * sizeof(double),
                            wr->offset[i] + first * sizeof(double));
  return Rf_ScalarLogical(ok ? TRUE : FALSE);
#else
  (void)leaf;
  (void)start;
  Rf_error("invalid argument");
#endif
}

// Closes a writer now (its finalizer would otherwise).
SEXP tessaro_shared_close_R(SEXP writer) {
  if (TYPEOF(writer) != EXTPTRSXP || R_ExternalPtrTag(writer) != writer_tag())
    Rf_error("invalid argument");
#if defined(TESSARO_SHARED)
  writer_finalize(writer);
#endif
  return R_NilValue;
}

// The workers are done (or will not be waited for): the numbers are mapped
// privately, the descriptor closed and the file's name removed. Safe to call
// more than once.
SEXP tessaro_shared_finish_R(SEXP handle) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != handle_tag())
    Rf_error("invalid argument");
#if defined(TESSARO_SHARED)
  Shared *sh = static_cast<Shared *>(R_ExternalPtrAddr(handle));
  if (sh == nullptr || sh->finished) return R_NilValue;
  sh->finished = true;
  for (int i = 0; i < sh->nleaves && sh->fd >= 0; ++i) {
    Slot &s = sh->slots[i];
    if (s.state != 2) continue;
    void *m = mmap(nullptr, s.maplen, PROT_READ | PROT_WRITE, MAP_PRIVATE, sh->fd,
                   static_cast<off_t>(s.offset));
    if (m == MAP_FAILED) continue;  // stays shared
    if (mremap(m, s.maplen, s.maplen, MREMAP_MAYMOVE | MREMAP_FIXED, s.base) == MAP_FAILED)
      munmap(m, s.maplen);
  }
  shared_close(sh);
#endif
  return R_NilValue;
}

// Vector `leaf` (from 1) of a finished shared result, which the handle then
// no longer holds (so that the caller's is the only reference and it can be
// shaped in place).
SEXP tessaro_shared_take_R(SEXP handle, SEXP leaf) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != handle_tag())
    Rf_error("invalid argument");
  SEXP leaves = R_ExternalPtrProtected(handle);
  if (TYPEOF(leaves) != VECSXP) Rf_error("invalid argument");
#if defined(TESSARO_SHARED)
  Shared *sh = static_cast<Shared *>(R_ExternalPtrAddr(handle));
  if (sh == nullptr || !sh->finished) Rf_error("invalid argument");
#endif
  const double k = whole_arg(leaf, 1, static_cast<double>(Rf_xlength(leaves)));
  if (k < 0) Rf_error("invalid argument");
  const R_xlen_t i = static_cast<R_xlen_t>(k) - 1;
  SEXP x = Rf_protect(VECTOR_ELT(leaves, i));
  SET_VECTOR_ELT(leaves, i, R_NilValue);
  Rf_unprotect(1);
  return x;
}

// The ALTREP class of the shared vectors, made when the package is loaded.
void tessaro_shared_init(DllInfo *dll) {
#if defined(TESSARO_SHARED)
  shared_real = R_make_altreal_class("shared_real", "tessaro", dll);
  R_set_altrep_Length_method(shared_real, shared_length);
  R_set_altrep_Inspect_method(shared_real, shared_inspect);
  R_set_altvec_Dataptr_method(shared_real, shared_dataptr);
  R_set_altvec_Dataptr_or_null_method(shared_real, shared_dataptr_or_null);
  R_set_altreal_Elt_method(shared_real, shared_elt);
  R_set_altreal_Get_region_method(shared_real, shared_get_region);
#else
  (void)dll;
#endif
}

}  // extern "C"
