# test-hooks: the main page's decorative motion in the real engine.
# The page steps its endless motion from a timer (no endless CSS animation
# keeps the engine drawing); with the desktop's animations off (GTK's
# gtk-enable-animations) the page sees reduced motion: nothing moves and the
# still image replaces the video.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script motion_probe.js)"
wait_for_page_result 'motion {"reduced":false,"particles":50,"endless":0,"moving":true}' "$START_LIMIT"
stop_launcher

mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-enable-animations=0\n' > "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script motion_probe.js)"
wait_for_page_result 'motion {"reduced":true,"particles":0,"endless":0,"moving":false}' "$START_LIMIT"
# The page's own log lines, as the console prints them.
page_said() { grep -qF -- "$1" "$HML_ARTIFACTS/stdout.txt" "$HML_ARTIFACTS/stderr.txt"; }
wait_until 60 page_said "Transition to image completed successfully" || fail "the image background never showed"
page_said "Transition to video completed" && fail "the video was shown with reduced motion"
wait_until "$START_LIMIT" window_viewable main || fail "main never shown"
wait_until "$START_LIMIT" window_gone splash || fail "the splash never closed"
screenshot main reduced-motion
