# test-hooks: the launcher alone in a folder beside the player's files, as a
# flat copy leaves it: "Yes" to the offer ends with "ERROR" and a text that
# says what to do, nothing is downloaded or removed, and the launcher keeps running.
source "$(dirname "$HML_LIB")/updater_lib.sh"
make_release 0.2.0
start_service
mkdir -p "$app_dir/saves"
cp "$HML_LAUNCHER" "$app_dir/hmlauncher"
HML_LAUNCHER=$app_dir/hmlauncher
echo "my notes" > "$app_dir/my-notes.txt"
echo "slot one" > "$app_dir/saves/slot1.dat"
start_installed_launcher
wait_for_page_result 'updater-check-sent true' "$START_LIMIT"
answer_dialog "Update available" alt+y offer
wait_for_trace "updater status {\"status\":\"ERROR\",\"error\":\"the launcher is not in a folder of its own: $app_dir holds no hmlauncher.files"
has_trace 'dialog Update installed' && fail "the restart was offered"
[[ $(app_digest) == "$app_digest_before" ]] || fail "the program folder changed"
launcher_running || fail "the launcher stopped"
stop_service
