#!/usr/bin/env bash
# Benchmarks of the installer, each side by side with a reference tool in the
# same run (hyperfine, warm page cache), and peak memory with /usr/bin/time.
#
#   bench/run.sh [full|quick|download|memory|all]
#
# Data lives under BENCH_DIR (default /tmp/hml-bench), never in the tree; it
# needs about 7 GiB. Results are written to BENCH_DIR/results.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${BENCH_DIR:-/tmp/hml-bench}
results=$root/results
build=build/bench-rel
bench=$build/bench/hml_bench
service=$build/tools/hml_demo_service
mkdir -p "$root" "$results"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHML_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" -j 4 --target hml_bench hml_demo_service >/dev/null

service_pid=
stop_service() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}
trap stop_service EXIT

# Serves `dir` on a free loopback port; sets origin and ca.
serve() {
  local dir=$1 port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  stop_service
  "$service" --port "$port" --login-port 0 --state "$root/state" --game-dir "$dir" >"$root/service.log" 2>&1 &
  service_pid=$!
  origin=https://127.0.0.1:$port
  ca=$root/state/pki/ca.pem
  for _ in $(seq 600); do
    if grep -q '^origin:' "$root/service.log" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "demo service did not start" >&2
  cat "$root/service.log" >&2
  exit 1
}

# Writes `count` files of `mib` MiB of random data into `dir`.
make_big_files() {
  local dir=$1 count=$2 mib=$3
  mkdir -p "$dir"
  for i in $(seq -w 1 "$count"); do
    local f=$dir/part$i.bin
    [[ -f $f && $(stat -c %s "$f") -eq $((mib << 20)) ]] || head -c "$((mib << 20))" /dev/urandom >"$f"
  done
}

bench_full() {
  echo "== full verification: 3 GiB in 24 files, warm cache"
  local tree=$root/full
  make_big_files "$tree/Bin64" 24 128  # no Data folder: the installer takes the full way
  serve "$tree"
  cat "$tree"/Bin64/* >/dev/null
  hyperfine --warmup 1 --runs 5 --export-markdown "$results/full.md" \
    -n sha256sum "sha256sum $tree/Bin64/*" \
    -n "openssl dgst" "openssl dgst -sha256 $tree/Bin64/*" \
    -n launcher "$bench install $origin $ca $tree"
  echo "(3 GiB = 3221225472 bytes; throughput = bytes / mean time)"
}

bench_quick() {
  echo "== quick verification: manifest of 100,000 entries"
  local tree=$root/quick
  if [[ ! -f $tree/.done ]]; then
    python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in ["Animations", "Dialogs", "Sounds", "Strings", "World", "ui"]:
    os.makedirs(os.path.join(root, "Data", d), exist_ok=True)
for i in range(100000):
    d = os.path.join(root, "Data", "World", "d%03d" % (i // 1000))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d.dat" % i), "wb") as f:
        f.write(b"x" * (i % 200))
open(os.path.join(root, ".done"), "w").close()
PY
  fi
  serve "$tree"
  hyperfine --warmup 2 --runs 10 --export-markdown "$results/quick.md" \
    -n "find -printf %s" "find $tree -type f -printf '%s\n' >/dev/null" \
    -n launcher "$bench install $origin $ca $tree >/dev/null"
}

bench_download() {
  echo "== repair downloads: 1 GiB in 8 files from the loopback server"
  local tree=$root/dl
  make_big_files "$tree/Bin64" 8 128
  serve "$tree"
  local target=$root/dl-target
  local curl_args=()
  for f in "$tree"/Bin64/*; do
    local name
    name=$(basename "$f")
    curl_args+=(-o "$target/Bin64/$name" "$origin/Game-Launcher/Full-Client/ORVANTH/Bin64/$name")
  done
  hyperfine --warmup 1 --runs 10 --export-markdown "$results/download.md" \
    --prepare "rm -rf $target && mkdir -p $target/Bin64" \
    -n "curl -o" "curl -sS --cacert $ca ${curl_args[*]}" \
    -n launcher "$bench install $origin $ca $target >/dev/null"
}

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

bench_memory() {
  echo "== peak resident memory (KiB)"
  local small=$root/mem-small big=$root/mem-big
  make_big_files "$small/Bin64" 1 10
  make_big_files "$big/Bin64" 1 1024
  local target=$root/mem-target
  for tree in "$small" "$big"; do
    serve "$tree"
    rm -rf "$target" && mkdir -p "$target"
    echo "download + verify of $(du -sh "$tree/Bin64" | cut -f1): $(peak_kib "$bench" install "$origin" "$ca" "$target")"
    echo "full verification of $(du -sh "$tree/Bin64" | cut -f1): $(peak_kib "$bench" install "$origin" "$ca" "$tree")"
  done
  local m1k=$root/mem-1k
  if [[ ! -d $m1k ]]; then
    mkdir -p "$m1k/Data"/{Animations,Dialogs,Sounds,Strings,World,ui}
    for i in $(seq 1000); do echo "$i" >"$m1k/Data/World/f$i.dat"; done
  fi
  [[ -f $root/quick/.done ]] || bench_quick
  for tree in "$m1k" "$root/quick"; do
    serve "$tree"
    local n
    n=$(find "$tree" -type f -not -name .done | wc -l)
    echo "quick verification, $n entries: $(peak_kib "$bench" install "$origin" "$ca" "$tree")"
  done
}

case ${1:-all} in
  full) bench_full ;;
  quick) bench_quick ;;
  download) bench_download ;;
  memory) bench_memory ;;
  all)
    df -h "$root"
    bench_full
    bench_quick
    bench_download
    bench_memory
    ;;
  *) echo "usage: $0 [full|quick|download|memory|all]" >&2; exit 2 ;;
esac
