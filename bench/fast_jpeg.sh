#!/usr/bin/env bash
# Times fast mode: a folder of JPEG photographs fitted inside 800 x 600 and written as JPEG
# quality 80 by quillmere-cli, normally and with --fast, beside vipsthumbnail (which decodes
# at a reduced scale too) and djpeg decoding every file alone, in one hyperfine run, one
# process each. Prints hyperfine's table and, for each command, its mean wall and CPU time and
# their ratios to the normal run.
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
results = json.load(open(sys.argv[1]))["results"]
base = next(r for r in results if r["command"] == "quillmere")
cpu = lambda r: r["user"] + r["system"]
# CPU time (user + system) is steadier than wall time on a busy machine.
print(f"{'command':15s} {'wall s':>8s} {'ratio':>6s} {'cpu s':>8s} {'ratio':>6s}")
for r in results:
    print(f"{r['command']:15s} {r['mean']:8.3f} {r['mean'] / base['mean']:6.2f}"
          f" {cpu(r):8.3f} {cpu(r) / cpu(base):6.2f}")
PY
