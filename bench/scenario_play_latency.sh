# Benchmark scenario (sourced by tests/xvfb/run_in_xvfb.sh): see bench/play_latency.sh.
folder="$HML_SANDBOX/games/Orvanth Bench"
mkdir -p "$folder"
sed -e "s|@FOLDER@|$folder|" -e "s|@ROUNDS@|${BENCH_RUNS:-7}|" "$BENCH_PROBE" > "$HML_SANDBOX/play_probe.js"
start_launcher HML_TEST_PAGE_SCRIPT="$HML_SANDBOX/play_probe.js"
wait_for_page_result "done true" 300
page_results | grep -E '^(direct_install_ms|play|probe-error) ' > "$HML_ARTIFACTS/results.txt"
