#!/usr/bin/env bash
# Idle cost of the real main page under Xvfb, against the demo service: CPU of
# all launcher processes (share of one core) and their PSS once the page has
# settled, visible with everything on ("full"), with the desktop's reduced
# motion, minimised, covered and hidden, each drawn as scripts/run.sh draws
# (the way the program chooses), and visible with the player forcing GL ("gl")
# or shared memory ("shm"), beside the minimal GTK + WebKitGTK program of bench/startup.sh and
# the same page in Debian's Chromium (with and without reduced motion); and the
# time from `main` shown to the news cards. Rows alternate within each round,
# so a loaded machine weighs on all of them alike; each line notes the load
# average. BENCH_VARIANTS lists other rows: names of bench/page_idle_probe.js
# (joined by "+" to switch off several sources of work) are visible rows.
#   bash bench/page_idle.sh [RUNS]     (BENCH_SECONDS, BENCH_VARIANTS, BENCH_BASELINE[_VARIANTS], BENCH_CHROMIUM=0)
# BENCH_BASELINE names another build of hmlauncher-testhooks against the same
# demo service (say, before a change) whose rows of BENCH_BASELINE_VARIANTS
# (default: full) join every round as "baseline-ROW".
# Results in bench/results/page_idle/results.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/demo.sh start >/dev/null
trap 'bash "$repo/scripts/demo.sh" stop' EXIT
read -ra args <build/demo/cmake-args || true
build=${HML_DEMO_BUILD:-build/demo-page}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
cmake --build "$build" --target hmlauncher-testhooks -j "${HML_JOBS:-3}" >/dev/null
mkdir -p "$build/reference"
# shellcheck disable=SC2046
gcc -O2 -o "$build/reference/reference_webview" bench/reference_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
[[ -n ${BENCH_BASELINE:-} ]] && BENCH_BASELINE=$(realpath "$BENCH_BASELINE")
export BENCH_BASELINE=${BENCH_BASELINE:-}
[[ ${BENCH_CHROMIUM:-1} == 0 ]] && BENCH_CHROMIUM="" || BENCH_CHROMIUM=$repo/bench/page_idle_chromium.mjs
export BENCH_CHROMIUM HML_WEB_OUT=$repo/$build/web
export BENCH_RUNS=${1:-3} BENCH_REFERENCE=$repo/$build/reference/reference_webview BENCH_PROBE=${BENCH_PROBE:-$repo/bench/page_idle_probe.js}
HML_XVFB_SHARE_NET=1 HML_XVFB_TIMEOUT=3000 bash tests/xvfb/run_in_xvfb.sh bench/scenario_page_idle.sh bench/results/page_idle \
  "$build/hmlauncher-testhooks" 2>/dev/null
# Per row: median CPU, the load averages seen, median PSS and its ratio to the
# reference's, and the median time to the news cards.
awk '
  { name = ""; for (f = 1; f <= NF; f++) { split($f, kv, "="); if (kv[1] == "variant") name = kv[2]; else val[name, kv[1]] = val[name, kv[1]] " " kv[2] }
    if (!(name in seen)) { seen[name] = 1; order[++n] = name } }
  function sorted(s, xs,   m, i, j, t) {
    m = split(substr(s, 2), xs, " ")
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (xs[j] + 0 < xs[i] + 0) { t = xs[i]; xs[i] = xs[j]; xs[j] = t }
    return m
  }
  function median(s,   xs, m) { m = sorted(s, xs); return (m == 0 || xs[1] == "") ? "-" : xs[int((m + 1) / 2)] }
  function range(s,   xs, m) { m = sorted(s, xs); return (m == 0 || xs[1] == "") ? "-" : xs[1] "-" xs[m] }
  END {
    ref = median(val["reference", "pss_kb"])
    printf "%-17s %14s %16s %9s %9s %16s\n", "row", "cpu % of core", "cpu range", "load", "PSS MiB", "PSS x reference"
    for (k = 1; k <= n; k++) {
      v = order[k]; p = median(val[v, "pss_kb"])
      printf "%-17s %14s %16s %9s %9s %16s\n", v, median(val[v, "cpu_pct"]), range(val[v, "cpu_pct"]), range(val[v, "load"]),
        (p == "-" ? "-" : sprintf("%.1f", p / 1024)), (p == "-" || ref == "-" ? "-" : sprintf("%.2f", p / ref))
    }
  }' bench/results/page_idle/results.txt | tee bench/results/page_idle/summary.txt
