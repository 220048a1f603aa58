# test-hooks: the program's own time stamps: the splash page's request, the page's close_splash and main shown.
# The start-up thread cannot load the settings: main stays hidden until the
# splash page's own request 6000 ms after it loaded, then shows it.
# The configuration folder's parent is a plain file, so the folder cannot be created.
rm -rf "$XDG_CONFIG_HOME"
echo "not a folder" > "$XDG_CONFIG_HOME"
start_launcher
wait_until "$START_LIMIT" bash -c 'sed -e "s/\x1b\[[0-9;]*m//g" "$HML_ARTIFACTS/stdout.txt" | grep -q "Failed to load settings: "' ||
  fail "no settings failure line"
log_messages > "$HML_ARTIFACTS/log.txt"
grep -q "^Failed to load settings: Failed to create config directory" "$HML_ARTIFACTS/log.txt" || fail "unexpected failure text"
wait_for_log "Closing splash screen from the frontend" "$START_LIMIT"
wait_until 30 window_viewable main || fail "main never shown by the page"
wait_until 30 window_gone splash || fail "splash never closed by the page"
wait_for_log "Transition to main window completed" 30
# Nothing of the hand-over follows the failure, up to main shown and after.
for line in "Loading resources..." "Initialization complete!"; do
  has_log "$line" && fail "start-up thread went on after the failure: $line"
done
# Seconds since the epoch, as the program noted them.
traced_at() { sed -n "s/^\[shell-trace\] $1 at .*, epoch \([0-9.]*\)$/\1/p" "$HML_ARTIFACTS/stderr.txt" | head -n 1; }
loaded=$(traced_at "request \/src\/splash.html")
shown=$(traced_at "window main shown")
asked=$(sed -n 's/^hmltest close_splash at \([0-9]*\)$/\1/p' "$HML_ARTIFACTS/stderr.txt" | head -n 1)
[[ -n $loaded && -n $shown && -n $asked ]] || fail "missing time stamps (page $loaded, request $asked, shown $shown)"
after=$(printf '%.3f' "$(echo "$asked / 1000 - $loaded" | bc -l)")
note "page's hand-over request $after s after the splash page was requested;" \
  "main shown $(printf '%.3f' "$(echo "$shown - $asked / 1000" | bc -l)") s after it"
(( $(echo "$shown >= $asked / 1000" | bc -l) )) || fail "main shown before the page's request"
(( $(echo "$after >= 5.5 && $after < 60" | bc -l) )) || fail "page's request after $after s, not about 6 s"
screenshot main main
