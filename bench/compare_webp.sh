#!/usr/bin/env bash
# Times our WebP writer and reader against libwebp's own cwebp and dwebp on the same
# 24-megapixel photograph, in one run, and prints ours / theirs for each (whole processes as
# measured by hyperfine: mean and fastest wall time, CPU time; below 1 means ours is faster).
#
# usage: bench/compare_webp.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder configured with -DQUILLMERE_BUILD_BENCH=ON (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 10).
#
# Same settings on both sides: quality 80, effort (cwebp -m) 4, the encoder's and decoder's
# extra thread on (cwebp/dwebp -mt), lossless with -exact (ours keeps the colour under
# transparent pixels too), lossless at effort 1 to keep the run short. Writing: both read the
# same uncompressed TIFF. Reading: both decode the same lossy file; dwebp without -o only
# decodes, as ours does.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-10}
bench=$build/bench/webp_bench
for tool in convert cwebp dwebp hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing: $bench (configure with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -strip -resize '6000x4000!' -depth 8 -type TrueColor -compress none \
    "$work/photo.tif"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -strip -depth 8 -type TrueColor -compress none \
    "$work/photo.tif"
fi
"$bench" --encode "$work/photo.tif" "$work/ours.webp" 80 4
cwebp -quiet -mt -q 80 -m 4 "$work/photo.tif" -o "$work/cwebp.webp"
# The same pixels and options give the same bitstream: the two files should be identical.
if cmp -s "$work/ours.webp" "$work/cwebp.webp"; then echo "lossy files identical" >&2; else echo "lossy files DIFFER" >&2; fi
ls -l "$work"/*.webp >&2

h() { hyperfine -N --style basic --warmup 1 "$@" >&2; }
h --export-json "$work/lossy.json" --runs "$runs" \
  -n cwebp "cwebp -quiet -mt -q 80 -m 4 '$work/photo.tif' -o '$work/c1.webp'" \
  -n ours "'$bench' --encode '$work/photo.tif' '$work/o1.webp' 80 4"
h --export-json "$work/lossless.json" --runs "$(( (runs + 2) / 3 ))" \
  -n cwebp "cwebp -quiet -mt -lossless -exact -q 80 -m 1 '$work/photo.tif' -o '$work/c2.webp'" \
  -n ours "'$bench' --encode '$work/photo.tif' '$work/o2.webp' 80 1 lossless"
h --export-json "$work/decode.json" --runs "$runs" \
  -n "dwebp -mt" "dwebp -quiet -mt '$work/cwebp.webp'" \
  -n ours "'$bench' --decode '$work/cwebp.webp'"

python3 - "$work" <<'PY'
import json, sys, os
cpu = lambda r: r["user"] + r["system"]
for name in ("lossy", "lossless", "decode"):
    results = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]}
    ours = results.pop("ours")
    for label, theirs in results.items():
        print(f"{name}: ours / {label}: wall {ours['mean'] / theirs['mean']:.3f}"
              f" ({ours['mean'] * 1000:.0f} vs {theirs['mean'] * 1000:.0f} ms),"
              f" fastest {ours['min'] / theirs['min']:.3f},"
              f" cpu {cpu(ours) / cpu(theirs):.3f}"
              f" ({cpu(ours) * 1000:.0f} vs {cpu(theirs) * 1000:.0f} ms)")
PY
