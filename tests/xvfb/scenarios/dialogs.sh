# test-hooks: the dialog probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# Message and question dialogs of the script interface answer the calling page;
# each is transient for the main window, centred on it and above it.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script dialog_probe.js)"
# Each dialog is placed on the main window before it is answered.
answer_placed() {
  wait_until "$START_LIMIT" dialog_open "$1" || fail "no dialog $1"
  wait_until 30 dialog_placed "$1" main || fail "dialog $1 is not placed on the main window"
  answer_dialog "$@"
}
answer_placed "Probe message" Return message
import -window root "$HML_ARTIFACTS/message-on-main.png" 2>/dev/null || true
wait_for_page_result 'message {"ok":true,"value":null}' 30
answer_placed "Probe question" Escape ask-no
wait_for_page_result 'ask-no {"ok":true,"value":false}' 30
answer_placed "Probe question" alt+y ask-yes
wait_for_page_result 'ask-yes {"ok":true,"value":true}' 30
