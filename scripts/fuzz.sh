#!/usr/bin/env bash
# Runs a fuzz target of fuzz/targets.txt over its seeds (../shared/corpus, ../shared/fixtures,
# fuzz/seeds) and every input that ever failed (fuzz/regressions), building it first.
#
# usage: fuzz.sh TARGET [SECONDS] [libFuzzer options ...]   one target, 600 s by default
#        fuzz.sh --smoke [SECONDS]                          every target, 5 s each
#        fuzz.sh --replay                                    every seed and regression once
#        fuzz.sh --list                                      the target names
#
# A crash, a sanitizer report, an allocation above 512 MB or an input that takes more than
# 10 s fails the run; the input is kept in build-fuzz/fuzz-work/TARGET/ as crash-*, oom-* or
# timeout-*. Add it to fuzz/regressions/TARGET/ with the fix. New inputs found go to
# build-fuzz/fuzz-work/TARGET/corpus and are used again by the next run.
# QUILLMERE_FUZZ_NO_BUILD=1 runs the targets as built, without building them first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QUILLMERE_FUZZ_BUILD:-build-fuzz}
shared=$root/../shared
work=$root/$build/fuzz-work

targets() { grep -E '^[a-z]' fuzz/targets.txt | awk '{print $1}'; }
row() { grep -E "^$1 " fuzz/targets.txt; }

# Links to the seed files of a target: the extensions its row names, looked up in the shared
# corpus and fixtures (the files stay where they are).
seeds() {
  local target=$1 dir=$2 ext f
  rm -rf "$dir" && mkdir -p "$dir"
  for ext in $(row "$target" | awk '{for (i = 3; i <= NF; ++i) print $i}'); do
    find "$shared/corpus" "$shared/fixtures" -type f -iname "*.$ext" 2>/dev/null |
      while read -r f; do
        if [ "$target" = exif ]; then
          # The parser takes the EXIF block alone: cut out of each photograph.
          case $f in
          *.jpg | *.jpeg) exiftool -b -exif "$f" >"$dir/$(basename "$f").exif" 2>/dev/null || true ;;
          *) ln -s "$f" "$dir/$(echo "${f#"$shared"/}" | tr / _)" ;;
          esac
        else
          ln -s "$f" "$dir/$(echo "${f#"$shared"/}" | tr / _)"
        fi
      done
  done
  find "$dir" -type f -empty -delete
  if [ "$target" = lang ]; then
    for f in data/lang/*.lng; do ln -s "$root/$f" "$dir/$(basename "$f")"; done
  fi
}

run() {
  local target=$1 seconds=$2
  shift 2
  row "$target" >/dev/null || { echo "no fuzz target \"$target\" (see fuzz/targets.txt)" >&2; return 2; }
  local dir=$work/$target
  mkdir -p "$dir/corpus" "fuzz/regressions/$target"
  seeds "$target" "$dir/seeds"
  local corpora=("$dir/corpus" "$dir/seeds" "$root/fuzz/regressions/$target")
  [ -d "fuzz/seeds/$target" ] && corpora+=("$root/fuzz/seeds/$target")
  local options=(-max_total_time="$seconds" -malloc_limit_mb=512 -rss_limit_mb=2048 -timeout=10 -print_funcs=0
    -artifact_prefix="$dir/" -print_final_stats=1)
  [ -f "fuzz/dict/$target.dict" ] && options+=(-dict="$root/fuzz/dict/$target.dict")
  "$build/fuzz/fuzz_$target" "${options[@]}" "$@" "${corpora[@]}"
}

build_targets() {
  [ -n "${QUILLMERE_FUZZ_NO_BUILD:-}" ] && return 0
  [ -f "$build/CMakeCache.txt" ] || ./scripts/sanitize.sh --configure-only
  cmake --build "$build" --target "$@"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp:print_suppressions=0}

case ${1:-} in
--list) targets ;;
--smoke | --replay)
  # --replay runs every seed and regression input once, without mutating them: the same
  # inputs each time, which is what CI wants; --smoke fuzzes each target for a few seconds.
  mode=$1
  seconds=${2:-5}
  extra=()
  [ "$mode" = --replay ] && extra=(-runs=0)
  build_targets fuzzers
  mkdir -p "$work"
  failed=()
  for t in $(targets); do
    echo "== fuzz_$t ${mode#--}"
    if ! run "$t" "$seconds" "${extra[@]}" >"$work/$t.log" 2>&1; then
      failed+=("$t")
      tail -n 60 "$work/$t.log"
    fi
    grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' "$work/$t.log" | tr '\n' ' '
    echo
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that failed: ${failed[*]}" >&2
    exit 1
  fi
  ;;
"" | -*) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; exit 2 ;;
*)
  target=$1 seconds=${2:-600}
  shift $(($# > 1 ? 2 : 1))
  build_targets "fuzz_$target"
  run "$target" "$seconds" "$@"
  ;;
esac
