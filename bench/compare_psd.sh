#!/usr/bin/env bash
# Times our PSD writer and reader against ImageMagick on the same 24-megapixel photograph,
# in one run, through whole command-line processes, and prints ours / theirs (hyperfine:
# mean and fastest wall time, CPU time; below 1 means ours is faster).
#
# usage: bench/compare_psd.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder holding quillmere-cli (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 10).
#
# Writing: both read the same uncompressed BMP and write a PackBits PSD. Reading: both
# read our PSD and write an uncompressed BMP.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-10}
cli=$build/quillmere-cli
for tool in convert hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 -type TrueColor "$work/photo.bmp"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -depth 8 -type TrueColor "$work/photo.bmp"
fi
"$cli" -q --percent 100 -f psd -o "$work" "$work/photo.bmp"
mkdir -p "$work/o1" "$work/o2"
ls -l "$work"/photo.* >&2

h() { hyperfine -N --style basic --warmup 1 --runs "$runs" "$@" >&2; }
h --export-json "$work/write.json" \
  -n convert "convert '$work/photo.bmp' -compress RLE '$work/im.psd'" \
  -n ours "'$cli' -q --overwrite yes --percent 100 -f psd -o '$work/o1' '$work/photo.bmp'"
h --export-json "$work/read.json" \
  -n convert "convert '$work/photo.psd' -compress none '$work/im.bmp'" \
  -n ours "'$cli' -q --overwrite yes --percent 100 -f bmp -o '$work/o2' '$work/photo.psd'"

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
