#!/usr/bin/env bash
# The sanitizer stage: the core library, every test and the fuzz targets built with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in one build folder; then the whole test
# suite there, and every fuzz target briefly over its seeds and regressions.
#
# usage: sanitize.sh [--configure-only]
# The desktop program and its tests are left out of this build (Qt is not looked for): Qt's
# own libraries are not instrumented, and their start-up costs more than the stage allows.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILLMERE_FUZZ_BUILD:-build-fuzz}

# -O1 and line tables: compiles in half the time of -O2 -g and runs nearly as fast under the
# sanitizers; assertions stay on.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" -DQUILLMERE_BUILD_TESTS=ON \
  -DQUILLMERE_FUZZ=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null
[ "${1:-}" = --configure-only ] && exit 0

cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
./scripts/fuzz.sh --replay
