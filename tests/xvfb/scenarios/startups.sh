# test-hooks: the main page's start-up, again and again, with and without the
# desktop's reduced motion: each time the main window shows, the page turns
# visible and fades in its background (the video, or the still image under
# reduced motion). Where the views draw without
# compositing, a play or pause from the page while the engine's media pipeline
# was starting could deadlock the page for good (about one start in ten).
starts=${HML_STARTUPS:-16}
page_said() { grep -qF -- "$1" "$HML_ARTIFACTS/stdout.txt" "$HML_ARTIFACTS/stderr.txt"; }
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
for i in $(seq 1 "$starts"); do
  if ((i % 4 == 0)); then
    printf '[Settings]\ngtk-enable-animations=0\n' > "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
    shown="Transition to image completed successfully"
  else
    rm -f "$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
    shown="Transition to video completed"
  fi
  start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script visibility_probe.js)"
  wait_until "$START_LIMIT" window_viewable main || fail "start $i: main never shown"
  wait_until 60 page_said '"state":"visible"' || fail "start $i: the page never turned visible"
  wait_until 60 page_said "$shown" || fail "start $i: the page never said: $shown"
  note "start $i: $shown"
  stop_launcher
done
