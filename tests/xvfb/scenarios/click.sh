# test-hooks: a probe says when the splash page listens.
# A click on the splash page hands over at once, before the start-up thread does.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script splash_probe.js)"
wait_for_log "=== PATCHER THREAD STARTED ===" 60
wait_until 60 window_viewable splash || fail "splash never became visible"
splash_viewable() { local id; id=$(window_id splash) && [[ $(map_state "$id") == IsViewable ]]; }
listening_or_gone() { has_page_result "splash-listening true" || ! splash_viewable; }
wait_until 90 listening_or_gone || fail "the splash page never installed its click handler"
# On a slow machine the start-up thread may hand over before the page listens;
# once it listens, a click made before the start-up thread is done must hand over.
clicked_early=0
if has_page_result "splash-listening true"; then
  for _ in $(seq 1 40); do
    id=$(window_id splash) && [[ $(map_state "$id") == IsViewable ]] || break
    has_log "Initialization complete!" || clicked_early=1
    xdotool mousemove --window "$id" 300 400 click 1 2>/dev/null || true
    sleep 0.25
    has_log "Closing splash screen from the frontend" && break
  done
fi
wait_until 30 window_viewable main || fail "main never shown after the click"
if has_log "Closing splash screen from the frontend"; then
  wait_for_log "Transition to main window completed" 30
  wait_for_log "Initialization complete!" 30
  # The order of the log lines tells which path handed over first, where a
  # duration would depend on the machine's load.
  first=$(log_messages | grep -m1 -xF -e "Transition to main window completed" -e "Initialization complete!")
  note "first to hand over: ${first}"
elif ((clicked_early)); then
  fail "the listening splash page was clicked before the start-up thread was done, and nothing handed over"
else
  note "the start-up thread handed over before the page listened to clicks"
fi
wait_until 30 window_gone splash || fail "splash never closed after the click"
screenshot main main
# The start-up thread still writes its lines; its show and close change nothing.
wait_for_log "Initialization complete!" 30
sleep 1
window_viewable main || fail "main hidden again"
window_exists splash && fail "splash came back"
