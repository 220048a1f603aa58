# test-hooks: times the page's request from the splash page's load, which the test build notes.
# The start-up thread cannot load the settings: main stays hidden until the
# splash page's own request 6000 ms after it loaded, then shows it.
# The configuration folder's parent is a plain file, so the folder cannot be created.
rm -rf "$XDG_CONFIG_HOME"
echo "not a folder" > "$XDG_CONFIG_HOME"
start_launcher
wait_until 60 grep -q "request /src/splash.html" "$HML_ARTIFACTS/stderr.txt" || fail "splash page never requested"
page_loaded=$(elapsed)
wait_until 60 bash -c 'sed -e "s/\x1b\[[0-9;]*m//g" "$HML_ARTIFACTS/stdout.txt" | grep -q "Failed to load settings: "' ||
  fail "no settings failure line"
log_messages > "$HML_ARTIFACTS/log.txt"
grep -q "^Failed to load settings: Failed to create config directory" "$HML_ARTIFACTS/log.txt" || fail "unexpected failure text"
# Nothing of the hand-over follows the failure.
sleep 2
for line in "Loading resources..." "Initialization complete!"; do
  has_log "$line" && fail "start-up thread went on after the failure: $line"
done
window_hidden main || fail "main shown without the page's request"
window_viewable splash || fail "splash closed early"
wait_for_log "Closing splash screen from the frontend" 30
shown_request=$(elapsed)
wait_until 30 window_viewable main || fail "main never shown by the page"
wait_until 30 window_gone splash || fail "splash never closed by the page"
wait_for_log "Transition to main window completed" 30
after=$(echo "$shown_request - $page_loaded" | bc)
note "page's hand-over request $after s after the splash page was requested"
(( $(echo "$after >= 5.5 && $after < 60" | bc) )) || fail "page's request after $after s, not about 6 s"
screenshot main main
