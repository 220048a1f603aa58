#!/usr/bin/env bash
# One anti-cheat monitor cycle over 300 and 1,000 processes beside
# `ps -eo pid,comm,rss,pcpu,args` over the same processes.
#
#   bench/anticheat.sh [CYCLES]
#
# Everything runs inside a private PID namespace (unshare --pid --fork
# --mount-proc, with a user namespace when not root): the monitor judges and may
# end every process it sees, so it must see only the ones started here. The
# processes are copies of sleep under names no list holds and without locale
# files mapped (the built-in DLL pattern "am" matches LC_NAME), so none is ended.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=${1:-10}
# HML_BENCH_DRIVER names an already built driver (for example from build/dev).
if [[ -n ${HML_BENCH_DRIVER:-} ]]; then
  driver=$(realpath "$HML_BENCH_DRIVER")
else
  build=build/bench-rel
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DHML_BUILD_SHELL=OFF >/dev/null
  cmake --build "$build" -j 3 --target hml_bench_anticheat >/dev/null
  driver=$(realpath "$build/bench/hml_bench_anticheat")
fi

namespace=(unshare --pid --fork --mount-proc)
[[ $(id -u) -eq 0 ]] || namespace=(unshare --user --map-root-user --pid --fork --mount-proc)

run_one() {
  local count=$1
  "${namespace[@]}" bash -s "$count" "$cycles" "$driver" <<'INNER'
set -euo pipefail
count=$1 cycles=$2 driver=$3
dir=$(mktemp -d /tmp/hml-bench-ac.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$dir"' EXIT
cp /usr/bin/sleep "$dir/worker"
# Half run from the player's folder (every check), half as system programs (the exact
# name, the namespace and root looked at, the modules checked).
for i in $(seq "$count"); do
  if ((i % 2)); then LC_ALL=C "$dir/worker" 1000 & else exec -a "helper$i" /usr/bin/sleep 1000 & fi
done 2>/dev/null
sleep 1
read -r wall cpu list_wall list_cpu seen pause_cpu < <("$driver" "$cycles" 2>&1 >/dev/null)
ps_stats=$( { /usr/bin/time -f "%e %U %S" bash -c "for i in \$(seq $cycles); do ps -eo pid,comm,rss,pcpu,args >/dev/null; done"; } 2>&1 )
read -r ps_wall ps_user ps_sys <<<"$ps_stats"
ps_wall_ms=$(echo "$ps_wall * 1000 / $cycles" | bc -l)
ps_cpu_ms=$(echo "($ps_user + $ps_sys) * 1000 / $cycles" | bc -l)
printf '%5d processes (table: %4d) | cycle: %7.2f ms wall %7.2f ms CPU | list_running_processes: %7.2f ms wall %7.2f ms CPU | ps: %7.2f ms wall %7.2f ms CPU | monitor CPU over 3 s of pause: %.3f ms\n' \
  "$count" "$seen" "$wall" "$cpu" "$list_wall" "$list_cpu" "$ps_wall_ms" "$ps_cpu_ms" "$pause_cpu"
INNER
}

for n in 300 1000; do run_one "$n"; done
