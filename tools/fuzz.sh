#!/bin/bash
# Fuzzing of the exported C functions (tests/fuzz): libFuzzer with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   tools/fuzz.sh build            build build/fuzz/fuzz_tessaro
#   tools/fuzz.sh run [seconds]    fuzz each target for the given time (60 s),
#                                  new inputs kept in build/fuzz/corpus/<target>
#   tools/fuzz.sh replay           run the seed corpus tests/fuzz/corpus once
#   tools/fuzz.sh merge            add to the seed corpus the inputs of build/fuzz/corpus
#                                  that reach new coverage
# The targets are the rows of kTargets in tests/fuzz/fuzz_tessaro.cpp (or those
# named in FUZZ_TARGETS).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build/fuzz
BIN=$OUT/fuzz_tessaro
RLIB=${FUZZ_RLIB:-$ROOT/build/Rlib}

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

build() {
  mkdir -p "$OUT"
  local srcs newest
  srcs=$(ls tessaro/src/*.cpp | grep -v -E '/(entry_[a-z]*|init|rboundary)\.cpp$')
  if [ -x "$BIN" ] && [ -z "$(find tessaro/src tests/fuzz/fuzz_tessaro.cpp tools/fuzz.sh \
        -newer "$BIN" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.sh' \) | head -n 1)" ]; then
    return
  fi
  local rinc rhome
  rinc=$(Rscript --vanilla -e "cat(R.home('include'))")
  rhome=$(R RHOME)
  clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -fno-omit-frame-pointer -I tessaro/src -I tessaro/inst/include -I glimmet/inst/include \
    -I "$rinc" -DFUZZ_R_HOME="\"$rhome\"" -DFUZZ_RLIB="\"$RLIB\"" \
    tests/fuzz/fuzz_tessaro.cpp $srcs -o "$BIN" \
    -Wl,-Bstatic -lslicot -Wl,-Bdynamic -llapack -lblas -lgfortran -lm \
    "$rhome/lib/libR.so" -Wl,-rpath,"$rhome/lib"
}

targets() {
  if [ -n "${FUZZ_TARGETS:-}" ]; then echo "$FUZZ_TARGETS"; else FUZZ_TARGET=list "$BIN"; fi
}

case "${1:-run}" in
  build) build ;;
  run)
    build
    secs=${2:-60}
    for t in $(targets); do
      mkdir -p "$OUT/corpus/$t" tests/fuzz/corpus/$t
      echo "== fuzz $t for ${secs}s =="
      FUZZ_TARGET=$t "$BIN" -max_total_time="$secs" -max_len=512 -rss_limit_mb=4096 \
        -timeout=20 -print_final_stats=1 -artifact_prefix="$OUT/crash-$t-" \
        "$OUT/corpus/$t" tests/fuzz/corpus/$t 2>&1 |
        grep -E '^(stat::number_of_executed_units|stat::new_units_added|INFO: Seed|==[0-9]+==ERROR|SUMMARY|R error)|runtime error' || true
      if ls "$OUT"/crash-$t-* >/dev/null 2>&1; then echo "findings in $OUT/crash-$t-*"; exit 1; fi
    done ;;
  replay)
    build
    for t in $(targets); do
      [ -d tests/fuzz/corpus/$t ] || continue
      FUZZ_TARGET=$t "$BIN" -runs=0 -rss_limit_mb=4096 tests/fuzz/corpus/$t 2>&1 |
        grep -E 'Done|ERROR|runtime error|R error' | tail -n 3
    done ;;
  merge)
    build
    for t in $(targets); do
      mkdir -p tests/fuzz/corpus/$t "$OUT/corpus/$t"
      FUZZ_TARGET=$t "$BIN" -merge=1 -rss_limit_mb=4096 tests/fuzz/corpus/$t "$OUT/corpus/$t" 2>&1 |
        grep -E 'MERGE-OUTER: [0-9]+ new files' || true
    done ;;
  *) echo "usage: $0 build|run [seconds]|replay|merge"; exit 2 ;;
esac
