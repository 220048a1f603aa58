#!/usr/bin/env bash
# PLAY latency on an installed demo game: the time from the PLAY click to the
# answer of launch_game_with_settings (the client process has started by then),
# beside install_game called directly for the same folder; the difference is
# what the page and the game start add to the back end's quick verification.
#   bash bench/play_latency.sh [ROUNDS]
# Runs against the demo service (scripts/demo.sh; DEMO_PORT chooses its port)
# with the test build of build/demo-launcher. Results in bench/results/play/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/demo.sh start >/dev/null
trap 'bash scripts/demo.sh stop' EXIT
read -ra args <build/demo/cmake-args || true
build=build/demo-launcher
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${args[@]}" >/dev/null
cmake --build "$build" --target hmlauncher-testhooks x_close -j "${HML_JOBS:-3}" >/dev/null
export BENCH_RUNS=${1:-7} BENCH_PROBE=$PWD/bench/play_probe.js
HML_XVFB_SHARE_NET=1 bash tests/xvfb/run_in_xvfb.sh bench/scenario_play_latency.sh bench/results/play "$build/hmlauncher-testhooks" \
  "$build/tests/xvfb/x_close" 2>/dev/null
node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
  const direct = [], play = {};
  for (const l of lines) {
    const [k, ...rest] = l.split(" ");
    const v = JSON.parse(rest.join(" "));
    if (k === "direct_install_ms") direct.push(v);
    if (k === "play") for (const [f, x] of Object.entries(v)) if (typeof x === "number") (play[f] ??= []).push(x);
    if (k === "probe-error") throw new Error(v);
  }
  const med = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[(s.length - 1) >> 1]; };
  const show = (name, xs) => console.log(`${name.padEnd(22)} median ${med(xs).toFixed(1)} ms (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)}, n ${xs.length})`);
  show("install_game direct", direct);
  for (const [f, xs] of Object.entries(play)) show("play " + f, xs);
  show("page adds (total-direct)", play.total_ms.map((t, i) => t - direct[i]));
  // The page steps: click to the verification request, verification answer to the start request.
  show("page steps", play.to_install_request_ms.map((t, i) => t + play.between_ms[i]));
' bench/results/play/results.txt | tee bench/results/play/summary.txt
