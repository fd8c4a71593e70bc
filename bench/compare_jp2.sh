#!/usr/bin/env bash
# Times our JPEG 2000 writer and reader against OpenJPEG's own opj_compress and
# opj_decompress on the same 24-megapixel photograph, in one run, with the same settings
# and the same number of threads, and prints ours / theirs for each (whole processes as
# measured by hyperfine: mean and fastest wall time, CPU time; below 1 means ours is faster).
# For the lossy files it also prints size and PSNR of both.
#
# usage: bench/compare_jp2.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder configured with -DQUILLMERE_BUILD_BENCH=ON (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 5).
#
# Writing: both sides read the same uncompressed RGB TIFF and write a JP2 file, losslessly
# (reversible 5/3 wavelet with the colour transform: our rate 1 in YCbCr, opj_compress's
# default) and at 10 : 1 (9/7 wavelet: our rate 0.1 in YCbCr, opj_compress -I -r 10).
# Reading: both decode our files; opj_decompress also writes its result as a PPM file.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-5}
bench=$build/bench/jp2_bench
for tool in convert compare opj_compress opj_decompress hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing: $bench (configure with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }
cores=$(nproc)
threads=$((cores < 4 ? cores : 4))  # what our coder uses: at most four threads

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 -type TrueColor "$work/src.png"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -depth 8 -type TrueColor "$work/src.png"
fi
convert "$work/src.png" -compress none "$work/photo.tif"
convert "$work/src.png" "$work/photo.ppm"
"$bench" --encode "$work/photo.tif" "$work/ours_lossless.jp2" 1 2
"$bench" --encode "$work/photo.tif" "$work/ours_lossy.jp2" 0.1 2
opj_compress -threads "$threads" -i "$work/photo.tif" -o "$work/opj_lossless.jp2" >/dev/null
opj_compress -threads "$threads" -I -r 10 -i "$work/photo.tif" -o "$work/opj_lossy.jp2" >/dev/null
ls -l "$work"/*.jp2 >&2

h() { hyperfine -N --style basic --warmup 1 --runs "$runs" "$@" >&2; }
h --export-json "$work/write_lossless.json" \
  -n opj_compress "opj_compress -threads $threads -i '$work/photo.tif' -o '$work/t1.jp2'" \
  -n ours "'$bench' --encode '$work/photo.tif' '$work/o1.jp2' 1 2"
h --export-json "$work/write_lossy.json" \
  -n opj_compress "opj_compress -threads $threads -I -r 10 -i '$work/photo.tif' -o '$work/t2.jp2'" \
  -n ours "'$bench' --encode '$work/photo.tif' '$work/o2.jp2' 0.1 2"
h --export-json "$work/read_lossless.json" \
  -n opj_decompress "opj_decompress -threads $threads -i '$work/ours_lossless.jp2' -o '$work/r1.ppm'" \
  -n ours "'$bench' --decode '$work/ours_lossless.jp2'"
h --export-json "$work/read_lossy.json" \
  -n opj_decompress "opj_decompress -threads $threads -i '$work/ours_lossy.jp2' -o '$work/r2.ppm'" \
  -n ours "'$bench' --decode '$work/ours_lossy.jp2'"

for side in ours opj; do
  opj_decompress -i "$work/${side}_lossy.jp2" -o "$work/${side}_lossy.ppm" >/dev/null
  psnr=$(compare -metric PSNR "$work/photo.ppm" "$work/${side}_lossy.ppm" null: 2>&1 || true)
  echo "lossy 10:1 $side: $(stat -c %s "$work/${side}_lossy.jp2") bytes, PSNR $psnr dB"
done
echo "lossless: ours $(stat -c %s "$work/ours_lossless.jp2") bytes," \
  "opj_compress $(stat -c %s "$work/opj_lossless.jp2") bytes; threads $threads"
python3 - "$work" <<'PY'
import json, sys, os
cpu = lambda r: r["user"] + r["system"]
for name in ("write_lossless", "write_lossy", "read_lossless", "read_lossy"):
    results = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]}
    ours = results.pop("ours")
    for label, theirs in results.items():
        print(f"{name}: ours / {label}: wall {ours['mean'] / theirs['mean']:.3f}"
              f" ({ours['mean'] * 1000:.0f} vs {theirs['mean'] * 1000:.0f} ms),"
              f" fastest {ours['min'] / theirs['min']:.3f},"
              f" cpu {cpu(ours) / cpu(theirs):.3f}"
              f" ({cpu(ours) * 1000:.0f} vs {cpu(theirs) * 1000:.0f} ms)")
PY
