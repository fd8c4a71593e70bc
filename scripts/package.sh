#!/usr/bin/env bash
# Builds the Debian package of Quillmere for /usr (build-deb/quillmere_*.deb); install it with
#   apt install ./build-deb/quillmere_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUILLMERE_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build build-deb
(cd build-deb && cpack -G DEB >/dev/null)
ls build-deb/quillmere_*.deb
