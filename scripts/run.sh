#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program with the arguments given
# (files and folders to put in the file list). The command-line front end is built beside it
# as build/quillmere-cli (for example: build/quillmere-cli --info photo.jpg).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quillmere quillmere-cli >/dev/null
exec build/src/app/quillmere "$@"
