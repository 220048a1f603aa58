#!/usr/bin/env bash
# The updater's signature check plus install of a release beside `minisign -V`
# plus `tar -x` of the same file (warm page cache). Two cases:
#   big   100 MiB in 40 files (hyperfine); the reference only unpacks, the
#         launcher also makes the folder durable and swaps it in.
#   many  100,000 files of 1 KiB; the reference also runs `sync`, as the
#         launcher makes the whole new folder durable once before the swap.
#         Runs alternate launcher, reference, launcher, reference.
#
#   bench/updater.sh [RUNS] [big|many|all]
#
# Data lives under BENCH_DIR (default /tmp/hml-bench-updater), about 1 GiB.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
which_case=${2:-all}
root=${BENCH_DIR:-/tmp/hml-bench-updater}
build=build/bench-updater
fixtures=$PWD/tests/updater/fixtures
mkdir -p "$root"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 3 --target hml_updater_bench >/dev/null
driver=$PWD/$build/bench/hml_updater_bench

# Lays TREE/hmlauncher out as a release (its file list) and packs it into RELEASE.
pack() {
  local tree=$1 release=$2
  { (cd "$tree/hmlauncher" && find . -mindepth 1 -printf '%P\n'); echo hmlauncher.files; } | LC_ALL=C sort >"$tree/list"
  mv "$tree/list" "$tree/hmlauncher/hmlauncher.files"
  tar --zstd -C "$tree" -cf "$release" hmlauncher
}

# A program folder of the launcher's own, as the last release left it.
installed() { mkdir -p "$1" && echo hmlauncher.files >"$1/hmlauncher.files"; }

big_case() {
  # A program folder of 100 MiB that does not compress: 40 files of 2.5 MiB.
  local release=$root/release-folder.tar.zst
  if [[ ! -f $release ]]; then
    rm -rf "$root/tree" && mkdir -p "$root/tree/hmlauncher/lib"
    for i in $(seq 1 40); do head -c 2621440 /dev/urandom > "$root/tree/hmlauncher/lib/part$i.bin"; done
    pack "$root/tree" "$release"
    minisign -S -s "$fixtures/test.key" -m "$release" >/dev/null
  fi
  echo "release: $(stat -c %s "$release") bytes"

  hyperfine --warmup 2 --runs "$runs" --export-markdown "$root/updater.md" \
    --prepare "rm -rf '$root/app' '$root/out' && mkdir -p '$root/app' '$root/out' && echo hmlauncher.files > '$root/app/hmlauncher.files'" \
    -n launcher "'$driver' '$fixtures/test.pub' '$release.minisig' '$release' '$root/app'" \
    -n reference "minisign -Vq -p '$fixtures/test.pub' -m '$release' -x '$release.minisig' && tar --zstd -xf '$release' -C '$root/out'"
  cat "$root/updater.md"
}

many_case() {
  # 100,000 files of 1 KiB of random data, 200 to a folder.
  local release=$root/many-folder.tar.zst
  if [[ ! -f $release ]]; then
    rm -rf "$root/many-tree"
    python3 - "$root/many-tree/hmlauncher" <<'PY'
import os, sys
for i in range(100000):
    d = os.path.join(sys.argv[1], "d%03d" % (i // 200))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(os.urandom(1024))
PY
    pack "$root/many-tree" "$release"
    rm -rf "$root/many-tree"
    minisign -S -s "$fixtures/test.key" -m "$release" >/dev/null
  fi
  echo "release: $(stat -c %s "$release") bytes, 100,000 files"

  local launcher=("$driver" "$fixtures/test.pub" "$release.minisig" "$release" "$root/app")
  reference() {
    minisign -Vq -p "$fixtures/test.pub" -m "$release" -x "$release.minisig" && tar --zstd -xf "$release" -C "$root/out" && sync
  }
  prepare() { rm -rf "$root/app" "$root/out" && installed "$root/app" && mkdir -p "$root/out" && sync; }
  seconds() { local t0 t1; t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
  local a=() b=()
  for i in $(seq 1 "$runs"); do
    prepare && a+=("$(seconds "${launcher[@]}")")
    prepare && b+=("$(seconds reference)")
    echo "run $i: launcher ${a[-1]} s, tar -x + sync ${b[-1]} s"
  done
  python3 - "${a[*]}" "${b[*]}" <<'PY'
import statistics, sys
a = [float(x) for x in sys.argv[1].split()]
b = [float(x) for x in sys.argv[2].split()]
ma, mb = statistics.mean(a), statistics.mean(b)
print(f"| | mean | median | min |\n|---|---|---|---|")
print(f"| launcher | {ma:.2f} s | {statistics.median(a):.2f} s | {min(a):.2f} s |")
print(f"| tar -x + sync | {mb:.2f} s | {statistics.median(b):.2f} s | {min(b):.2f} s |")
print(f"launcher / reference: {ma / mb:.2f} x (mean), {statistics.median(a) / statistics.median(b):.2f} x (median)")
PY
  rm -rf "$root/app" "$root/out"
}

case $which_case in
  big) big_case ;;
  many) many_case ;;
  all) big_case && many_case ;;
  *) echo "unknown case $which_case" >&2; exit 2 ;;
esac
