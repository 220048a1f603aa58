#!/usr/bin/env bash
# Builds and runs the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/run -j "$(nproc)"
exec build/run/hmlauncher
