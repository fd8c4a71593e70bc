#!/usr/bin/env bash
# Times our TIFF writer and reader against libtiff's own tools on the same 24-megapixel
# photograph, in one run, and prints ours / theirs for each (whole processes as measured by
# hyperfine: mean and fastest wall time, CPU time; below 1 means ours is faster).
#
# usage: bench/compare_tiff.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder configured with -DQUILLMERE_BUILD_BENCH=ON (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 10).
#
# Writing: both sides read the same uncompressed RGB TIFF and write it LZW- or
# deflate-compressed (ours with the horizontal predictor for LZW, as our writer always does
# for 8-bit RGB, so tiffcp is timed with and without it). Reading: both decode our files;
# tiff2rgba also writes its uncompressed RGBA result.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-10}
bench=$build/bench/tiff_bench
for tool in convert tiffcp tiff2rgba hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing: $bench (configure with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 -type TrueColor "$work/src.png"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -depth 8 -type TrueColor "$work/src.png"
fi
convert "$work/src.png" -compress none -define tiff:rows-per-strip=8 "$work/photo.tif"
"$bench" --encode "$work/photo.tif" "$work/ours_lzw.tif" lzw
"$bench" --encode "$work/photo.tif" "$work/ours_zip.tif" zip
tiffcp -c lzw "$work/photo.tif" "$work/tiffcp_lzw.tif"
tiffcp -c zip "$work/photo.tif" "$work/tiffcp_zip.tif"
ls -l "$work"/*.tif >&2

h() { hyperfine -N --style basic --warmup 1 --runs "$runs" "$@" >&2; }
h --export-json "$work/lzw.json" \
  -n "tiffcp -c lzw" "tiffcp -c lzw '$work/photo.tif' '$work/t1.tif'" \
  -n "tiffcp -c lzw:2" "tiffcp -c lzw:2 '$work/photo.tif' '$work/t2.tif'" \
  -n ours "'$bench' --encode '$work/photo.tif' '$work/o1.tif' lzw"
h --export-json "$work/zip.json" \
  -n "tiffcp -c zip" "tiffcp -c zip '$work/photo.tif' '$work/t3.tif'" \
  -n ours "'$bench' --encode '$work/photo.tif' '$work/o2.tif' zip"
h --export-json "$work/read_lzw.json" \
  -n tiff2rgba "tiff2rgba -c none '$work/ours_lzw.tif' '$work/r1.tif'" \
  -n ours "'$bench' --decode '$work/ours_lzw.tif'"
h --export-json "$work/read_zip.json" \
  -n tiff2rgba "tiff2rgba -c none '$work/ours_zip.tif' '$work/r2.tif'" \
  -n ours "'$bench' --decode '$work/ours_zip.tif'"

python3 - "$work" <<'PY'
import json, sys, os
cpu = lambda r: r["user"] + r["system"]
for name in ("lzw", "zip", "read_lzw", "read_zip"):
    results = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]}
    ours = results.pop("ours")
    for label, theirs in results.items():
        print(f"{name}: ours / {label}: wall {ours['mean'] / theirs['mean']:.3f}"
              f" ({ours['mean'] * 1000:.0f} vs {theirs['mean'] * 1000:.0f} ms),"
              f" fastest {ours['min'] / theirs['min']:.3f},"
              f" cpu {cpu(ours) / cpu(theirs):.3f}"
              f" ({cpu(ours) * 1000:.0f} vs {cpu(theirs) * 1000:.0f} ms)")
PY
