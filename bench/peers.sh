#!/usr/bin/env bash
# Times one whole batch against the peer tools: every photograph of a folder fitted inside
# 800 x 600 and written as JPEG quality 80 with each tool's default filter, each tool run once
# as one batch command, one after the other in this session: ours with two workers (-j 2),
# with one, and with --fast where the build has it; the peers in one process, and those that
# use one core each (vipsthumbnail, Pillow's thumbnail, the bare codecs) also on two processes. Prints wall time,
# files per second and peak memory (maximum resident set size, from /usr/bin/time -v) of each,
# and the ratio of ours to each (below 1: ours is faster or smaller).
#
# usage: bench/peers.sh [BUILD_DIR] [PHOTO_DIR]
#   BUILD_DIR  build folder holding quillmere-cli (default: build)
#   PHOTO_DIR  a folder of JPEG photographs; without it the 20 photographs of
#              ../shared/bench/make-photos.sh are made in a temporary folder (needs apt-get).
#
# The codec bound is what any tool that decodes at full size must at least spend: djpeg of
# every input and cjpeg (quality 80) of every 800 x 600 output, one process per file. libvips'
# vipsthumbnail decodes JPEG at a reduced scale (shrink-on-load), so it does less work than the
# others; Pillow is asked to decode at full size (no draft mode), as ImageMagick and
# GraphicsMagick do.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
photos=${2:-}
cli=$build/quillmere-cli
[ -x "$cli" ] || { echo "missing: $cli (build the quillmere-cli target)" >&2; exit 1; }
for tool in mogrify gm vipsthumbnail djpeg cjpeg identify /usr/bin/time /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "missing: python3-pil" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$photos" ]; then
  echo "making the photographs..." >&2
  sh "$here/../../shared/bench/make-photos.sh" "$work/big" "$work/small" >&2
  photos=$work/big
fi
shopt -s nullglob nocaseglob
files=("$photos"/*.jpg "$photos"/*.jpeg)
shopt -u nocaseglob
count=${#files[@]}
[ "$count" -gt 0 ] || { echo "no JPEG files in $photos" >&2; exit 1; }
# Every tool reads from a warm page cache.
cat "${files[@]}" >/dev/null

pillow='
import os, sys
from PIL import Image
out = sys.argv[1]
for name in sys.argv[2:]:
    im = Image.open(name)
    im.load()
    w, h = im.size
    s = min(800 / w, 600 / h)
    size = (max(1, round(w * s)), max(1, round(h * s)))
    im.resize(size, Image.BILINEAR).save(os.path.join(out, os.path.basename(name)), quality=80)
'

# Pillow's own thumbnail: JPEG drafts (decoding at a reduced DCT scale) and its default filter.
pillow_thumb='
import os, sys
from PIL import Image
out = sys.argv[1]
for name in sys.argv[2:]:
    im = Image.open(name)
    im.thumbnail((800, 600))
    im.save(os.path.join(out, os.path.basename(name)), quality=80)
'

# Runs one tool: run NAME COMMAND...; "@OUT" in the command stands for its output folder.
declare -A wall peak
run() {
  local name=$1
  shift
  local out=$work/out-$name
  mkdir -p "$out"
  local args=()
  for a in "$@"; do args+=("${a//@OUT/$out}"); done
  echo "running $name..." >&2
  /usr/bin/time -v -o "$work/$name.time" "${args[@]}" >/dev/null 2>"$work/$name.err" || {
    echo "$name failed:" >&2
    cat "$work/$name.err" >&2
    exit 1
  }
  wall[$name]=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' \
      "$work/$name.time")
  peak[$name]=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/$name.time")
}

ours=(--quiet --overwrite yes --use fit -W 800 -H 600 --quality 80 -o @OUT)
run quillmere "$cli" -j 2 "${ours[@]}" "${files[@]}"
run quillmere-j1 "$cli" -j 1 "${ours[@]}" "${files[@]}"
# The fast mode (JPEG decoded at a reduced DCT scale) where this build has it.
fast=no
if "$cli" --help 2>/dev/null | grep -q -- '--fast'; then
  fast=yes
  run quillmere-fast "$cli" --fast -j 2 "${ours[@]}" "${files[@]}"
fi
run mogrify mogrify -path @OUT -resize 800x600 -quality 80 "${files[@]}"
# gm mogrify puts an input's whole path below its output folder: it gets bare names.
names=()
for f in "${files[@]}"; do names+=("$(basename "$f")"); done
run gm sh -c 'dir=$1 out=$2; shift 2; cd "$dir" &&
  exec gm mogrify -output-directory "$out" -resize 800x600 -quality 80 "$@"' sh "$photos" @OUT \
  "${names[@]}"
run vipsthumbnail vipsthumbnail --size 800x600 -o "@OUT/%s.jpg[Q=80]" "${files[@]}"
run pillow /usr/bin/python3 -c "$pillow" @OUT "${files[@]}"
# Two processes, each taking every other file: the peers that have no threads of their own
# for a batch, given both cores as ours is.
run vipsthumbnail-2p sh -c 'out=$1; shift; printf "%s\0" "$@" |
  xargs -0 -P 2 -n '"$(( (count + 1) / 2 ))"' vipsthumbnail --size 800x600 -o "$out/%s.jpg[Q=80]"' \
  sh @OUT "${files[@]}"
run pillow-thumb-2p sh -c 'out=$1; shift; printf "%s\0" "$@" |
  xargs -0 -P 2 -n '"$(( (count + 1) / 2 ))"' /usr/bin/python3 -c "$0" "$out"' \
  "$pillow_thumb" @OUT "${files[@]}"

# The bound's encoder input: our outputs as PPM, made before the timing starts.
mkdir -p "$work/ppm"
for f in "$work"/out-quillmere/*.jpg; do djpeg -outfile "$work/ppm/$(basename "$f" .jpg).ppm" "$f"; done
run codec-bound sh -c 'for f in "$@"; do case $f in
    *.ppm) cjpeg -quality 80 -outfile /dev/null "$f" ;;
    *) djpeg -outfile /dev/null "$f" ;;
  esac; done' sh "${files[@]}" "$work"/ppm/*.ppm
# The same work on two processes: the bound for a tool that uses both cores.
cat >"$work/codec1.sh" <<'EOF'
case $1 in
  *.ppm) exec cjpeg -quality 80 -outfile /dev/null "$1" ;;
  *) exec djpeg -outfile /dev/null "$1" ;;
esac
EOF
run codec-bound-2p sh -c 'script=$1; shift; printf "%s\0" "$@" | xargs -0 -P 2 -n 1 sh "$script"' \
  sh "$work/codec1.sh" "${files[@]}" "$work"/ppm/*.ppm

# The memory goal: the largest decoded frame (8-bit RGB) plus an 800 x 600 output, plus 20 %.
largest=$(identify -format '%w %h\n' "${files[@]}" 2>/dev/null |
  awk '{ p = $1 * $2; if (p > m) m = p } END { print m }')
goal=$(awk -v p="$largest" 'BEGIN { printf "%.0f", (p * 3 + 800 * 600 * 3) * 1.2 / 1024 }')

echo
echo "$count photographs from $photos, fitted inside 800 x 600, JPEG quality 80"
printf '%-17s %-11s %9s %9s %10s %11s %11s\n' tool "full decode" "wall s" "files/s" "peak MB" \
  "ours/time" "ours/memory"
names=(quillmere quillmere-j1)
[ "$fast" = yes ] && names+=(quillmere-fast)
names+=(mogrify gm vipsthumbnail vipsthumbnail-2p pillow pillow-thumb-2p codec-bound codec-bound-2p)
for name in "${names[@]}"; do
  case $name in vipsthumbnail* | pillow-thumb* | quillmere-fast) full=no ;; *) full=yes ;; esac
  awk -v n="$name" -v f="$full" -v w="${wall[$name]}" -v m="${peak[$name]}" -v c="$count" \
    -v ow="${wall[quillmere]}" -v om="${peak[quillmere]}" 'BEGIN {
      printf "%-17s %-11s %9.2f %9.2f %10.1f %11.2f %11.2f\n", n, f, w, c / w, m / 1024, ow / w, om / m }'
done
awk -v g="$goal" -v p="$largest" 'BEGIN {
  printf "memory goal: largest frame (%.1f MP) + output + 20%% = %.1f MB\n", p / 1e6, g / 1024 }'
awk -v a="${peak[quillmere]}" -v b="${peak[quillmere-j1]}" -v ta="${wall[quillmere]}" \
  -v tb="${wall[quillmere-j1]}" -v c="${wall[codec-bound-2p]}" 'BEGIN {
  printf "quillmere -j 2 / -j 1: wall %.2f, peak memory %.2f; -j 2 / codec bound on 2 processes: %.2f\n",
    ta / tb, a / b, ta / c }'
