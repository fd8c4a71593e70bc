#!/usr/bin/env bash
# Times whole conversions through TGA and PNM against netpbm and ImageMagick on the same
# 24-megapixel photograph, in one run, and prints ours / theirs for each (hyperfine: mean and
# fastest wall time, CPU time; below 1 means ours is faster). Every command is one process
# that reads one file and writes one file at full size.
#
# usage: bench/compare_tga_pnm.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder holding quillmere-cli (default: build)
#   PHOTO      any image ImageMagick reads, stretched to 6000 x 4000; without it a plasma
#              fractal is drawn.
# Environment: RUNS (timed runs per command, default 5).
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-5}
cli=$build/quillmere-cli
for tool in convert pamtotga tgatoppm hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli (build the quillmere-cli target)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 -type TrueColor "$work/photo.ppm"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -depth 8 -type TrueColor "$work/photo.ppm"
fi
convert "$work/photo.ppm" -compress RLE "$work/photo.tga"
ours() { echo "'$cli' --quiet --overwrite yes --percent 100 -f $1 -o '$work/$2' '$work/$3'"; }

h() { hyperfine -N --style basic --warmup 1 --runs "$runs" "$@" >&2; }
h --export-json "$work/write_tga.json" \
  -n "pamtotga" "sh -c \"pamtotga -rgb '$work/photo.ppm' > '$work/p.tga'\"" \
  -n "convert" "convert '$work/photo.ppm' -compress RLE '$work/c.tga'" \
  -n ours "$(ours tga o1 photo.ppm)"
h --export-json "$work/read_tga.json" \
  -n "tgatoppm" "sh -c \"tgatoppm '$work/photo.tga' > '$work/t.ppm'\"" \
  -n "convert" "convert '$work/photo.tga' '$work/c.ppm'" \
  -n ours "$(ours ppm o2 photo.tga)"

python3 - "$work" <<'PY'
import json, sys, os
cpu = lambda r: r["user"] + r["system"]
for name in ("write_tga", "read_tga"):
    results = {r["command"]: r for r in json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]}
    ours = results.pop("ours")
    for label, theirs in results.items():
        print(f"{name}: ours / {label}: wall {ours['mean'] / theirs['mean']:.3f}"
              f" ({ours['mean'] * 1000:.0f} vs {theirs['mean'] * 1000:.0f} ms),"
              f" fastest {ours['min'] / theirs['min']:.3f},"
              f" cpu {cpu(ours) / cpu(theirs):.3f}")
PY
