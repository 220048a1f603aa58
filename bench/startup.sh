#!/usr/bin/env bash
# Start-up and memory benchmark under Xvfb: time from program start to the
# splash page's first request and to `main` shown, and the total PSS of the
# launcher's processes when idle, side by side with a minimal GTK + WebKitGTK
# reference program. Results in bench/results/startup/results.txt.
#   bash bench/startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target hmlauncher-testhooks x_close >/dev/null
mkdir -p "$build/reference"
# shellcheck disable=SC2046
gcc -O2 -o "$build/reference/reference_webview" bench/reference_webview.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
export BENCH_RUNS=${1:-5} BENCH_REFERENCE=$PWD/$build/reference/reference_webview
bash tests/xvfb/run_in_xvfb.sh bench/scenario_startup.sh bench/results/startup "$build/hmlauncher-testhooks" \
  "$build/tests/xvfb/x_close" 2>/dev/null
# Per program: median of the start-up times, the idle PSS of the first run.
for who in launcher reference; do
  grep "^$who " bench/results/startup/results.txt | tr ' ' '\n' | grep = | awk -F= -v who="$who" '
    $2 != "" { v[$1] = v[$1] " " $2 }
    END {
      printf "%-9s", who
      n = split("first_request_ms main_shown_ms idle_pss_kb", keys, " ")
      for (k = 1; k <= n; k++) {
        if (!(keys[k] in v)) continue
        m = split(substr(v[keys[k]], 2), xs, " ")
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (xs[j] + 0 < xs[i] + 0) { t = xs[i]; xs[i] = xs[j]; xs[j] = t }
        printf "  %s median %s (min %s, max %s)", keys[k], xs[int((m + 1) / 2)], xs[1], xs[m]
      }
      printf "\n"
    }'
done
