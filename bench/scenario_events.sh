# test-hooks: benchmark scenario (sourced by tests/xvfb/run_in_xvfb.sh). The
# main page runs the full-way install of BENCH_TREE BENCH_RUNS times without
# listening and BENCH_RUNS times listening to the install events (probe
# BENCH_PROBE); the times land in results.txt, one "install_ms=N page=WHO" line
# per run.
probe=$HML_ARTIFACTS/probe.js
{
  printf 'window.HML_BENCH = {"tree": "%s", "runs": %d};\n' "$BENCH_TREE" "$BENCH_RUNS"
  cat "$BENCH_PROBE"
} >"$probe"
start_launcher HML_TEST_PAGE_SCRIPT="$probe"
wait_until $((120 + BENCH_RUNS * 240)) has_page_result done || true
page_results | grep -q '^error ' && fail "install_game failed: $(page_results | grep '^error ' | head -1)"
has_page_result done || fail "the probe never finished"
page_results | grep '^install_ms=' >"$HML_ARTIFACTS/results.txt"
