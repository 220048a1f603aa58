# test-hooks: the start-up thread waits at a gate, and the page's own requests
# are answered without a hand-over until the page gate opens.
# A click on the splash page hands over at once, before the start-up thread
# does. The page's own 6 s timer asks once, held; only then does the page gate
# open and the click come, so every hand-over after it is the click's.
gate=$HML_SANDBOX/handover-gate
page_gate=$HML_SANDBOX/page-gate
start_launcher HML_TEST_HANDOVER_GATE="$gate" HML_TEST_PAGE_HANDOVER_GATE="$page_gate" \
  HML_TEST_PAGE_SCRIPT="$(probe_script splash_probe.js)"
wait_for_log "=== PATCHER THREAD STARTED ===" "$START_LIMIT"
wait_until "$START_LIMIT" window_viewable splash || fail "splash never became visible"
wait_for_page_result "splash-listening true" "$START_LIMIT"
requests() { grep -c '^hmltest close_splash at ' "$HML_ARTIFACTS/stderr.txt"; }
timer_asked() { (($(requests) >= 1)); }
wait_until "$START_LIMIT" timer_asked || fail "the page's own timer never asked to close the splash"
((  $(requests) == 1 )) || fail "$(requests) close_splash requests before any click"
has_log "Closing splash screen from the frontend" && fail "a held request handed over"
window_viewable splash || fail "the splash closed on a held request"
window_hidden main || fail "main shown on a held request"
touch "$page_gate"
point_until splash "echo 300 400" has_page_result "splash-pointer true" || fail "the splash never saw the pointer"
xdotool click 1
wait_for_page_result "splash-clicked " 30
wait_for_log "Closing splash screen from the frontend" 30
(($(requests) >= 2)) || fail "the click sent no close_splash request"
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
