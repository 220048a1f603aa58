#!/usr/bin/env bash
# Benchmarks of the installer, each side by side with a reference tool in the
# same run (hyperfine, warm page cache), and peak memory with /usr/bin/time.
#
#   bench/run.sh [full|quick|download|memory|many-full|many-download|events|all]
#
# Data lives under BENCH_DIR (default /tmp/hml-bench), never in the tree; it
# needs about 10 GiB. Results are written to BENCH_DIR/results.
set -euo pipefail
cd "$(dirname "$0")/.."

root=${BENCH_DIR:-/tmp/hml-bench}
results=$root/results
build=build/bench-rel
bench=$build/bench/hml_bench
service=$build/tools/hml_demo_service
mkdir -p "$root" "$results"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHML_BUILD_SHELL=OFF >/dev/null
cmake --build "$build" -j 3 --target hml_bench hml_demo_service >/dev/null

service_pid=
stop_service() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}
trap stop_service EXIT

# Serves `dir` on `port` (default: a free loopback port); sets origin and ca.
serve() {
  local dir=$1 port=${2:-}
  [[ -n $port ]] || port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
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

# Writes `count` files of `kib` KiB of random data below `dir`/`top`, 200 to a folder.
make_many_files() {
  local dir=$1 top=$2 count=$3 kib=$4
  [[ -f $dir.done-$count-$kib ]] && return 0
  rm -rf "$dir"
  python3 - "$dir" "$top" "$count" "$kib" <<'PY'
import os, sys
root, top, count, kib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for i in range(count):
    d = os.path.join(root, top, "d%03d" % (i // 200))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
PY
  touch "$dir.done-$count-$kib"
}

# The system's CA bundle plus the demo CA in one file: the launcher's trust
# store, for reference tools that take one CA file.
trust_file() {
  local system
  system=$(curl-config --ca 2>/dev/null || echo /etc/ssl/certs/ca-certificates.crt)
  cat "$system" "$ca" >"$root/trust.pem"
  echo "$root/trust.pem"
}

bench_many_full() {
  echo "== full verification: 20,000 files of 100 KiB, warm cache"
  local tree=$root/many-full
  make_many_files "$tree" Bin64 20000 100  # no Data folder: the installer takes the full way
  serve "$tree"
  cat "$tree"/Bin64/*/* >/dev/null
  # The shell expands the names, so openssl gets them all in one process.
  hyperfine --warmup 1 --runs 5 --export-markdown "$results/many-full.md" \
    -n "openssl dgst" "cd $tree && openssl dgst -sha256 Bin64/*/* >/dev/null" \
    -n launcher "$bench install $origin $ca $tree >/dev/null"
}

bench_many_download() {
  echo "== repair downloads: 2,000 files of 100 KiB from the loopback server"
  local tree=$root/many-dl target=$root/many-dl-target
  make_many_files "$tree" Data/World 2000 100
  serve "$tree"
  local trust cfg=$root/many-dl-urls.cfg
  trust=$(trust_file)
  local list=$root/many-dl-paths.txt
  (cd "$tree" && find Data -type f | sort) >"$list"
  while read -r rel; do
    printf 'url = "%s/Game-Launcher/Full-Client/ORVANTH/%s"\noutput = "%s/%s"\n' "$origin" "$rel" "$target" "$rel"
  done <"$list" >"$cfg"
  # One curl process fetches every file in turn over the same server's
  # connections, trusting the same certificates as the launcher; the second
  # trusts only the demo CA, which shows the transfers without the bundle.
  # "client fetch" is the launcher's HTTP layer alone doing what curl does.
  hyperfine --warmup 1 --runs 5 --export-markdown "$results/many-download.md" \
    --prepare "rm -rf $target && mkdir -p $target" \
    -n "curl -K, system bundle + CA" "curl -sS --cacert $trust --create-dirs -K $cfg" \
    -n "curl -K, CA only" "curl -sS --cacert $ca --create-dirs -K $cfg" \
    -n "client fetch" "$bench fetch $origin $ca $list $target" \
    -n launcher "$bench install $origin $ca $target >/dev/null"
}

# The events' cost in the real program: the full way over the 20,000-file tree
# through the shell (test build, under Xvfb) with the page listening, with the
# page not listening, and in the driver without any page.
bench_events() {
  echo "== events: full-way install of 20,000 entries with and without a page"
  local tree=$root/many-full port=${BENCH_EVENTS_PORT:-28443} runs=${BENCH_EVENT_RUNS:-3}
  make_many_files "$tree" Bin64 20000 100
  serve "$tree" "$port"
  local shell_build=build/bench-events
  cmake -S . -B "$shell_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DHML_CONTENT_HOST="$origin" -DHML_EXTRA_CA_FILE="$ca" >/dev/null
  cmake --build "$shell_build" -j 3 --target hmlauncher-testhooks x_close >/dev/null
  cat "$tree"/Bin64/*/* >/dev/null
  local out=$results/events.txt
  : >"$out"
  for _ in $(seq "$runs"); do
    "$bench" timed-install "$origin" "$ca" "$tree" 2>>"$out" >"$root/events-driver.log"
  done
  BENCH_TREE=$tree BENCH_RUNS=$runs BENCH_PROBE=$PWD/bench/install_probe.js \
    HML_XVFB_SHARE_NET=1 HML_XVFB_TIMEOUT=3600 bash tests/xvfb/run_in_xvfb.sh bench/scenario_events.sh "$results/events" "$shell_build/hmlauncher-testhooks" \
    "$shell_build/tests/xvfb/x_close" >/dev/null
  grep -h '^install_ms' "$results/events/results.txt" >>"$out"
  awk '
    { split($1, kv, "="); split($2, w, "="); who = w[2]; sum[who] += kv[2]; n[who]++ }
    END {
      for (who in sum) printf "%-14s mean %.0f ms over %d runs\n", who, sum[who] / n[who], n[who]
      if (n["none"] && n["listening"])
        printf "ratio listening / none: %.3f\n", (sum["listening"] / n["listening"]) / (sum["none"] / n["none"])
    }' "$out" | sort | tee "$results/events-summary.txt"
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
  many-full) bench_many_full ;;
  many-download) bench_many_download ;;
  events) bench_events ;;
  all)
    df -h "$root"
    bench_full
    bench_quick
    bench_download
    bench_memory
    bench_many_full
    bench_many_download
    bench_events
    ;;
  *) echo "usage: $0 [full|quick|download|memory|many-full|many-download|events|all]" >&2; exit 2 ;;
esac
