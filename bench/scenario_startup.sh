# Benchmark scenario (sourced by tests/xvfb/run_in_xvfb.sh): starts the program
# BENCH_RUNS times and records, per run, the time from the start to the splash
# page's first request and to the window `main` shown, and once the total PSS
# of the program's processes when idle. The reference program runs alike.
runs=${BENCH_RUNS:-5}
results=$HML_ARTIFACTS/results.txt
: > "$results"

pss_of_tree() {
  # Sum of PSS (kB) of the process and all its descendants; the namespace is
  # private, so every process seen here is ours.
  local root=$1 total=0 pid
  local pids="$root $(ps -e -o pid=,ppid= | awk -v r="$root" '
    { parent[$1] = $2 } END { for (p in parent) { q = p; while (q in parent && q != r && q > 1) q = parent[q]; if (q == r && p != r) print p } }')"
  for pid in $pids; do
    local kb
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

one_run() {
  local name=$1 binary=$2 idle_wait=$3 i=$4
  local err=$HML_ARTIFACTS/$name.$i.stderr.txt
  local started
  started=$(date +%s.%N)
  "$binary" > "$HML_ARTIFACTS/$name.$i.stdout.txt" 2> "$err" &
  local pid=$!
  local page="request /"
  [[ $name == launcher ]] && page="request /src/splash.html"
  wait_until 60 grep -q "$page" "$err" || fail "$name: no page request"
  if [[ $name == launcher ]]; then
    wait_until 60 grep -q "window main shown" "$err" || fail "launcher: main never shown"
  fi
  local first shown
  first=$(grep -m1 "$page" "$err" | sed "s/.*epoch //")
  first_ms=$(echo "($first - $started) * 1000" | bc)
  shown_ms=""
  if [[ $name == launcher ]]; then
    shown=$(grep -m1 "window main shown" "$err" | sed 's/.*epoch //')
    shown_ms=$(echo "($shown - $started) * 1000" | bc)
  fi
  local pss=""
  if (( i == 1 )); then
    sleep "$idle_wait"
    pss=$(pss_of_tree "$pid")
  fi
  echo "$name run=$i first_request_ms=${first_ms%.*} main_shown_ms=${shown_ms%.*} idle_pss_kb=$pss" >> "$results"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for i in $(seq 1 "$runs"); do
  one_run launcher "$HML_LAUNCHER" 6 "$i"
  one_run reference "$BENCH_REFERENCE" 6 "$i"
done
cat "$results"
