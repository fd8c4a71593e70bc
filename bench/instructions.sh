#!/usr/bin/env bash
# Counts the instructions (valgrind's callgrind) of one photograph fitted inside 800 x 600 and
# written as JPEG quality 80, with and without --fast, against djpeg decoding the same file
# alone, and prints the ratios. Instruction counts do not depend on the machine's load.
#
# usage: bench/instructions.sh [BUILD_DIR] PHOTO.jpg
#
# libhwy (pulled in by libjxl) runs RDTSCP in a static initialiser, which valgrind 3.19 does
# not know on processors without it; a small preloaded library stands in for that timer.
set -euo pipefail

build=${1:-build}
photo=${2:?usage: bench/instructions.sh [BUILD_DIR] PHOTO.jpg}
cli=$build/quillmere-cli
[ -x "$cli" ] || { echo "missing: $cli (build the quillmere-cli target)" >&2; exit 1; }
for tool in valgrind djpeg c++; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'namespace hwy { namespace platform { double TimerResolution() { return 1e-9; } } }\n' \
  >"$work/timer.cpp"
c++ -shared -fPIC -O2 -o "$work/timer.so" "$work/timer.cpp"

# instructions NAME COMMAND...: the total of the run, from callgrind's summary line.
declare -A count
instructions() {
  local name=$1
  shift
  LD_PRELOAD=$work/timer.so valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" \
    "$@" >/dev/null 2>"$work/$name.log" || { cat "$work/$name.log" >&2; exit 1; }
  count[$name]=$(awk '/Collected/ { print $NF }' "$work/$name.log")
}

instructions djpeg djpeg -outfile /dev/null "$photo"
instructions quillmere "$cli" --quiet --overwrite yes --use fit -W 800 -H 600 --quality 80 \
  -o "$work/out" "$photo"
instructions quillmere-fast "$cli" --fast --quiet --overwrite yes --use fit -W 800 -H 600 \
  --quality 80 -o "$work/out-fast" "$photo"

size=$(identify -format '%wx%h' "$photo" 2>/dev/null || echo "?")
echo "$(basename "$photo") ($size) fitted inside 800 x 600, JPEG quality 80"
printf '%-16s %15s %10s\n' run instructions "/ djpeg"
for name in djpeg quillmere quillmere-fast; do
  awk -v n="$name" -v c="${count[$name]}" -v d="${count[djpeg]}" \
    'BEGIN { printf "%-16s %15.0f %10.3f\n", n, c, c / d }'
done
