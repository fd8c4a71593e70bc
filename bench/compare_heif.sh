#!/usr/bin/env bash
# Times our AVIF and HEIC writing and reading against libheif's own tools (heif-enc,
# heif-convert) on the same 24-megapixel photograph, in one run, and prints ours / theirs for
# each (whole processes as measured by hyperfine: mean and fastest wall time, CPU time; below
# 1 means ours is faster).
#
# usage: bench/compare_heif.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder holding quillmere-cli (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 3: an AV1 encoding takes seconds);
# ONLY=write or ONLY=read times that half alone.
#
# Writing: both sides read the same JPEG and write it with the same settings (quality 50,
# 8 bits, 4:2:0; AV1 speed 6, HEVC preset "slow": the tools' defaults). Reading: both decode
# the files heif-enc wrote, into an uncompressed file (heif-convert: Y4M; ours: BMP), so
# that the time is the decoding's.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-3}
only=${ONLY:-}
cli=$build/quillmere-cli
for tool in convert heif-enc heif-convert hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -quality 92 "$work/photo.jpg"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -quality 92 "$work/photo.jpg"
fi
heif-enc -q 50 -A -o "$work/theirs.avif" "$work/photo.jpg"
heif-enc -q 50 -o "$work/theirs.heic" "$work/photo.jpg"

# Our batch at the photo's own size: nothing is resampled.
ours() {
  echo "'$cli' --quiet --overwrite yes -W 6000 -H 4000 --no-enlarge -o '$work/out' $*"
}
avif="-f avif --set AVIF_Qual=50 --set AVIF_Speed=6 --set AVIF_Chroma=0 --set AVIF_Depth=1"
heic="-f heic --set HEIC_Qual=50 --set HEIC_Speed=6 --set HEIC_Chroma=0 --set HEIC_Depth=1"
eval "$(ours "$avif" "'$work/photo.jpg'")"
eval "$(ours "$heic" "'$work/photo.jpg'")"
ls -l "$work"/*.avif "$work"/*.heic "$work"/out/* >&2

h() { hyperfine -N --style basic --warmup 1 --runs "$runs" "$@" >&2; }
parts=()
if [ "$only" != read ]; then
parts+=(avif_write heic_write)
h --export-json "$work/avif_write.json" \
  -n heif-enc "heif-enc -q 50 -A -o '$work/t.avif' '$work/photo.jpg'" \
  -n ours "$(ours "$avif" "'$work/photo.jpg'")"
h --export-json "$work/heic_write.json" \
  -n heif-enc "heif-enc -q 50 -o '$work/t.heic' '$work/photo.jpg'" \
  -n ours "$(ours "$heic" "'$work/photo.jpg'")"
fi
if [ "$only" != write ]; then
parts+=(avif_read heic_read)
h --export-json "$work/avif_read.json" \
  -n heif-convert "heif-convert '$work/theirs.avif' '$work/t1.y4m'" \
  -n ours "$(ours -f bmp "'$work/theirs.avif'")"
h --export-json "$work/heic_read.json" \
  -n heif-convert "heif-convert '$work/theirs.heic' '$work/t2.y4m'" \
  -n ours "$(ours -f bmp "'$work/theirs.heic'")"
fi

python3 - "$work" "${parts[@]}" <<'PY'
import json, sys, os
cpu = lambda r: r["user"] + r["system"]
for name in sys.argv[2:]:
    results = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]}
    ours = results.pop("ours")
    for label, theirs in results.items():
        print(f"{name}: ours / {label}: wall {ours['mean'] / theirs['mean']:.3f}"
              f" ({ours['mean'] * 1000:.0f} vs {theirs['mean'] * 1000:.0f} ms),"
              f" fastest {ours['min'] / theirs['min']:.3f},"
              f" cpu {cpu(ours) / cpu(theirs):.3f}"
              f" ({cpu(ours) * 1000:.0f} vs {cpu(theirs) * 1000:.0f} ms)")
PY
