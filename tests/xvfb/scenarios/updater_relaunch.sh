# test-hooks: the release is a launcher of version 0.2.0. Before the update the
# page's version texts read v0.1.0; after "Yes" to the restart the new program
# runs in the same process, its page reads v0.2.0, and no process of the old
# program (its web views' helpers) remains, not even as a zombie.
source "$(dirname "$HML_LIB")/updater_lib.sh"
[[ -x ${HML_NEXT_LAUNCHER:-} ]] || fail "no launcher of the next version (HML_NEXT_LAUNCHER)"
make_release 0.2.0 "$HML_NEXT_LAUNCHER"
start_service
start_installed_launcher
wait_for_page_result 'page-versions {"block":"v0.1.0","indicator":"v0.1.0"}' "$START_LIMIT"
answer_dialog "Update available" alt+y offer
status_traced DONE null 120
cmp -s "$HML_NEXT_LAUNCHER" "$HML_LAUNCHER" || fail "the new program is not in place"
wait_for_trace 'dialog Update installed:'

# The old program's children, each with its start time, so that a reused id is no match.
start_time() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
old=()
for pid in $(ps -o pid= --ppid "$launcher_pid"); do old+=("$pid:$(start_time "$pid")"); done
((${#old[@]} > 0)) || fail "the old program has no helper processes to watch"
note "children of the old program: ${old[*]}"

answer_dialog "Update installed" alt+y restart
wait_for_page_result 'page-versions {"block":"v0.2.0","indicator":"v0.2.0"}' 120
launcher_running || fail "the launcher process did not carry on as the new program"
for entry in "${old[@]}"; do
  pid=${entry%%:*}
  if [[ -e /proc/$pid && $(start_time "$pid") == "${entry#*:}" ]]; then
    fail "process $pid of the old program remains: $(cat "/proc/$pid/stat")"
  fi
done
zombies=$(ps -eo pid=,stat=,comm= | awk '$2 ~ /^Z/')
[[ -z $zombies ]] || fail "zombies in the namespace: $zombies"
wait_until 60 window_viewable main || fail "the new program never showed its main window"
sleep 1
screenshot main relaunched || true
stop_service
