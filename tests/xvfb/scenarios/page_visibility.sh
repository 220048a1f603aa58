# test-hooks: the main page learns when nobody can see its window.
# Covered by another window, marked hidden the way a compositing window manager
# marks a minimised window or one on another workspace, and unmapped: the page's
# visibilityState turns "hidden", and "visible" again once the window can be
# seen; the window keeps its size meanwhile. The background video plays again
# each time the page shows. The first hide comes as the video first plays:
# there the engine's own loop held the media pipeline that the engine's pause of
# the hidden page waited for, and the page froze.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script visibility_probe.js)"
wait_until "$START_LIMIT" window_viewable main || fail "main never shown"

# The state of the last report.
visibility() { page_results | sed -n 's/^visibility {"n":[0-9]*,"state":"\([a-z]*\)"}$/\1/p' | tail -n 1; }
visibility_is() { [[ $(visibility) == "$1" ]]; }
wait_for_visibility() {
  wait_until "${3:-60}" visibility_is "$1" || fail "$2: the page's visibilityState stayed $(visibility), not $1"
}

# The first report comes once the page has loaded, with the rest of its start.
wait_for_visibility visible "main shown" "$START_LIMIT"
plays() { result_value video-plays; }
plays_over() { local n; n=$(plays); (( ${n:-0} > $1 )); }
wait_until "$START_LIMIT" plays_over 0 || fail "the background video never played"
id=$(window_id main)
cover_pid=""
cover() {
  # A plain window over the whole screen; without a window manager it maps on top.
  xmessage -geometry 1920x1080+0+0 -bg black -fg black cover &
  cover_pid=$!
}
uncover() { kill "$cover_pid"; wait "$cover_pid" 2>/dev/null || true; }
mark_hidden() { xprop -id "$id" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN; }
unmark_hidden() { xprop -id "$id" -remove _NET_WM_STATE; }

# way | hides the window | shows it again
ways=(
  "covered|cover|uncover"
  "marked hidden|mark_hidden|unmark_hidden"
  "unmapped|xdotool windowunmap $id|xdotool windowmap $id"
)
for row in "${ways[@]}"; do
  IFS='|' read -r way hide show <<<"$row"
  before=$(plays)
  $hide
  wait_for_visibility hidden "$way"
  [[ $(xwininfo -id "$id" | sed -n 's/^ *Width: //p') == 1280 ]] || fail "$way: the window changed its width"
  $show
  wait_for_visibility visible "$way, then shown"
  wait_until 60 plays_over "$before" || fail "$way, then shown: the background video never played again"
done
screenshot main main-after
