# test-hooks: the flows probe reports what the main page shows; clicks are real X clicks.
# Install or Repair into an empty folder: the installation overlay is drawn
# (the test build has no content service, so the run fails at once and the
# overlay shows the failure for 5 s), and the off-window row and version block
# stay out of sight while the launcher area is hidden.
game="$HML_SANDBOX/games/Orvanth 8.4"
mkdir -p "$game"
start_launcher HML_TEST_PAGE_SCRIPT="$HML_XVFB_DIR/probes/flows_probe.js"
wait_until "$START_LIMIT" window_viewable main || fail "main never shown"
wait_for_page_result 'ready true' "$START_LIMIT"
title="Select ORVANTH installation folder"
press_at install-button-at main-install-game-button
wait_until 30 dialog_open "$title" || fail "no folder dialog"
choose_folder "$title" "$game"
wait_for_page_result 'install true' 30
wait_for_page_result 'installFile "Installation failed' 30
screenshot main installing
wait_for_page_result 'install false' 30
has_page_result 'offWindowRowsInView true' && fail "the off-window rows came into view"
has_page_result 'offWindowRowsInView false' || fail "the probe never looked at the off-window rows"
