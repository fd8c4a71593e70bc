#!/usr/bin/env bash
# How long the window stops answering while a heavy batch runs: the 20 photographs fitted
# into 800 x 600 JPEG files from the window's Start, on a virtual X display. Prints the run's
# wall time and the event loop's delays (a 5 ms timer's lateness: largest, 99th percentile,
# median, and how many ticks came more than 100 ms late). A window that answers within
# 100 ms shows a largest delay below that. The same batch run on the window's own thread
# (handling events only between files and frames) is measured first, for comparison.
#
# usage: bench/gui_latency.sh [BUILD_DIR] [PHOTO_DIR] [SCREENSHOT.png]
#   BUILD_DIR   build folder configured with -DQUILLMERE_BUILD_BENCH=ON, holding
#               bench/gui_latency (default: build)
#   PHOTO_DIR   a folder of photographs; without it the 20 photographs of
#               ../shared/bench/make-photos.sh are made in a temporary folder (needs apt-get).
#   SCREENSHOT  where to save a picture of the screen two seconds into the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
photos=${2:-}
shot=${3:-}
probe=$build/bench/gui_latency
[ -x "$probe" ] || { echo "missing: $probe (build the gui_latency target)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "missing: xvfb-run (package xvfb)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$photos" ]; then
  echo "making the photographs..." >&2
  sh "$here/../../shared/bench/make-photos.sh" "$work/big" "$work/small" >&2
  photos=$work/big
fi
# The run reads from a warm page cache.
cat "$photos"/* >/dev/null
run() { XDG_RUNTIME_DIR=$work xvfb-run -a -s "-screen 0 1280x900x24" "$probe" "$@"; }
run --same-thread "$photos"
run "$photos" ${shot:+"$shot"}
