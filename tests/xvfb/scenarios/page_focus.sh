# test-hooks: keys reach the page again once its window is seen again. The
# player types into the settings panel's path field; the window is minimised
# (marked hidden, as a window manager marks it) and restored, covered by
# another window and uncovered; what is typed after each lands in the field
# without a click. A shaped window over the page with a hole leaves the page in
# sight, and it shows again when a window over it goes.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script focus_probe.js)"
wait_until "$START_LIMIT" window_viewable main || fail "main never shown"
id=$(window_id main)

visibility() { page_results | sed -n 's/^visibility {"n":\([0-9]*\),"state":"\([a-z]*\)"}$/\1 \2/p' | tail -n 1; }
# wait_for_visibility STATE AFTER WHAT: the page reports STATE in a report numbered above AFTER.
visibility_after() { local v; read -ra v <<<"$(visibility)"; [[ ${v[1]} == "$1" && ${v[0]} -gt $2 ]]; }
wait_for_visibility() { wait_until 30 visibility_after "$1" "$2" || fail "$3: the page stayed $(visibility), not $1"; }
count() { local v; read -ra v <<<"$(visibility)"; echo "${v[0]:-0}"; }
typed() { wait_for_page_result "typed {\"value\":\"$1\"}" 30; }
# The field holds the keys in a report numbered above AFTER: keys typed before
# would go wherever the focus was still on its way from.
keys_state() { page_results | sed -n 's/^keys {"n":\([0-9]*\),"field":\([a-z]*\)}$/\1 \2/p' | tail -n 1; }
keys_after() { local v; read -ra v <<<"$(keys_state)"; [[ ${v[1]} == true && ${v[0]} -gt $1 ]]; }
keys_count() { local v; read -ra v <<<"$(keys_state)"; echo "${v[0]:-0}"; }
wait_for_keys() { wait_until 30 keys_after "$1" || fail "$2: the field never got the keys back ($(keys_state))"; }

wait_for_visibility visible 0 "main shown"
wait_for_page_result 'cog-at' 60
click_at cog-at
wait_for_page_result 'path-at' 30
click_at path-at
wait_for_keys 0 "the click on the field"
xdotool type --delay 30 abc
typed abc

cover_pid=""
cover() {
  # A plain window over the whole screen; without a window manager it maps on top.
  xmessage -geometry 1920x1080+0+0 -bg black -fg black cover &
  cover_pid=$!
}
uncover() { kill "$cover_pid"; wait "$cover_pid" 2>/dev/null || true; }
mark_hidden() { xprop -id "$id" -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN; }
unmark_hidden() { xprop -id "$id" -remove _NET_WM_STATE; }

# way | hides the window | shows it again | typed after
ways=(
  "minimised|mark_hidden|unmark_hidden|def"
  "covered|cover|uncover|ghi"
)
text=abc
for row in "${ways[@]}"; do
  IFS='|' read -r way hide show keys <<<"$row"
  n=$(count)
  $hide
  wait_for_visibility hidden "$n" "$way"
  n=$(count)
  k=$(keys_count)
  $show
  wait_for_visibility visible "$n" "$way, then shown"
  wait_for_keys "$k" "$way, then shown"
  xdotool type --delay 30 "$keys"
  text=$text$keys
  typed "$text"
done

# A shaped cover with a hole over the middle of the page: the page stays in
# sight, so after a full cover over both goes it shows again.
"$HML_X_SHAPED_COVER" 760 340 400 400 >"$HML_ARTIFACTS/shaped.txt" &
shaped_pid=$!
wait_until 30 grep -q mapped "$HML_ARTIFACTS/shaped.txt" || fail "the shaped window never mapped"
n=$(count)
cover
wait_for_visibility hidden "$n" "covered over the shaped window"
n=$(count)
uncover
wait_for_visibility visible "$n" "the shaped window with a hole over it"
screenshot main shaped-over
kill "$shaped_pid"
wait "$shaped_pid" 2>/dev/null || true
