# test-hooks: the start-up thread waits at a gate until the click has handed over.
# A click on the splash page hands over at once, before the start-up thread does.
gate=$HML_SANDBOX/handover-gate
start_launcher HML_TEST_HANDOVER_GATE="$gate" HML_TEST_PAGE_SCRIPT="$(probe_script splash_probe.js)"
wait_for_log "=== PATCHER THREAD STARTED ===" 60
wait_until 60 window_viewable splash || fail "splash never became visible"
wait_for_page_result "splash-listening true" 90
# Clicks until the page hears one; each click is a new request.
for _ in $(seq 1 40); do
  click_window splash 300 400
  sleep 0.25
  has_log "Closing splash screen from the frontend" && break
done
wait_for_log "Closing splash screen from the frontend" 30
# The page's own 6 s timer takes the same path. A click heard well before the
# timer can fire must have sent the first request; a loaded machine that
# delivers the click later leaves the click path untested this run.
clicked=$(result_value splash-clicked)
click_ms=$(sed -n 's/.*"at":\([0-9]*\).*/\1/p' <<<"$clicked")
timer_ms=$(sed -n 's/.*"timerAt":\([0-9]*\).*/\1/p' <<<"$clicked")
request_ms=$(sed -n 's/^hmltest close_splash at \([0-9]*\)$/\1/p' "$HML_ARTIFACTS/stderr.txt" | head -n 1)
[[ -n $request_ms ]] || fail "no close_splash request noted"
if [[ -n $click_ms ]] && ((click_ms < timer_ms - 2000)); then
  ((request_ms < timer_ms)) || fail "the click came $((timer_ms - click_ms)) ms before the page's timer, but no request before it"
  note "the click handed over, $((timer_ms - request_ms)) ms before the page's own timer"
else
  note "the page's own timer may have come first; the click path was not judged in this run"
fi
wait_until 30 window_viewable main || fail "main never shown after the click"
wait_for_log "Transition to main window completed" 30
has_log "Loading settings..." && fail "the start-up thread went on past its gate"
wait_until 30 window_gone splash || fail "splash never closed after the click"
screenshot main main
# The start-up thread goes on and writes its lines; its show and close change nothing.
touch "$gate"
wait_for_log "Initialization complete!" 30
sleep 1
window_viewable main || fail "main hidden again"
window_exists splash && fail "splash came back"
