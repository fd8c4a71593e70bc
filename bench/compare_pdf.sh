#!/usr/bin/env bash
# Times the assembly of one 20-page PDF from 20 photographs, a JPEG-coded page per photo:
# ours (pdf_bench: decode each photo, code its page at quality 80, write the document) beside
# ImageMagick's `convert *.jpg out.pdf` and GraphicsMagick's `gm convert *.jpg out.pdf`, in one
# run, whole processes timed by hyperfine; prints mean and fastest wall time and the size of
# each document.
#
# usage: bench/compare_pdf.sh [BUILD_DIR] [PHOTO_DIR]
#   BUILD_DIR  build folder configured with -DQUILLMERE_BUILD_BENCH=ON (default: build)
#   PHOTO_DIR  a folder of JPEG photographs (default: the 20 large photos that
#              ../shared/bench/make-photos.sh makes, built into a temporary folder)
# Environment: RUNS (timed runs per command, default 3), QUALITY (ours, default 80).
#
# Debian's ImageMagick policy refuses to write PDF; the ImageMagick row is then reported as
# refused and left out of the timing.
set -euo pipefail

build=${1:-build}
photos=${2:-}
runs=${RUNS:-3}
quality=${QUALITY:-80}
bench=$build/bench/pdf_bench
here=$(cd "$(dirname "$0")" && pwd)
for tool in hyperfine qpdf pdfinfo python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "missing: $bench (configure with -DQUILLMERE_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$photos" ]; then
  echo "making the photographs..." >&2
  sh "$here/../../shared/bench/make-photos.sh" "$work/big" "$work/small" >&2
  photos=$work/big
fi
set -- "$photos"/*.jpg
echo "$# photographs, $(du -cb "$@" | tail -1 | cut -f1) bytes" >&2

commands=(-n ours "'$bench' '$work/ours.pdf' $quality $(printf "'%s' " "$@")")
if command -v gm >/dev/null; then
  commands+=(-n gm "gm convert $(printf "'%s' " "$@") '$work/gm.pdf'")
fi
if command -v convert >/dev/null; then
  if convert "$1" "$work/probe.pdf" 2>/dev/null && [ -s "$work/probe.pdf" ]; then
    commands+=(-n imagemagick "convert $(printf "'%s' " "$@") '$work/im.pdf'")
  else
    echo "imagemagick: refused (its security policy does not write PDF here)" >&2
  fi
fi
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" "${commands[@]}" >&2

qpdf --check "$work/ours.pdf" >/dev/null || { echo "ours: qpdf --check failed" >&2; exit 1; }
python3 - "$work" <<'PY'
import json, os, subprocess, sys
work = sys.argv[1]
files = {"ours": "ours.pdf", "gm": "gm.pdf", "imagemagick": "im.pdf"}
for r in json.load(open(os.path.join(work, "times.json")))["results"]:
    path = os.path.join(work, files[r["command"]])
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    pages = next((l.split()[-1] for l in info.splitlines() if l.startswith("Pages:")), "?")
    print(f"{r['command']:12s} mean {r['mean']:.2f} s, fastest {r['min']:.2f} s,"
          f" {os.path.getsize(path) / 1e6:.1f} MB, {pages} pages")
PY
