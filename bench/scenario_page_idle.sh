# Benchmark scenario (sourced by tests/xvfb/run_in_xvfb.sh): the real main page
# against the demo service, BENCH_RUNS rounds of every variant of
# BENCH_VARIANTS in turn (A/B in one run), and the reference program. Per
# start: CPU of the whole process tree over BENCH_SECONDS once the page is
# idle, its PSS, and the time from `main` shown to the news cards. With
# BENCH_BASELINE, another build's full page ("baseline") joins every round.
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-20}
results=$HML_ARTIFACTS/results.txt
: >"$results"
hz=$(getconf CLK_TCK)

tree_of() {
  # The process and its descendants; the PID namespace is private.
  ps -e -o pid=,ppid= | awk -v r="$1" '
    { parent[$1] = $2 } END { for (p in parent) { q = p; while (q in parent && q != r && q > 1) q = parent[q]; if (q == r) print p } }'
}
ticks_of_tree() {
  local total=0 pid t
  for pid in $(tree_of "$1"); do
    t=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + ${t:-0}))
  done
  echo "$total"
}
pss_of_tree() {
  local total=0 pid kb
  for pid in $(tree_of "$1"); do
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
ticks_by_program() {
  # "name ticks" per process of the tree, for where the time goes.
  local pid
  for pid in $(tree_of "$1"); do
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null | sed "s|^|$(cat "/proc/$pid/comm" 2>/dev/null | tr -d ' ') |"
  done
}
sample() {
  # Prints "cpu_pct=… pss_kb=… by=name:pct,…" of the tree of $1 over $seconds.
  local a b before after
  before=$(ticks_by_program "$1")
  a=$(ticks_of_tree "$1")
  sleep "$seconds"
  b=$(ticks_of_tree "$1")
  after=$(ticks_by_program "$1")
  local by
  by=$(join <(sort <<<"$before") <(sort <<<"$after") 2>/dev/null |
    awk -v d="$((hz * seconds))" '{ printf "%s%s:%.1f", (NR > 1 ? "," : ""), $1, ($3 - $2) * 100 / d }')
  echo "cpu_pct=$(echo "scale=1; ($b - $a) * 100 / ($hz * $seconds)" | bc) pss_kb=$(pss_of_tree "$1") by=$by"
}

one_page() {
  local variant=$1 i=$2 program=${3:-$HML_LAUNCHER} label=${4:-$1} dir=$HML_ARTIFACTS/${4:-$1}.$2
  mkdir -p "$dir/home"
  sed "s/__VARIANT__/$variant/" "$BENCH_PROBE" >"$dir/probe.js"
  HOME=$dir/home XDG_CONFIG_HOME=$dir/home/config XDG_DATA_HOME=$dir/home/data XDG_CACHE_HOME=$dir/home/cache \
    HML_TEST_PAGE_SCRIPT=$dir/probe.js "$program" >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
  local pid=$!
  wait_until 90 grep -q "HMLBENCH idle" "$dir/stdout.txt" "$dir/stderr.txt" || fail "$variant: the page never settled"
  local line
  line=$(sample "$pid")
  local shown idle
  local cards main
  cards=$(cat "$dir/stdout.txt" "$dir/stderr.txt" | sed -n 's/.*HMLBENCH cards {"epoch":"\([0-9.]*\)"}.*/\1/p' | head -1)
  main=$(grep -m1 "window main shown" "$dir/stderr.txt" | sed 's/.*epoch //')
  shown=$(echo "($cards - $main) * 1000 / 1" | bc)
  idle=$(cat "$dir/stdout.txt" "$dir/stderr.txt" | sed -n 's/.*HMLBENCH idle //p' | head -1)
  echo "page variant=$label run=$i $line shown_to_cards_ms=$shown $idle" >>"$results"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

one_reference() {
  local i=$1
  "$BENCH_REFERENCE" >"$HML_ARTIFACTS/reference.$i.stdout.txt" 2>"$HML_ARTIFACTS/reference.$i.stderr.txt" &
  local pid=$!
  wait_until 60 grep -q "request /" "$HML_ARTIFACTS/reference.$i.stderr.txt" || fail "reference: no page request"
  sleep 5
  echo "reference variant=reference run=$i $(sample "$pid")" >>"$results"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for i in $(seq 1 "$runs"); do
  # Another build of the launcher (BENCH_BASELINE), page untouched, for a before/after.
  [[ -n ${BENCH_BASELINE:-} ]] && one_page full "$i" "$BENCH_BASELINE" baseline
  for v in ${BENCH_VARIANTS:-full video particles animations blur static}; do one_page "$v" "$i"; done
  one_reference "$i"
done
cat "$results"
