#!/usr/bin/env bash
# Times our PCX reader and writer against netpbm's pcxtoppm and ppmtopcx and ImageMagick on
# the same 24-megapixel photograph, in one run, and prints ours / theirs for each (whole
# processes as measured by hyperfine: mean and fastest wall time, CPU time; below 1 means
# ours is faster).
#
# usage: bench/compare_pcx.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder configured with -DQUILLMERE_BUILD_BENCH=ON (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 10).
#
# Writing: each side reads an uncompressed picture (ours a 24-bit BMP, ppmtopcx a P6 file,
# ImageMagick the BMP) and writes a 24-bit run-length coded PCX. Reading: each side decodes
# our PCX file (pcxtoppm into its PPM writer to /dev/null, ImageMagick into an uncompressed
# RGB stream to /dev/null, ours into a bitmap).
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-10}
bench=$build/bench/pcx_bench
for tool in convert pcxtoppm ppmtopcx hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing: $bench (configure with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 -type TrueColor "$work/photo.ppm"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -depth 8 -type TrueColor "$work/photo.ppm"
fi
convert "$work/photo.ppm" -type TrueColor "BMP3:$work/photo.bmp"
"$bench" --encode "$work/photo.bmp" "$work/ours.pcx"
ls -l "$work"/*.pcx >&2

h() { hyperfine -N --style basic --warmup 1 --runs "$runs" "$@" >&2; }
h --export-json "$work/write.json" \
  -n "ppmtopcx -24bit" "sh -c \"ppmtopcx -24bit '$work/photo.ppm' > '$work/n.pcx'\"" \
  -n "convert" "convert '$work/photo.bmp' '$work/m.pcx'" \
  -n ours "'$bench' --encode '$work/photo.bmp' '$work/o.pcx'"
h --export-json "$work/read.json" \
  -n pcxtoppm "sh -c \"pcxtoppm '$work/ours.pcx' > /dev/null\"" \
  -n convert "convert '$work/ours.pcx' rgb:/dev/null" \
  -n ours "'$bench' --decode '$work/ours.pcx'"

python3 - "$work" <<'PY'
import json, sys, os
cpu = lambda r: r["user"] + r["system"]
for name in ("write", "read"):
    results = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]}
    ours = results.pop("ours")
    for label, theirs in results.items():
        print(f"{name}: ours / {label}: wall {ours['mean'] / theirs['mean']:.3f}"
              f" ({ours['mean'] * 1000:.0f} vs {theirs['mean'] * 1000:.0f} ms),"
              f" fastest {ours['min'] / theirs['min']:.3f},"
              f" cpu {cpu(ours) / cpu(theirs):.3f}"
              f" ({cpu(ours) * 1000:.0f} vs {cpu(theirs) * 1000:.0f} ms)")
PY
