# test-hooks: waits for the page request the test build notes.
# A click on the splash page hands over at once, before the start-up thread does.
start_launcher
wait_for_log "=== PATCHER THREAD STARTED ===" 60
wait_until 60 window_viewable splash || fail "splash never became visible"
# The page must have loaded before it can hear the click.
wait_until 30 grep -q "request /src/splash.html" "$HML_ARTIFACTS/stderr.txt" || fail "splash page never requested"
sleep 0.5
early=0
has_log "Initialization complete!" && early=1
# Clicks until the page has its handler (it may still be parsing); each click is a new request.
for _ in $(seq 1 40); do
  click_window splash 300 400
  sleep 0.25
  has_log "Closing splash screen from the frontend" && break
done
clicked=$(elapsed)
wait_for_log "Closing splash screen from the frontend" 30
wait_until 30 window_viewable main || fail "main never shown after the click"
after=$(echo "$(elapsed) - $clicked" | bc)
note "main seen $after s after the click"
if (( early )); then
  # A very slow machine: the start-up thread won the race before the click.
  note "start-up thread handed over before the click; the click path still answered"
else
  (( $(echo "$after < 2.5" | bc) )) || fail "main shown $after s after the click, not at once"
fi
wait_until 30 window_gone splash || fail "splash never closed after the click"
wait_for_log "Transition to main window completed" 30
screenshot main main
# The start-up thread still writes its lines; its show and close change nothing.
wait_for_log "Initialization complete!" 30
sleep 1
window_viewable main || fail "main hidden again"
window_exists splash && fail "splash came back"
