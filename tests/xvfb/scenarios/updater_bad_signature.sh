# test-hooks: a release whose signature is for another file: "Yes" ends with
# "ERROR", nothing is installed and the launcher keeps running its version.
source "$(dirname "$HML_LIB")/updater_lib.sh"
make_release 0.2.0 bad-signature
start_service
start_installed_launcher
# The page listens before the player answers, so it hears the whole attempt.
wait_for_page_result 'updater-check-sent true' "$START_LIMIT"
answer_dialog "Update available" alt+y offer
wait_for_trace 'updater status {"status":"ERROR","error":"the release signature does not match the release file"}'
wait_for_page_result 'updater-status {"status":"ERROR","error":"the release signature does not match the release file"}' 60
has_trace 'updater status {"status":"DOWNLOADED"' && fail "a release that does not verify counted as downloaded"
has_trace 'dialog Update installed' && fail "the restart was offered"
[[ $(app_digest) == "$app_digest_before" ]] || fail "the program folder changed"
launcher_running || fail "the launcher stopped"
stop_service
