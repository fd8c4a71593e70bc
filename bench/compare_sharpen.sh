#!/usr/bin/env bash
# Times what --sharpen adds to a reduction, ours against ImageMagick's -unsharp with the same
# mask, on the same 24-megapixel photograph, in one run, and prints the added milliseconds
# and ours / theirs (below 1 means ours is faster).
#
# usage: bench/compare_sharpen.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder holding quillmere-cli (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 5).
#
# Each side is a whole process reading a PPM, halving it and writing a PPM, timed with and
# without sharpening; the difference of the medians is the sharpening. Halving gives our
# mask sigma 0.75, radius 3, amount 0.5, and ImageMagick gets -unsharp 3x0.75+0.5+0. The
# two resizers differ, which the difference leaves out.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-5}
cli=$build/quillmere-cli
for tool in convert hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 "$work/photo.ppm"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -blur 0x1 -depth 8 "$work/photo.ppm"
fi
mkdir -p "$work/config" "$work/a" "$work/b"
ours="XDG_CONFIG_HOME=$work/config '$cli' -j 1 --overwrite yes -f ppm -W 3000 '$work/photo.ppm'"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n ours "$ours -o '$work/a'" \
  -n ours-sharpen "$ours --sharpen -o '$work/b'" \
  -n magick "convert '$work/photo.ppm' -resize 3000x2000 '$work/m1.ppm'" \
  -n magick-sharpen "convert '$work/photo.ppm' -resize 3000x2000 -unsharp 3x0.75+0.5+0 '$work/m2.ppm'" \
  >&2

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ms = lambda name: r[name]["median"] * 1000
cpu = lambda name: (r[name]["user"] + r[name]["system"]) * 1000
ours, theirs = ms("ours-sharpen") - ms("ours"), ms("magick-sharpen") - ms("magick")
ours_cpu, theirs_cpu = cpu("ours-sharpen") - cpu("ours"), cpu("magick-sharpen") - cpu("magick")
print(f"sharpening 3000 x 2000 after halving: ours {ours:.0f} ms, ImageMagick {theirs:.0f} ms, "
      f"ours/theirs {ours / theirs:.2f} (wall); CPU {ours_cpu:.0f} / {theirs_cpu:.0f} ms, "
      f"ours/theirs {ours_cpu / theirs_cpu:.2f}")
PY
