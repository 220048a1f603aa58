# test-hooks: the dialog probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# Message and question dialogs of the script interface answer the calling page;
# each is transient for the main window, centred on it and above it.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script dialog_probe.js)"
dialog() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
press_in() {
  local title=$1 key=$2 id
  wait_until 60 bash -c "xdotool search --name '^$title\$' >/dev/null 2>&1" || fail "no dialog $title"
  wait_until 10 dialog_placed "$title" main || fail "dialog $title is not placed on the main window"
  sleep 0.5
  id=$(dialog "$title")
  import -window "$id" "$HML_ARTIFACTS/$3.png" 2>/dev/null || true
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  xdotool key "$key"
}
press_in "Probe message" Return message
import -window root "$HML_ARTIFACTS/message-on-main.png" 2>/dev/null || true
wait_for_page_result 'message {"ok":true,"value":null}' 30
press_in "Probe question" Escape ask-no
wait_for_page_result 'ask-no {"ok":true,"value":false}' 30
press_in "Probe question" alt+y ask-yes
wait_for_page_result 'ask-yes {"ok":true,"value":true}' 30
