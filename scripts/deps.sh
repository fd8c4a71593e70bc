#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Fast when everything is already there: apt-get runs only for missing packages.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # sanitized build and fuzz targets (libFuzzer and the sanitizer runtimes)
  clang libclang-rt-dev
  # codecs
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libopenjp2-7-dev
  libwebp-dev libraw-dev libheif-dev libexif-dev libjxl-dev liblcms2-dev
  # GUI
  qt6-base-dev qt6-multimedia-dev qt6-translations-l10n
  # command line
  libcli11-dev libfmt-dev
  # installed layout: icons, manual pages, validators of the desktop files, the .deb
  librsvg2-bin help2man groff-base desktop-file-utils appstream file dpkg-dev
  # tests, benchmarks, SIMD
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev xvfb xauth
  # independent readers used as test oracles
  libjpeg-turbo-progs libtiff-tools giflib-tools netpbm ghostscript
  poppler-utils qpdf pngcheck libopenjp2-tools webp imagemagick
  libimage-exiftool-perl icoutils libheif-examples libjxl-tools libraw-bin liblcms2-utils
  # peers for benchmarks
  graphicsmagick libvips-tools python3-pil hyperfine valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
