#!/usr/bin/env bash
# Times several sizes from one decode (--also) against the same sizes made by separate runs
# and by ImageMagick in one process, on the same 24-megapixel JPEG photograph, in one run,
# and prints ours / theirs (wall time as measured by hyperfine, and peak memory from
# /usr/bin/time; below 1 means ours is faster or smaller).
#
# usage: bench/compare_also.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder holding quillmere-cli (default: build)
#   PHOTO      any image ImageMagick reads, e.g. one made by make-photos.sh; it is stretched
#              to 6000 x 4000. Without it a plasma fractal is drawn.
# Environment: RUNS (timed runs per command, default 5).
#
# The sizes: 3000 x 3000, 1200 x 1200 and 320 x 320 boxes, JPEG quality 80, one worker.
# ImageMagick decodes once too (+clone for each size) with the Triangle filter, the nearest
# of its filters to our default; its quality is set to 80 as well.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-5}
cli=$build/quillmere-cli
for tool in convert hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "missing: $cli (build the quillmere-cli target)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -quality 92 "$work/photo.jpg"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -blur 0x1 -quality 92 "$work/photo.jpg"
fi
mkdir -p "$work/one" "$work/three" "$work/im"

ours_one="'$cli' -q -j 1 --resize 3000x3000 --also 1200x1200:_web --also 320x320:_thumb \
--quality 80 --on-conflict overwrite -o '$work/one' '$work/photo.jpg'"
ours_three="sh -c \"for s in 3000 1200 320; do '$cli' -q -j 1 --resize \\\${s}x\\\${s} --quality 80 \
--suffix _\\\$s --on-conflict overwrite -o '$work/three' '$work/photo.jpg'; done\""
magick="convert '$work/photo.jpg' -filter Triangle -quality 80 \
\( +clone -resize 3000x3000 -write '$work/im/a.jpg' +delete \) \
\( +clone -resize 1200x1200 -write '$work/im/b.jpg' +delete \) -resize 320x320 '$work/im/c.jpg'"

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/t.json" \
  -n "ours --also" "$ours_one" -n "ours, 3 runs" "$ours_three" -n "ImageMagick" "$magick" >&2
for name in one magick; do
  cmd=$ours_one
  [ "$name" = magick ] && cmd=$magick
  /usr/bin/time -f '%M' -o "$work/$name.mem" sh -c "$cmd"
done
ls -l "$work/one" >&2

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
r = {x["command"]: x for x in json.load(open(f"{work}/t.json"))["results"]}
mem = {n: int(open(f"{work}/{n}.mem").read().split()[-1]) for n in ("one", "magick")}
ours = r["ours --also"]["mean"]
for peer in ("ours, 3 runs", "ImageMagick"):
    print(f"ours --also / {peer}: {ours / r[peer]['mean']:.2f} "
          f"({ours:.3f} s vs {r[peer]['mean']:.3f} s)")
print(f"peak memory ours --also / ImageMagick: {mem['one'] / mem['magick']:.2f} "
      f"({mem['one']} KB vs {mem['magick']} KB)")
PY
