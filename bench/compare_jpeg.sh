#!/usr/bin/env bash
# Times our JPEG decoder and encoder against libjpeg-turbo's own djpeg and cjpeg on the same
# 24-megapixel photograph, in one run, and prints ours / theirs for each (whole processes as
# measured by hyperfine: mean and fastest wall time, CPU time; below 1 means ours is faster).
#
# usage: bench/compare_jpeg.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder configured with -DQUILLMERE_BUILD_BENCH=ON (default: build)
#   PHOTO      any image ImageMagick reads, e.g. one made by make-photos.sh; it is
#              stretched to 6000 x 4000. Without it a plasma fractal is drawn.
# Environment: RUNS (timed runs per command, default 10).
#
# Both sides do the same work: decoding reads the JPEG file and decodes every row (djpeg
# into its PPM writer to /dev/null, ours into a bitmap); encoding reads the same pixels
# without reordering them (cjpeg a P6 file in its R, G, B order, ours a 24-bit BMP in the
# bitmap's B, G, R order) and writes a quality-80 4:2:0 JPEG to /dev/null.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-10}
bench=$build/bench/jpeg_bench
for tool in convert djpeg cjpeg hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing: $bench (configure with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -sampling-factor 2x2 -quality 90 "$work/photo.jpg"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -sampling-factor 2x2 -quality 90 "$work/photo.jpg"
fi
djpeg -pnm -outfile "$work/photo.ppm" "$work/photo.jpg"
convert "$work/photo.ppm" -type TrueColor "BMP3:$work/photo.bmp"

# Without an intermediate shell (-N), so that neither side carries its start-up.
hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json "$work/decode.json" \
  -n djpeg "djpeg -outfile /dev/null '$work/photo.jpg'" \
  -n ours "'$bench' --decode '$work/photo.jpg'" >&2
hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json "$work/encode.json" \
  -n cjpeg "cjpeg -quality 80 -sample 2x2 -outfile /dev/null '$work/photo.ppm'" \
  -n ours "'$bench' --encode '$work/photo.bmp' /dev/null" >&2

python3 - "$work/decode.json" "$work/encode.json" <<'PY'
import json, sys
# Mean wall time is what the user waits for. On a busy machine the fastest run and the CPU
# time (user + system) of the processes are the steadier figures, so all three are printed.
for label, path in (("decode (ours / djpeg)", sys.argv[1]), ("encode (ours / cjpeg)", sys.argv[2])):
    results = {r["command"]: r for r in json.load(open(path))["results"]}
    ours = results.pop("ours")
    theirs = next(iter(results.values()))
    cpu = lambda r: r["user"] + r["system"]
    print(f"{label}: wall {ours['mean'] / theirs['mean']:.3f}"
          f" ({ours['mean'] * 1000:.0f} vs {theirs['mean'] * 1000:.0f} ms),"
          f" fastest {ours['min'] / theirs['min']:.3f}"
          f" ({ours['min'] * 1000:.0f} vs {theirs['min'] * 1000:.0f} ms),"
          f" cpu {cpu(ours) / cpu(theirs):.3f}"
          f" ({cpu(ours) * 1000:.0f} vs {cpu(theirs) * 1000:.0f} ms)")
PY
