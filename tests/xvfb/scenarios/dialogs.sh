# test-hooks: the dialog probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# Message and question dialogs of the script interface answer the calling page.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script dialog_probe.js)"
answer_dialog "Probe message" Return message
wait_for_page_result 'message {"ok":true,"value":null}' 30
answer_dialog "Probe question" Escape ask-no
wait_for_page_result 'ask-no {"ok":true,"value":false}' 30
answer_dialog "Probe question" alt+y ask-yes
wait_for_page_result 'ask-yes {"ok":true,"value":true}' 30
