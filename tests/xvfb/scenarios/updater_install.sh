# test-hooks: a newer release: the dialog shows its version and notes, "Yes"
# downloads, verifies and installs it, then the restart is offered and "Yes"
# replaces the process with the new program, same arguments. The player's own
# files in the program folder are where they were.
source "$(dirname "$HML_LIB")/updater_lib.sh"
make_release 0.2.0
start_service
install_launcher
mkdir -p "$app_dir/saves"
echo "my notes" > "$app_dir/my-notes.txt"
echo "slot one" > "$app_dir/saves/slot1.dat"
start_installed_launcher
wait_for_trace 'dialog Update available: "A new version of HMLauncher 8.4 is available.\n\nVersion 0.2.0 is ready to install; you have 0.1.0.'
grep -qF 'Release notes:\nFaster start\nFewer bugs" at ' "$HML_ARTIFACTS/stderr.txt" || fail "the dialog lacks the notes"
# The offer sits on the visible window: the splash, then main after the hand-over.
wait_until 30 dialog_on_visible "Update available" || fail "the offer is not placed on the visible window"
wait_until 60 window_gone splash || fail "no hand-over while the offer is open"
wait_until 30 dialog_placed "Update available" main || fail "the offer did not move onto the main window"
import -window root "$HML_ARTIFACTS/offer-on-main.png" 2>/dev/null || true
# The page listens before the player answers, so it hears the whole attempt.
wait_for_page_result 'updater-check-sent true' "$START_LIMIT"
answer_dialog "Update available" alt+y offer
status_traced PENDING
status_traced DONE
wait_for_page_result 'updater-status {"status":"DONE","error":null}' 60
size=$(stat -c %s "$release_dir/hmlauncher.tar.zst")
has_page_result "updater-progress {\"received\":$size,\"announced\":$size}" || fail "progress did not add up to $size"
wait_for_trace 'dialog Update installed:'
grep -q '^#!/bin/sh' "$HML_LAUNCHER" || fail "the new program is not in place"
[[ -z $(work_files) ]] || fail "staging or download left beside the program folder: $(work_files)"
[[ $(cat "$app_dir/my-notes.txt") == "my notes" && $(cat "$app_dir/saves/slot1.dat") == "slot one" ]] ||
  fail "the player's files did not survive the update: $(cd "$app_dir" && find . | sort | tr '\n' ' ')"
cmp -s "$app_dir/hmlauncher.files" <(tar --zstd -xOf "$release_dir/hmlauncher.tar.zst" hmlauncher/hmlauncher.files) ||
  fail "the program folder does not hold the new release's file list"
wait_until 30 dialog_placed "Update installed" main || fail "the restart offer is not placed on the main window"
answer_dialog "Update installed" alt+y restart
wait_until 60 test -f "$HML_SANDBOX/restarted.txt" || fail "the new program never started"
grep -qx "restarted $HML_LAUNCHER 0" "$HML_SANDBOX/restarted.txt" || fail "restarted as: $(cat "$HML_SANDBOX/restarted.txt")"
stop_service
