# The shipped program, without test hooks, in a private network namespace where
# no host outside answers: it starts, shows its main window with the page
# drawn, and ends cleanly once that window is closed.
launcher_prefix=(unshare --net)
start_launcher
wait_until "$START_LIMIT" window_viewable main || fail "main never shown"
wait_until 60 window_gone splash || fail "the splash never closed"
# Drawn: the screenshot is no longer one colour or a bare gradient (the drawn
# page spreads about 0.15, a blank window 0).
spread() { convert "$HML_ARTIFACTS/main.png" -format '%[fx:int(1000 * standard_deviation)]' info: 2>/dev/null; }
drawn() { screenshot main main && (($(spread) >= 60)); }
wait_until 60 drawn || fail "the main page was never drawn (spread $(spread) of 1000)"
note "screenshot spread $(spread) of 1000"
close_window main
wait_until 30 bash -c "! kill -0 $launcher_pid 2>/dev/null" || fail "the launcher still runs after main was closed"
wait "$launcher_pid" && status=0 || status=$?
launcher_pid=""
((status == 0)) || fail "the launcher exited with status $status after main was closed"
