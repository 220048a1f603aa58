# test-hooks: the anti-cheat monitor of the real program ends a process named
# like a blocklisted tool within its first cycle, and the page hears of it.
# The scenario runs inside the private PID namespace of run_in_xvfb.sh, so the
# monitor sees only the processes started there.
cp /usr/bin/sleep "$HML_SANDBOX/cheatengine.exe"
"$HML_SANDBOX/cheatengine.exe" 600 &
cheat_pid=$!
note "cheat pid $cheat_pid"
# A start delay of 1 s and a long pause: exactly one cycle within the scenario.
# The gate holds the monitor in its delay until the page has asked for a scan
# there, however slowly the page gets that far.
gate="$HML_SANDBOX/anticheat-gate"
start_launcher HML_TEST_PAGE_SCRIPT="$HML_XVFB_DIR/probes/anticheat_probe.js" HML_TEST_ANTICHEAT_TIMING=1000:600000 \
  HML_TEST_ANTICHEAT_GATE="$gate"
wait_for_page_result '/index.html debug-before {"ok":false,"error":"Anti-cheat not initialized"}' "$START_LIMIT"
wait_for_page_result '/index.html init {"ok":true,"value":null}' 60
wait_for_page_result '/index.html scan-in-delay {"ok":false,"error":"Anti-cheat is not running"}' 30
has_log "Anti-cheat monitoring thread started after UI delay" && fail "the monitor started while its gate was shut"
touch "$gate"
wait_for_page_result "/index.html cheat-detected {\"type\":\"blacklisted_process\",\"name\":\"cheatengine.exe\",\"pid\":$cheat_pid,\"pattern\":\"cheatengine.exe\",\"message\":\"Blacklisted cheat tool detected: cheatengine.exe (pattern: cheatengine.exe)\"}" 60
wait_for_page_result "/index.html cheat-terminated {\"type\":\"process\",\"name\":\"cheatengine.exe\",\"pid\":$cheat_pid,\"message\":\"Suspicious tool terminated: cheatengine.exe\"}" 30
wait_for_page_result '/index.html scan-after {"ok":true,"value":"Manual scan triggered - check logs for results"}' 30
wait_for_page_result '/index.html processes-after {"ok":true,"value":"No relevant processes found"}' 30
wait "$cheat_pid" 2>/dev/null
kill -0 "$cheat_pid" 2>/dev/null && fail "the blocklisted process still runs"
wait_for_log "Anti-cheat monitoring thread started after UI delay"
has_log "Found BLACKLISTED process: cheatengine.exe (PID: $cheat_pid) - matched pattern: cheatengine.exe" ||
  fail "no finding line for the blocklisted process"
# The launcher itself and the desktop programs beside it are never ended.
launcher_running || fail "the monitor ended the launcher"
pgrep -x Xvfb >/dev/null || fail "the monitor ended Xvfb"
pgrep -x dbus-daemon >/dev/null || fail "the monitor ended dbus-daemon"
page_results > "$HML_ARTIFACTS/page_results.txt"
true
