#!/bin/bash
# make sanitize: both packages (build/Rlib-asan) and the C suite (build/capi-asan)
# built with AddressSanitizer and UndefinedBehaviorSanitizer, every finding
# fatal, leak detection on; then the C suite, both R suites, a long run of the
# garbage driver and the replay of the fuzz corpus. R itself is not
# instrumented: its processes get the sanitizer runtime preloaded.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
RLIB=$ROOT/build/Rlib-asan
CAPI=$ROOT/build/capi-asan
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
ASAN_RT=$(gcc -print-file-name=libasan.so)
export R_LIBS=$RLIB R_LIBS_USER=NULL
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$ROOT/tools/lsan.supp:print_suppressions=0

# Packages: rebuilt when a source is newer than the installed copy. Loading an
# instrumented package needs the runtime preloaded, even while installing.
stamp=$RLIB/tessaro/DESCRIPTION
if [ ! -f "$stamp" ] || [ -n "$(find glimmet tessaro tools/asan.mk -type f -newer "$stamp" \
      ! -name '*.o' ! -name '*.so' ! -name '*.rds' ! -name '*.d' ! -path '*/tests/*' | head -n 1)" ]; then
  mkdir -p "$RLIB"
  for pkg in glimmet tessaro; do
    LD_PRELOAD=$ASAN_RT ASAN_OPTIONS=detect_leaks=0 R_MAKEVARS_USER=$ROOT/tools/asan.mk MAKEFLAGS=-j2 \
      R CMD INSTALL --preclean --no-multiarch --library="$RLIB" $pkg >"$ROOT/build/asan-install-$pkg.log" 2>&1 ||
      { tail -n 30 "$ROOT/build/asan-install-$pkg.log"; exit 1; }
  done
fi

echo "== C suite under ASan+UBSan =="
cmake -S tests/capi -B "$CAPI" -DRLIB="$RLIB" -DFAULT_RLIB="$RLIB" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=g++ "-DCMAKE_CXX_FLAGS=-O1 $SAN" "-DCMAKE_EXE_LINKER_FLAGS=$SAN" >/dev/null
cmake --build "$CAPI" -j 2 >/dev/null
# Tests that cap the address space skip themselves here (the sanitizer aborts
# where a capped allocation would fail); the fault walker covers those paths.
(cd "$CAPI" && ASAN_OPTIONS=detect_leaks=1 ctest -j2 --output-on-failure | tail -n 3)

export LD_PRELOAD=$ASAN_RT ASAN_OPTIONS=detect_leaks=1
echo "== R suites under ASan+UBSan =="
# the closing line, and the heading of any failure
Rscript --vanilla tools/run-r-tests.R glimmet tessaro | grep -E '^(── |testthat:)'
echo "== garbage from R under ASan+UBSan =="
Rscript --vanilla tessaro/tests/testthat/garbage-driver.R 2000 20261215
unset LD_PRELOAD
if [ -x tools/fuzz.sh ]; then
  echo "== fuzz corpus replay =="
  tools/fuzz.sh replay
fi
