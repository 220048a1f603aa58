# Helpers for the Xvfb scenarios; sourced inside the namespace, with DISPLAY set.
# Every helper polls with a generous limit: CI machines are slow and loaded.

launcher_pid=""
# Words put before the program (a namespace, say); they must exec it, so that its pid is the program's.
launcher_prefix=()
scenario_started=$(date +%s.%N)

fail() {
  echo "FAIL: $*" | tee -a "$HML_ARTIFACTS/failure.txt" >&2
  capture_all || true
  process_states || true
  backtraces || true
  failing=1
  stop_launcher
  exit 1
}
failing=""

# A scenario about to run out of its time fails by itself first, so that the
# stacks and states of the stuck program are kept and printed.
scenario_limit=${HML_XVFB_TIMEOUT:-600}
trap 'fail "the scenario ran out of its $scenario_limit s"' USR1
(
  sleep $((scenario_limit > 200 ? scenario_limit - 100 : scenario_limit / 2))
  kill -USR1 $$
) &

note() { echo "$*" >> "$HML_ARTIFACTS/notes.txt"; }

# start_launcher [ENV=VALUE...]: starts the program with its output in the artifacts.
# A scenario that starts it again gets the earlier run judged first: its output is replaced.
start_launcher() {
  # The display answers before any scenario step depends on it.
  wait_until 30 xdpyinfo >/dev/null 2>&1 || fail "the X display $DISPLAY never answered"
  stop_launcher
  check_sanitizers
  env "$@" "${launcher_prefix[@]}" "$HML_LAUNCHER" > "$HML_ARTIFACTS/stdout.txt" 2> "$HML_ARTIFACTS/stderr.txt" &
  launcher_pid=$!
  note "launcher pid $launcher_pid started"
}

# probe_script NAME: the page probe NAME after the probes' shared part, as the
# one file HML_TEST_PAGE_SCRIPT names; prints its path.
probe_script() {
  local out=$HML_SANDBOX/$1
  cat "$HML_XVFB_DIR/probes/probe_part.js" "$HML_XVFB_DIR/probes/$1" > "$out"
  printf '%s\n' "$out"
}

launcher_running() { [[ -n $launcher_pid ]] && kill -0 "$launcher_pid" 2>/dev/null; }

# Ends the program and reaps it. An end the scenario did not cause (an exit
# before the signal, or any status but the signal's) fails the scenario: an
# abort after the last check is a failure too. A scenario that ends the program
# itself waits for it, judges its status and clears launcher_pid.
stop_launcher() {
  [[ -n $launcher_pid ]] || return 0
  local pid=$launcher_pid status=0 signalled=""
  launcher_pid=""
  kill "$pid" 2>/dev/null && signalled=1
  wait "$pid" 2>/dev/null || status=$?
  [[ -z $failing ]] || return 0
  if [[ -n $signalled ]]; then
    ((status == 0 || status == 128 + 15)) || fail "the launcher ended with status $status as it was stopped"
  else
    ((status == 0)) || fail "the launcher exited by itself with status $status"
  fi
}

# A sanitizer's report anywhere in the program's stderr fails the scenario.
check_sanitizers() {
  local report
  [[ -f $HML_ARTIFACTS/stderr.txt ]] || return 0
  report=$(grep -m 3 -E 'AddressSanitizer|runtime error:' "$HML_ARTIFACTS/stderr.txt") || return 0
  fail "a sanitizer report in the launcher's stderr: $report"
}

# How long a wait that takes in the program's start (its windows, its page's
# first answers, a dialog) may last: long enough that only a hang trips it. A
# start on 2 cores beside 10 busy loops has taken 86 s to its page.
START_LIMIT=${HML_START_LIMIT:-180}

# wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s.
wait_until() {
  local limit=$1
  shift
  local end=$(($(date +%s) + limit))
  while (($(date +%s) < end)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# dialog TITLE: the id of the window titled TITLE (a native dialog), empty while none is open.
dialog() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
dialog_open() { [[ -n $(dialog "$1") ]]; }

# dialog_ready TITLE: the dialog is mapped and holds the keyboard focus, so a
# keystroke sent now reaches it; gives it the focus when it lacks it.
dialog_ready() {
  local id
  id=$(dialog "$1")
  [[ -n $id && $(map_state "$id") == IsViewable ]] || return 1
  [[ $(xdotool getwindowfocus 2>/dev/null) == "$((id))" ]] && return 0
  xdotool windowfocus "$id" 2>/dev/null
  [[ $(xdotool getwindowfocus 2>/dev/null) == "$((id))" ]]
}
focus_dialog() { wait_until 30 dialog_ready "$1" || fail "the dialog $1 never took the keyboard focus"; }

# choose_folder TITLE FOLDER: types FOLDER into the open folder dialog TITLE
# and accepts it, pressing Return again while the dialog stays open (the first
# Return may only open the folder).
choose_folder() {
  local title=$1 folder=$2
  focus_dialog "$title"
  # GTK handles each key in turn: ctrl+l has put the location entry in place
  # before the typed keys are read.
  xdotool key ctrl+l
  xdotool type --delay 20 "$folder/"
  for _ in 1 2 3 4; do
    dialog_ready "$title" || break
    xdotool key Return
    wait_until 5 dialog_gone "$title" && break
  done
}
dialog_gone() { ! dialog_open "$1"; }

# answer_dialog TITLE KEY SHOT: waits for the dialog, screenshots it as SHOT and presses KEY in it.
answer_dialog() {
  local title=$1 key=$2
  wait_until "$START_LIMIT" dialog_open "$title" || fail "no dialog $title"
  focus_dialog "$title"
  import -window "$(dialog "$title")" "$HML_ARTIFACTS/$3.png" 2>/dev/null || true
  xdotool key "$key"
}

# The log messages of the launcher's stdout, colours removed, one per line.
log_messages() {
  sed -e 's/\x1b\[[0-9;]*m//g' "$HML_ARTIFACTS/stdout.txt" |
    sed -n 's/^\[DRAVLAUNCHER LOG\] \[[A-Z]*\] \[[0-9: -]*\]  //p'
}

has_log() { log_messages | grep -qxF -- "$1"; }
wait_for_log() { wait_until "${2:-30}" has_log "$1" || fail "log line never appeared: $1"; }

# Lines the test pages print through the console (WebKit writes them to
# stdout or stderr) start with "HMLTEST ".
page_results() { cat "$HML_ARTIFACTS/stdout.txt" "$HML_ARTIFACTS/stderr.txt" | sed -n "s/.*HMLTEST //p"; }
# The last value the page reported for CHECK.
result_value() { page_results | sed -n "s/^$1 //p" | tail -n 1; }
# place_of CHECK: "X Y" of the place the page last reported for CHECK.
place_of() { result_value "$1" | sed -n 's/.*"x":\([0-9]*\).*"y":\([0-9]*\).*/\1 \2/p'; }
# click_at CHECK: clicks the main window where the page last reported CHECK's place.
click_at() {
  local x y
  read -r x y < <(place_of "$1") || true
  [[ -n $x && -n $y ]] || fail "no position for $1"
  click_window main "$x" "$y"
}
# point_until ROLE PLACE CMD...: moves the pointer within the window ROLE to
# where the command line PLACE prints "X Y", until CMD holds (30 s at most): a
# window just shown may not take input for a moment, and a click sent then is
# lost, so a scenario clicks once the page has seen the pointer. Each move is
# nudged by a pixel, so it is a motion the page can see; PLACE runs anew for
# each move, as the layout may move the target.
point_until() {
  local role=$1 place=$2 win x y nudge=0 end=$(($(date +%s) + 30))
  shift 2
  win=$(window_id "$role") || fail "no window $role to point at"
  until "$@"; do
    (($(date +%s) < end)) || return 1
    read -r x y < <($place) || true
    [[ -n $x && -n $y ]] || fail "no place to point at in $role"
    xdotool mousemove --window "$win" "$((x + nudge))" "$y"
    nudge=$((1 - nudge))
    sleep 0.1
  done
}
# press_at CHECK ID: clicks the element ID of the main window, where the page
# last reported CHECK's place, once the flows probe says the pointer is over it.
press_at() {
  point_until main "place_of $1" hovered_is "$2" || fail "the page never saw the pointer over $2"
  xdotool click 1
}
hovered_is() { [[ $(result_value hovered) == "\"$1\"" ]]; }
has_page_result() { page_results | grep -qF -- "$1"; }
wait_for_page_result() { wait_until "${2:-30}" has_page_result "$1" || fail "page never reported: $1"; }

# window_id ROLE: the launcher's top-level window with that role (its label).
window_id() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    if xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q "= \"$1\""; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

window_exists() { window_id "$1" > /dev/null; }
window_gone() { ! window_exists "$1"; }
map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
window_viewable() {
  local id
  id=$(window_id "$1") && [[ $(map_state "$id") == IsViewable ]]
}
window_hidden() {
  local id
  id=$(window_id "$1") && [[ $(map_state "$id") != IsViewable ]]
}

# window_facts ROLE: xwininfo and xprop of the window, saved as ROLE.facts.txt.
window_facts() {
  local id
  id=$(window_id "$1") || fail "no window $1"
  { xwininfo -id "$id"; xprop -id "$id" -notype WM_NAME WM_NORMAL_HINTS _MOTIF_WM_HINTS WM_WINDOW_ROLE _NET_WM_PID; } \
    > "$HML_ARTIFACTS/$1.facts.txt" 2>&1
  # The icon property is large: keep only its size.
  xprop -id "$id" -notype 32c _NET_WM_ICON 2>/dev/null | head -c 200 | sed -n 's/^_NET_WM_ICON = \([0-9]*\), \([0-9]*\),.*/icon: \1x\2/p' \
    >> "$HML_ARTIFACTS/$1.facts.txt"
}

# toplevel_named TITLE: the top-level window with that exact name.
toplevel_named() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    if [[ $(xprop -id "$id" -notype WM_NAME 2>/dev/null) == "WM_NAME = \"$1\"" ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# dialog_placed TITLE ROLE: the dialog is transient for the window ROLE,
# centred on it (within 2 px) and stacked above it. The facts of both land in
# dialog-ROLE.facts.txt.
dialog_placed() {
  local dialog owner transient stack
  dialog=$(toplevel_named "$1") || return 1
  owner=$(window_id "$2") || return 1
  { xwininfo -id "$dialog"; xprop -id "$dialog" -notype WM_NAME WM_TRANSIENT_FOR; xwininfo -id "$owner"; } \
    > "$HML_ARTIFACTS/dialog-$2.facts.txt" 2>&1
  transient=$(xprop -id "$dialog" -notype WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # \(0x[0-9a-f]*\).*/\1/p')
  [[ -n $transient ]] && (( transient == owner )) || return 1
  local -a d o
  read -ra d <<< "$(geometry_of "$dialog")"
  read -ra o <<< "$(geometry_of "$owner")"
  local dx=$(( (2 * d[0] + d[2]) - (2 * o[0] + o[2]) )) dy=$(( (2 * d[1] + d[3]) - (2 * o[1] + o[3]) ))
  (( dx >= -4 && dx <= 4 && dy >= -4 && dy <= 4 )) || return 1
  # xwininfo lists the root's children top first.
  stack=$(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p')
  [[ $(grep -nx "$dialog" <<< "$stack" | cut -d: -f1) -lt $(grep -nx "$owner" <<< "$stack" | cut -d: -f1) ]]
}

# geometry_of ID: x y width height on the screen.
geometry_of() {
  xwininfo -id "$1" 2>/dev/null | awk -F: '
    /Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} /^ *Height/ {h=$2}
    END {print x+0, y+0, w+0, h+0}'
}

# dialog_on_visible TITLE: placed on main once main is shown, else on the splash.
dialog_on_visible() {
  if window_viewable main; then dialog_placed "$1" main; else dialog_placed "$1" splash; fi
}

fact() { sed -n "s/^ *$2: *//p" "$HML_ARTIFACTS/$1.facts.txt" | head -n 1; }

screenshot() {
  local id
  id=$(window_id "$1") || return 1
  import -window "$id" "$HML_ARTIFACTS/$2.png" 2>> "$HML_ARTIFACTS/notes.txt"
}

# Each process of the namespace with its state and where in the kernel it
# waits, and the machine's pressure stall figures, so that a scenario that finds
# the program stuck says whether it was starved or blocked.
process_states() {
  local pid
  {
    for pid in $(ps -e -o pid=); do
      [[ -r /proc/$pid/status ]] || continue
      echo "$pid $(sed -n 's/^State:\t//p' "/proc/$pid/status" 2>/dev/null) wchan=$(cat "/proc/$pid/wchan" 2>/dev/null)" \
        "$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | head -c 200)"
    done
    for f in /proc/pressure/*; do
      [[ -r $f ]] && sed "s|^|$(basename "$f") |" "$f"
    done
  } > "$HML_ARTIFACTS/states.txt" 2>&1
}

# The stacks of every thread of the launcher and its web-view helpers, so that
# a scenario that finds the program stuck says where.
backtraces() {
  command -v gdb >/dev/null || return 0
  local pid
  for pid in $(pgrep -f 'hmlauncher|WebKit'); do
    echo "=== $pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
    timeout 120 gdb -p "$pid" -batch -nx -iex 'set debuginfod enabled off' -ex 'set pagination off' \
      -ex 'thread apply all bt 30' 2>&1 |
      grep -E '^(Thread|#)'
  done > "$HML_ARTIFACTS/backtraces.txt" 2>&1
}

capture_all() {
  import -window root "$HML_ARTIFACTS/screen.png" 2>/dev/null || true
  xwininfo -root -tree > "$HML_ARTIFACTS/tree.txt" 2>&1 || true
}

click_window() {
  local id
  id=$(window_id "$1") || fail "no window $1 to click"
  xdotool mousemove --window "$id" "${2:-300}" "${3:-400}" click 1
}

close_window() {
  local id
  id=$(window_id "$1") || fail "no window $1 to close"
  "$HML_X_CLOSE" "$id"
}

# Seconds since the scenario started, with a fraction.
elapsed() { echo "$(date +%s.%N) - $scenario_started" | bc; }

finish() {
  capture_all
  stop_launcher
  check_sanitizers
  echo "scenario passed" >> "$HML_ARTIFACTS/notes.txt"
}
