#!/usr/bin/env bash
# The updater's signature check plus install of a 100 MiB release beside
# `minisign -V` plus `tar -x` of the same file (hyperfine, warm page cache).
# The launcher's side also syncs every file and swaps the folder in.
#
#   bench/updater.sh [RUNS]
#
# Data lives under BENCH_DIR (default /tmp/hml-bench-updater), about 400 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
root=${BENCH_DIR:-/tmp/hml-bench-updater}
build=build/bench-updater
fixtures=$PWD/tests/updater/fixtures
mkdir -p "$root"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 3 --target hml_updater_bench >/dev/null
driver=$PWD/$build/bench/hml_updater_bench

# A program folder of 100 MiB that does not compress: 40 files of 2.5 MiB.
release=$root/release.tar.zst
if [[ ! -f $release ]]; then
  rm -rf "$root/tree" && mkdir -p "$root/tree/lib"
  for i in $(seq 1 40); do head -c 2621440 /dev/urandom > "$root/tree/lib/part$i.bin"; done
  tar --zstd -C "$root/tree" -cf "$release" .
  minisign -S -s "$fixtures/test.key" -m "$release" >/dev/null
fi
echo "release: $(stat -c %s "$release") bytes"

hyperfine --warmup 2 --runs "$runs" --export-markdown "$root/updater.md" \
  --prepare "rm -rf '$root/app' '$root/out' && mkdir -p '$root/app' '$root/out'" \
  -n launcher "'$driver' '$fixtures/test.pub' '$release.minisig' '$release' '$root/app'" \
  -n reference "minisign -Vq -p '$fixtures/test.pub' -m '$release' -x '$release.minisig' && tar --zstd -xf '$release' -C '$root/out'"
cat "$root/updater.md"
