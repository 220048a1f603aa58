# test-hooks: the flows probe reports what the main page shows; clicks are real X clicks.
# A new player against the demo service: first start without a game folder,
# Install or Repair into a fresh folder, PLAY with the client's start and exit,
# then a damaged file repaired by the next PLAY.
game="$HML_SANDBOX/games/Orvanth Demo"
mkdir -p "$game"

page_log() { cat "$HML_ARTIFACTS/stdout.txt" "$HML_ARTIFACTS/stderr.txt" 2>/dev/null | grep -c -F -- "] $1"; }
has_page_log() { (($(page_log "$1") >= ${2:-1})); }
wait_for_page_log() { wait_until "${2:-30}" has_page_log "$1" "${3:-1}" || fail "page never logged: $1"; }
client_count() { pgrep -c -x zeph.bin 2>/dev/null || true; }
client_running() { (($(client_count) > 0)); }
client_gone() { ! client_running; }
# shoot_when RESULT NAME: in the background, a screenshot as soon as the page reports RESULT.
shoot_when() {
  (
    for _ in $(seq 600); do
      grep -qF -- "HMLTEST $1" "$HML_ARTIFACTS/stderr.txt" "$HML_ARTIFACTS/stdout.txt" 2>/dev/null && break
      sleep 0.02
    done
    screenshot main "$2"
  ) &
  shooters+=($!)
}
shooters=()

start_launcher HML_TEST_PAGE_SCRIPT="$HML_XVFB_DIR/probes/flows_probe.js"
wait_until "$START_LIMIT" window_viewable main || fail "main never shown"
wait_for_page_result 'ready true' "$START_LIMIT"
wait_for_page_log 'Auto-patch: No game path configured, skipping auto-patch' 10
has_page_log '=== AUTO-PATCH ON STARTUP FINISHED ===' && fail "a skipped repair wrote its closing line"
screenshot main 01-first-start

# Install or Repair: the native folder dialog, then the overlay with its progress.
press_at install-button-at main-install-game-button
title="Select ORVANTH installation folder"
wait_until 30 dialog_open "$title" || fail "no folder dialog"
# The demo install takes about a second: the screenshot follows the overlay's appearance.
shoot_when 'install true' 02-installing
choose_folder "$title" "$game"
wait_for_page_result 'install true' 30
wait_for_page_result 'installPercent "100%"' 120
wait_for_page_result 'install false' 120
wait_for_page_log 'Game installation completed successfully!' 10
has_page_result 'installFile "Installation failed' && fail "the installation failed"
screenshot main 03-installed
[[ -x "$game/Bin32/zeph.bin" ]] || fail "the client was not installed"

# PLAY: verification under the patching screen, then the client starts.
shoot_when 'patching true' 04-verifying
press_at play-button-at launchButton
wait_for_page_result 'patching true' 20
wait_for_page_result 'patchStatus "Verifying game files..."' 5
wait_until 60 client_running || fail "the demo client never started"
wait_for_page_result 'play "LAUNCHING..."' 10
wait_for_page_result 'patching false' 10
screenshot main 05-playing
# The client writes its line into the launcher's stdout, which it inherits.
client_said() { grep -q "zeph.bin (demo) started with: " "$HML_ARTIFACTS/stdout.txt"; }
wait_until 30 client_said || fail "the client's line never reached the launcher's stdout"

# The client's exit turns the button back.
wait_until 60 client_gone || fail "the demo client never ended"
wait_for_page_log 'Game process exited. Attempting to reset play button.' 20
wait_for_page_result 'play "Play"' 10
screenshot main 06-after-exit

# A damaged file is repaired by the next PLAY.
damaged="$game/Data/World/World.pak"
good=$(sha256sum "$damaged" | cut -d' ' -f1)
truncate -s 1000 "$damaged"
shoot_when 'patching true' 07-repairing
press_at play-button-at launchButton
wait_until 60 client_running || fail "the demo client never started after the repair"
[[ $(sha256sum "$damaged" | cut -d' ' -f1) == "$good" ]] || fail "the damaged file was not repaired"
note "damaged file repaired before the client started"
screenshot main 08-repaired-playing
wait "${shooters[@]}"
