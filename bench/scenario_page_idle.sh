# Benchmark scenario (sourced by tests/xvfb/run_in_xvfb.sh): the real main page
# against the demo service, BENCH_RUNS rounds of every variant of
# BENCH_VARIANTS in turn (A/B in one run), and the reference program. Per
# start: CPU of the whole process tree over BENCH_SECONDS once the page is
# idle, its PSS, and the time from `main` shown to the news cards. With
# BENCH_BASELINE, another build's rows of BENCH_BASELINE_VARIANTS (default
# full; "baseline-full") join every round.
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

# The launcher's rows: label | probe variant | environment | the window's state
# while sampled. The states are made the way a desktop makes them: "covered" by
# a window over the whole screen, "minimised" marked hidden as a compositing
# window manager marks a minimised window (_NET_WM_STATE_HIDDEN), "hidden"
# unmapped, "reduced" with GTK's animations off (the desktop's reduced
# motion). Every row but the last two draws as scripts/run.sh does, the way
# the program chooses (here, without a GPU: into shared memory); "gl" with the
# player forcing the DMA-BUF renderer (GL on llvmpipe, how the program drew
# before it chose), "shm" with the player forcing the engine's shared-memory
# renderer; "gl-shm" and "gl-cpu" keep compositing (GL on llvmpipe) with the
# buffers in shared memory or the painting on the CPU.
rows=(
  "full|full||visible"
  "reduced|full||reduced"
  "minimised|full||minimised"
  "covered|full||covered"
  "hidden|full||hidden"
  "gl|full|WEBKIT_DISABLE_DMABUF_RENDERER=0|visible"
  "shm|full|WEBKIT_DISABLE_DMABUF_RENDERER=1|visible"
  "gl-shm|full|WEBKIT_DMABUF_RENDERER_FORCE_SHM=1|visible"
  "gl-cpu|full|WEBKIT_SKIA_ENABLE_CPU_RENDERING=1|visible"
)
row_of() {
  local r
  for r in "${rows[@]}"; do [[ ${r%%|*} == "$1" ]] && { echo "$r"; return; }; done
  # Any other name is a probe variant, visible.
  echo "$1|$1||visible"
}

cover_pid=""
enter_state() {
  local id
  id=$(window_id main) || fail "no main window"
  case $1 in
    covered) xmessage -geometry 1920x1080+0+0 -bg black -fg black cover & cover_pid=$! ;;
    minimised) xprop -id "$id" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN ;;
    hidden) xdotool windowunmap "$id" ;;
  esac
}
leave_state() {
  [[ -n $cover_pid ]] && { kill "$cover_pid" 2>/dev/null; wait "$cover_pid" 2>/dev/null || true; }
  cover_pid=""
}

one_page() {
  local label variant env state
  IFS='|' read -r label variant env state <<<"$(row_of "$1")"
  local i=$2 program=${3:-$HML_LAUNCHER}
  [[ -n ${4:-} ]] && label=$4
  local dir=$HML_ARTIFACTS/$label.$i
  mkdir -p "$dir/home/config/gtk-3.0"
  [[ $state == reduced ]] && printf '[Settings]\ngtk-enable-animations=0\n' >"$dir/home/config/gtk-3.0/settings.ini"
  sed "s/__VARIANT__/$variant/" "$BENCH_PROBE" >"$dir/probe.js"
  # shellcheck disable=SC2086
  HOME=$dir/home XDG_CONFIG_HOME=$dir/home/config XDG_DATA_HOME=$dir/home/data XDG_CACHE_HOME=$dir/home/cache \
    HML_TEST_PAGE_SCRIPT=$dir/probe.js env $env "$program" >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
  local pid=$!
  wait_until 90 grep -q "HMLBENCH idle" "$dir/stdout.txt" "$dir/stderr.txt" || fail "$label: the page never settled"
  enter_state "$state"
  # The page has drawn its last frame for a while once it is unseen.
  sleep 2
  local line
  line=$(sample "$pid")
  leave_state
  local shown idle
  local cards main
  cards=$(cat "$dir/stdout.txt" "$dir/stderr.txt" | sed -n 's/.*HMLBENCH cards {"epoch":"\([0-9.]*\)"}.*/\1/p' | head -1)
  main=$(grep -m1 "window main shown" "$dir/stderr.txt" | sed 's/.*epoch //')
  shown=$(echo "($cards - $main) * 1000 / 1" | bc)
  idle=$(cat "$dir/stdout.txt" "$dir/stderr.txt" | sed -n 's/.*HMLBENCH idle //p' | head -1)
  echo "page variant=$label run=$i $line load=$(cut -d' ' -f1 /proc/loadavg) shown_to_cards_ms=$shown $idle" >>"$results"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The same page in Debian's Chromium ("reduce": with reduced motion emulated).
one_chromium() {
  local label=$1 i=$2 dir=$HML_ARTIFACTS/$1.$2
  mkdir -p "$dir"
  HOME=$dir node "$BENCH_CHROMIUM" "${3:-}" >"$dir/stdout.txt" 2>"$dir/stderr.txt" &
  local pid=$!
  wait_until 90 grep -q "HMLBENCH idle" "$dir/stdout.txt" || fail "$label: the page never settled"
  echo "chromium variant=$label run=$i $(sample "$pid") load=$(cut -d' ' -f1 /proc/loadavg)" >>"$results"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

one_reference() {
  local i=$1
  # The minimal program draws the way the launcher chooses without a GPU (into
  # shared memory), so that the two compare like for like.
  WEBKIT_DISABLE_DMABUF_RENDERER=1 "$BENCH_REFERENCE" >"$HML_ARTIFACTS/reference.$i.stdout.txt" 2>"$HML_ARTIFACTS/reference.$i.stderr.txt" &
  local pid=$!
  wait_until 60 grep -q "request /" "$HML_ARTIFACTS/reference.$i.stderr.txt" || fail "reference: no page request"
  sleep 5
  echo "reference variant=reference run=$i $(sample "$pid") load=$(cut -d' ' -f1 /proc/loadavg)" >>"$results"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for i in $(seq 1 "$runs"); do
  # Another build of the launcher (BENCH_BASELINE), page untouched, for a before/after.
  if [[ -n ${BENCH_BASELINE:-} ]]; then
    for v in ${BENCH_BASELINE_VARIANTS:-full}; do one_page "$v" "$i" "$BENCH_BASELINE" "baseline-$v"; done
  fi
  for v in ${BENCH_VARIANTS:-full reduced minimised covered hidden gl shm}; do one_page "$v" "$i"; done
  one_reference "$i"
  if [[ -n ${BENCH_CHROMIUM:-} ]]; then
    one_chromium chromium "$i"
    one_chromium chromium-reduced "$i" reduce
  fi
done
cat "$results"
