# test-hooks: nothing newer on the server (204): the start-up check and a page's
# check request both end with "UPTODATE" and no dialog.
source "$(dirname "$HML_LIB")/updater_lib.sh"
start_service
start_installed_launcher
status_traced UPTODATE
wait_for_page_result 'updater-status {"status":"UPTODATE","error":null}' 60
sleep 1
dialog_open "Update available" && fail "an update dialog was shown"
has_trace "dialog " && fail "a dialog was asked"
page_results | grep -q "updater-offered" && fail "the update-offered event was sent"
[[ $(app_digest) == "$app_digest_before" ]] || fail "the program folder changed"
stop_service
