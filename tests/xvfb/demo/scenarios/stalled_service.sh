# test-hooks: the stall probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# A player whose operator service stops answering: after installs, repairs and
# game starts, the service takes the manifest and news requests and never
# answers. Every call that waits on it ends with its error within its limits,
# and the launcher keeps running past the engine's idle time and recovers
# when the service answers again.
stall=$HML_DEMO_STATE/stall
rm -f "$stall"
game="$XDG_DATA_HOME/Orvanth 8.4"
quick=$XDG_DATA_HOME/quick
mkdir -p "$game" "$quick/Bin64"
printf '#!/bin/sh\nexit 0\n' > "$quick/Bin64/zeph.bin"
chmod +x "$quick/Bin64/zeph.bin"
echo "notes" > "$quick/notes.txt"

start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script stall_probe.js)"
wait_for_page_result "calls-done 3" 300
launcher_running || fail "the launcher ended during the calls"
touch "$stall" "$XDG_DATA_HOME/stall-now"
for command in test_manifest_access check_manifest_for_updates fetch_news; do
  wait_for_page_result "stalled-$command " "$START_LIMIT"
  launcher_running || fail "the launcher ended while $command waited on the stalled service"
done
wait_for_page_result "stalled-all-answered true" 10
result_value stalled-test_manifest_access | grep -qF '"error":"HTTP request failed: ' ||
  fail "test_manifest_access: $(result_value stalled-test_manifest_access)"
result_value stalled-check_manifest_for_updates | grep -qF '"error":"Failed to download manifest: ' ||
  fail "check_manifest_for_updates: $(result_value stalled-check_manifest_for_updates)"
result_value stalled-fetch_news | grep -qF '"error":"Failed to fetch news from API: ' ||
  fail "fetch_news: $(result_value stalled-fetch_news)"
rm -f "$stall"
wait_for_page_result "recovered true" "$START_LIMIT"
launcher_running || fail "the launcher ended after the stalled calls were answered"
