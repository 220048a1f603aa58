# test-hooks: the fit probe runs in the main page through HML_TEST_PAGE_SCRIPT.
# The main page fits its own window of 1280 by 800: the page's own geometry
# puts every element of the launcher area inside the window, below the status
# bar and clear of the background switch.
start_launcher HML_TEST_PAGE_SCRIPT="$(probe_script fit_probe.js)"
wait_until "$START_LIMIT" window_viewable main || fail "the main window was never shown"
wait_for_page_result 'fit {' "$START_LIMIT"
result=$(page_results | sed -n 's/^fit //p' | head -n 1)
note "fit: $result"
window_facts main
[[ $(fact main Width)x$(fact main Height) == 1280x800 ]] || fail "the main window is not 1280x800"
[[ $result == '{"width":1280,"height":800,"problems":[],'* ]] || fail "the page does not fit its window: $result"
screenshot main fit
