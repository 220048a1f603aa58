# test-hooks: the picker probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# The game-folder picker: a dialog transient for the main window, centred on it
# and above it, opening at home while no game folder exists; a cancel answered
# "Selection canceled", a chosen folder answered as text, other calls answered
# while it is open.
mkdir -p "$HML_SANDBOX/games/Orvanth 8.4"
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script picker_probe.js)"
title="Select ORVANTH installation folder"

wait_until 60 dialog_open "$title" || fail "no folder dialog"
wait_until 30 dialog_placed "$title" main || fail "the folder dialog is not placed on the main window"
wait_for_page_result "first-meanwhile-command" 30
focus_dialog "$title"
import -window "$(dialog "$title")" "$HML_ARTIFACTS/picker.png" 2>/dev/null || true
xdotool key Escape
wait_for_page_result 'first-picked {"ok":false,"error":"Selection canceled"}' 30
wait_for_log "Folder selection canceled by user" 30

wait_until 60 dialog_open "$title" || fail "no second folder dialog"
wait_for_page_result "second-meanwhile-command" 30
choose_folder "$title" "$HML_SANDBOX/games/Orvanth 8.4"
wait_for_page_result "second-picked {\"ok\":true,\"value\":\"$HML_SANDBOX/games/Orvanth 8.4\"}" 30
wait_for_log "Folder selected: $HML_SANDBOX/games/Orvanth 8.4" 30
for round in first second; do
  wait_for_page_result "$round-meanwhile-app {\"ok\":true,\"value\":\"HMLauncher 8.4\"}" 30
  wait_for_page_result "$round-meanwhile-command {\"ok\":true,\"value\":true}" 30
done
