#!/usr/bin/env bash
# Times our resampler against ImageMagick and libvips on the same 24-megapixel photograph,
# in one run, and prints ours / theirs for each operation (wall time; below 1 means ours
# is faster).
#
# usage: bench/compare_resize.sh [BUILD_DIR] [PHOTO]
#   BUILD_DIR  build folder configured with -DQUILLMERE_BUILD_BENCH=ON (default: build)
#   PHOTO      any image ImageMagick reads, e.g. one made by make-photos.sh; it is
#              stretched to 6000 x 4000. Without it a plasma fractal is drawn.
# Environment: RUNS (timed runs per tool and operation, default 5).
#
# What each time covers: ours, the resample call alone (source in memory, target
# allocated per call); ImageMagick, `-resize` on a memory-mapped pixel cache (.mpc) into
# null:, as timed by its own -bench; libvips, a whole `vips resize` process (start-up,
# memory-mapped .v input, .v output written to the page cache), as timed by hyperfine.
# The libvips figure therefore carries a few milliseconds of process overhead.
set -euo pipefail

build=${1:-build}
photo=${2:-}
runs=${RUNS:-5}
bench=$build/bench/resample_bench
for tool in convert vips hyperfine; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing: $bench (configure with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "preparing the 6000 x 4000 photograph..." >&2
if [ -n "$photo" ]; then
  convert "$photo" -resize '6000x4000!' -depth 8 "$work/photo.ppm"
else
  convert -size 6000x4000 -seed 4711 plasma:fractal -blur 0x1 -depth 8 "$work/photo.ppm"
fi
convert "$work/photo.ppm" "$work/photo.mpc"
vips copy "$work/photo.ppm" "$work/photo.v"

# filter value, our name, ImageMagick -filter, libvips --kernel
filters=(
  "9 rfFastLinear Box linear"
  "10 rfBilinear Triangle linear"
  "11 rfBicubic Catrom cubic"
  "5 rfLanczos3 Lanczos lanczos3"
  "6 rfMitchell Mitchell mitchell"
  "1 rfTriangle Triangle linear"
)
# target size, our benchmark's arguments (0 0 = half), libvips scales
sizes=(
  "800x600 800 600 0.13333333333333333 0.15"
  "3000x2000 0 0 0.5 0.5"
)

echo "timing ours..." >&2
QUILLMERE_BENCH_PPM=$work/photo.ppm "$bench" --benchmark_filter='BM_Resample/' \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv >"$work/ours.csv" 2>/dev/null

# Median wall milliseconds of our benchmark for filter $1 and arguments $2 $3.
ours_ms() {
  awk -F, -v name="\"BM_Resample/filter:$1/w:$2/h:$3/real_time_median\"" \
    '$1 == name { print $3; exit }' "$work/ours.csv"
}

# Milliseconds per ImageMagick -resize, from its "N i X ips" report.
magick_ms() {
  convert "$work/photo.mpc" -filter "$1" -bench "$runs" -resize "$2!" null: 2>&1 |
    awk '/Performance/ { for (i = 1; i <= NF; ++i) if ($i ~ /ips$/) { sub("ips", "", $i); printf "%.1f\n", 1000 / $i } }'
}

# Median milliseconds of a libvips resize process.
vips_ms() {
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/vips.json" \
    "vips resize $work/photo.v $work/out.v $2 --vscale $3 --kernel $1" >/dev/null 2>&1
  awk -F: '/"median"/ { gsub(/[ ,]/, "", $2); printf "%.1f\n", $2 * 1000; exit }' "$work/vips.json"
}

printf '%-13s %-10s %9s %9s %9s %9s %9s %9s\n' filter size ours_ms magick_ms vips_ms \
  ours/mag ours/vips ours/best
for f in "${filters[@]}"; do
  read -r value name magick kernel <<<"$f"
  for s in "${sizes[@]}"; do
    read -r size w h hs vs <<<"$s"
    echo "timing $name $size..." >&2
    ours=$(ours_ms "$value" "$w" "$h")
    mag=$(magick_ms "$magick" "$size")
    vip=$(vips_ms "$kernel" "$hs" "$vs")
    awk -v n="$name" -v s="$size" -v o="$ours" -v m="$mag" -v v="$vip" 'BEGIN {
      best = m + 0 < v + 0 ? m : v
      printf "%-13s %-10s %9.1f %9.1f %9.1f %9.2f %9.2f %9.2f\n", n, s, o, m, v, o / m, o / v, o / best
    }'
  done
done
