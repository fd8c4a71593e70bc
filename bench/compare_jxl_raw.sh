#!/usr/bin/env bash
# Times our JPEG XL writer and reader against libjxl's cjxl and djxl, and our camera raw
# decoding against LibRaw's dcraw_emu, on the same 24-megapixel photograph in one run, with
# the same settings on both sides, and prints ours / theirs (whole processes as measured by
# hyperfine: mean wall time and CPU time; below 1 means ours is faster).
#
# usage: bench/compare_jxl_raw.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder holding quillmere-cli (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 5); ONLY=jxl or ONLY=raw times that part
# alone.
#
# JPEG XL: both sides encode the same PNG at distance 1 (our quality 90), effort 7, and
# losslessly at effort 3; both decode the same file into an uncompressed 8-bit file (djxl a
# PPM, ours a BMP). Raw: a 16-bit Bayer DNG made from the photograph
# (tests/support/make_dng.py), decoded with the camera's white balance, bilinear
# interpolation, sRGB (dcraw_emu -w -q 0 -o 1, an 8-bit PPM; ours a BMP), full size and half
# size (-h).
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-5}
only=${ONLY:-}
here=$(cd "$(dirname "$0")/.." && pwd)
cli=$(cd "$build" && pwd)/quillmere-cli
for tool in convert cjxl djxl dcraw_emu hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 -type TrueColor "$work/photo.ppm"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -depth 8 -type TrueColor "$work/photo.ppm"
fi
# The encoders read a PNG stored with the fastest deflate level: both decode it with libpng.
if [ "$only" != raw ]; then
  convert "$work/photo.ppm" -define png:compression-level=1 "$work/photo.png"
  cjxl -d 1 -e 7 "$work/photo.png" "$work/photo.jxl" 2>/dev/null
fi
[ "$only" = jxl ] || python3 "$here/tests/support/make_dng.py" "$work/photo.ppm" "$work/photo.dng"
ls -l "$work" >&2

# Our CLI writes into a folder; every run replaces the same file.
q() { echo "'$cli' --quiet --overwrite yes --percent 100 -o '$work/$1' $2"; }
h() { hyperfine -N --style basic --warmup 1 --runs "$runs" "$@" >&2; }
parts=()
if [ "$only" != raw ]; then
parts+=(enc lossless dec)
h --export-json "$work/enc.json" \
  -n "cjxl -d 1 -e 7" "cjxl --quiet -d 1 -e 7 '$work/photo.png' '$work/c.jxl'" \
  -n ours "$(q e1 "-f jxl --set JXL_Qual=90 --set JXL_Effort=7 '$work/photo.png'")"
h --export-json "$work/lossless.json" \
  -n "cjxl -d 0 -e 3" "cjxl --quiet -d 0 -e 3 '$work/photo.png' '$work/c0.jxl'" \
  -n ours "$(q e2 "-f jxl --set JXL_Lossless=1 --set JXL_Effort=3 '$work/photo.png'")"
h --export-json "$work/dec.json" \
  -n djxl "djxl '$work/photo.jxl' '$work/d.ppm'" \
  -n ours "$(q d1 "-f bmp '$work/photo.jxl'")"
fi
if [ "$only" != jxl ]; then
parts+=(raw raw_half)
h --export-json "$work/raw.json" \
  -n dcraw_emu "dcraw_emu -w -q 0 -o 1 -Z '$work/r.ppm' '$work/photo.dng'" \
  -n ours "$(q r1 "-f bmp '$work/photo.dng'")"
h --export-json "$work/raw_half.json" \
  -n "dcraw_emu -h" "dcraw_emu -h -w -q 0 -o 1 -Z '$work/rh.ppm' '$work/photo.dng'" \
  -n ours "$(q r2 "-f bmp --set RAW_HalfSize=1 '$work/photo.dng'")"
fi

python3 - "$work" "${parts[@]}" <<'PY'
import json, sys, os
cpu = lambda r: r["user"] + r["system"]
labels = {"enc": "JXL encode d1 e7", "lossless": "JXL lossless e3", "dec": "JXL decode",
          "raw": "raw decode", "raw_half": "raw half size"}
print("%-22s %10s %10s %8s %8s" % ("", "peer s", "ours s", "wall", "cpu"))
for name in sys.argv[2:]:
    label = labels[name]
    r = json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]
    peer, ours = r[0], r[1]
    print("%-22s %10.3f %10.3f %8.2f %8.2f" % (label, peer["mean"], ours["mean"],
          ours["mean"] / peer["mean"], cpu(ours) / cpu(peer)))
PY
