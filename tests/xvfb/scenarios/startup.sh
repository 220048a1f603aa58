# test-hooks: the start-up thread waits at a gate while the splash is looked at,
# and the splash page's own hand-over (6 s after it loads) does nothing.
# Start-up: two windows (main first, hidden; splash visible, frameless), their
# sizes and hints, the staged log lines, the hand-over, a clean exit.
gate=$HML_SANDBOX/handover-gate
# The page's gate stays closed: the hand-over timed here is the start-up thread's.
start_launcher HML_TEST_HANDOVER_GATE="$gate" HML_TEST_PAGE_HANDOVER_GATE="$HML_SANDBOX/page-gate-never"
wait_for_log "=== PATCHER THREAD STARTED ===" "$START_LIMIT"
wait_until "$START_LIMIT" window_exists splash || fail "no splash window"
wait_until "$START_LIMIT" window_exists main || fail "no main window"
wait_until 30 window_viewable splash || fail "splash never became visible"
window_hidden main || fail "main is visible at start"

# Exactly two launcher windows, main created before splash (lower X id).
main_id=$(window_id main)
splash_id=$(window_id splash)
(( main_id < splash_id )) || fail "main ($main_id) was not created before splash ($splash_id)"
launcher_windows=0
for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
  xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '= "' && launcher_windows=$((launcher_windows + 1))
done
(( launcher_windows == 2 )) || fail "$launcher_windows launcher windows at start"

window_facts splash
screenshot splash splash
[[ $(fact splash Width) == 600 && $(fact splash Height) == 800 ]] || fail "splash size $(fact splash Width)x$(fact splash Height)"
grep -q "_MOTIF_WM_HINTS = 0x2, 0x0, 0x0" "$HML_ARTIFACTS/splash.facts.txt" || fail "splash is decorated"
grep -q "program specified minimum size: 600 by 800" "$HML_ARTIFACTS/splash.facts.txt" || fail "splash can be resized"
grep -q "program specified maximum size: 600 by 800" "$HML_ARTIFACTS/splash.facts.txt" || fail "splash can be resized"
grep -q "icon: 256x256" "$HML_ARTIFACTS/splash.facts.txt" || fail "splash has no 256x256 icon"
# Transparent where the page is: a visual with an alpha channel.
[[ $(fact splash Depth) == 32 ]] || fail "splash has no alpha visual (depth $(fact splash Depth))"
# Centred on the 1920x1080 screen.
[[ $(fact splash "Absolute upper-left X") == 660 && $(fact splash "Absolute upper-left Y") == 140 ]] ||
  fail "splash not centred"
has_log "Loading settings..." && fail "the start-up thread went on past its gate"
touch "$gate"
thread_started=$(elapsed)
wait_for_log "Initialization complete!" 30
wait_until 30 window_viewable main || fail "main never shown"
shown=$(elapsed)
handover=$(echo "$shown - $thread_started" | bc)
note "hand-over $handover s after the start-up thread went on"
# Three 1 s pauses come before main is shown; a loaded machine only adds to them.
(( $(echo "$handover >= 2.5" | bc) )) || fail "hand-over after $handover s"
wait_until 30 window_gone splash || fail "splash never closed"
window_facts main
sleep 1
screenshot main main
[[ $(fact main Width) == 1280 && $(fact main Height) == 800 ]] || fail "main size $(fact main Width)x$(fact main Height)"
grep -q 'WM_NAME = "HMLauncher 8.4"' "$HML_ARTIFACTS/main.facts.txt" || fail "main title"
grep -q "_MOTIF_WM_HINTS" "$HML_ARTIFACTS/main.facts.txt" && ! grep -q "_MOTIF_WM_HINTS:  not found" "$HML_ARTIFACTS/main.facts.txt" &&
  grep -q "_MOTIF_WM_HINTS = 0x2, 0x0, 0x0" "$HML_ARTIFACTS/main.facts.txt" && fail "main is frameless"
grep -q "program specified minimum size: 1280 by 800" "$HML_ARTIFACTS/main.facts.txt" || fail "main minimum size"
grep -q "program specified maximum size: 1280 by 800" "$HML_ARTIFACTS/main.facts.txt" || fail "main can be resized"
grep -q "icon: 256x256" "$HML_ARTIFACTS/main.facts.txt" || fail "main has no 256x256 icon"
[[ $(fact main "Absolute upper-left X") == 320 && $(fact main "Absolute upper-left Y") == 140 ]] || fail "main not centred"

log_messages > "$HML_ARTIFACTS/log.txt"
expected=("Starting the Orvanth application" "=== PATCHER THREAD STARTED ===" "Initializing systems..."
  "Loading settings..." "Loading resources..." "Preparing interface..." "Initialization complete!")
i=0
while read -r line; do
  [[ $i -lt ${#expected[@]} && $line == "${expected[$i]}" ]] && i=$((i + 1))
done < "$HML_ARTIFACTS/log.txt"
(( i == ${#expected[@]} )) || fail "log lines out of order (matched $i of ${#expected[@]})"
grep -q "^Settings loaded: game_path=" "$HML_ARTIFACTS/log.txt" || fail "no settings line"

# Closing the last window runs the close handler on the close request, then
# ends the process cleanly. Only this namespace's processes can be named.
close_window main
wait_for_log "Launcher closing, terminating Zeph processes..." 30
wait_until 30 bash -c "! kill -0 $launcher_pid 2>/dev/null" || fail "launcher still running after main closed"
wait "$launcher_pid" && status=0 || status=$?
(( status == 0 )) || fail "launcher exited with status $status"
launcher_pid=""
log_messages | grep -q "^No Zeph processes found or failed to terminate: " || fail "no close handler outcome"
