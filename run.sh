#!/usr/bin/env bash
# Sets up, builds and starts the program, with FILE or the bundled sample.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program, zent-export and everything else the README's install steps
# put on the system (icons, manual pages).
cmake --build build -j"$(nproc)" --target zent_installed
if [ $# -gt 0 ]; then
  exec build/src/gui_build/zent "$@"
fi
exec build/src/gui_build/zent res/sample.gif
