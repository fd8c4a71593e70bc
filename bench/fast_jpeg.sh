#!/usr/bin/env bash
# Times fast mode: a folder of JPEG photographs fitted inside 800 x 600 and written as JPEG
# quality 80 by quillmere-cli, normally and with --fast, beside vipsthumbnail (which decodes
# at a reduced scale too) and djpeg decoding every file alone, in one hyperfine run, one
# process each. Prints hyperfine's table and the ratio of each command to the normal run.
#
# usage: bench/fast_jpeg.sh [BUILD_DIR] PHOTO_DIR
set -euo pipefail

build=${1:-build}
photos=${2:?usage: bench/fast_jpeg.sh [BUILD_DIR] PHOTO_DIR}
cli=$(cd "$(dirname "$build/quillmere-cli")" && pwd)/quillmere-cli
[ -x "$cli" ] || { echo "missing: $cli (build the quillmere-cli target)" >&2; exit 1; }
for tool in hyperfine vipsthumbnail djpeg; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shopt -s nullglob nocaseglob
files=("$photos"/*.jpg "$photos"/*.jpeg)
shopt -u nocaseglob
[ ${#files[@]} -gt 0 ] || { echo "no JPEG files in $photos" >&2; exit 1; }
list=$work/files
printf '%s\n' "${files[@]}" >"$list"
mkdir -p "$work/normal" "$work/fast" "$work/vips"

common="--quiet --overwrite yes --use fit -W 800 -H 600 --quality 80"
hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n quillmere "$cli $common -o $work/normal @$list" \
  -n quillmere-fast "$cli --fast $common -o $work/fast @$list" \
  -n vipsthumbnail "xargs -d '\n' vipsthumbnail --size 800x600 -o '$work/vips/%s.jpg[Q=80]' <$list" \
  -n djpeg-decode "xargs -d '\n' -n 1 djpeg -outfile /dev/null <$list"

python3 - "$work/times.json" <<'PY'
import json, sys
runs = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
base = runs["quillmere"]
print(f"{len(runs)} commands, mean wall time and ratio to the normal run:")
for name, mean in runs.items():
    print(f"  {name:15s} {mean:8.3f} s  {mean / base:6.2f}")
PY
