#!/usr/bin/env bash
# Runs one scenario against the real launcher under Xvfb, inside a private PID
# namespace, with XDG folders in a temporary directory.
#
#   run_in_xvfb.sh SCENARIO ARTIFACT_DIR LAUNCHER [X_CLOSE]
#
# SCENARIO is a bash file sourced with the helpers of lib.sh; it starts the
# launcher with `start_launcher` and fails with `fail TEXT`. Standard output,
# standard error, window facts and screenshots land in ARTIFACT_DIR; the files
# of an earlier run that did not pass move to ARTIFACT_DIR/attempts/<time>/ and
# stay there, so a failure is never cleared by the next run.
set -euo pipefail

scenario=$(readlink -f "$1")
artifacts=$(mkdir -p "$2" && readlink -f "$2")
launcher=$(readlink -f "$3")
x_close=${4:+$(readlink -f "$4")}
here=$(dirname "$(readlink -f "$0")")

if [[ -n $(ls -A "$artifacts") ]]; then
  if [[ $(cat "$artifacts/status.txt" 2>/dev/null) == 0 ]]; then
    find "$artifacts" -mindepth 1 -maxdepth 1 ! -name attempts -exec rm -rf {} +
  else
    kept=$artifacts/attempts/$(date -u -r "$artifacts/notes.txt" +%Y%m%dT%H%M%S 2>/dev/null || date -u +%Y%m%dT%H%M%S)-$$
    mkdir -p "$kept"
    find "$artifacts" -mindepth 1 -maxdepth 1 ! -name attempts -exec mv -t "$kept" {} +
  fi
fi
sandbox=$(mktemp -d /tmp/hml-xvfb.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT

export HML_SCENARIO=$scenario HML_ARTIFACTS=$artifacts HML_LAUNCHER=$launcher HML_X_CLOSE=$x_close
export HML_LIB=$here/helpers/lib.sh HML_SANDBOX=$sandbox HML_XVFB_DIR=$here HML_XVFB_LOG=$artifacts/xvfb.txt
# The media framework scans its plugins into a registry under the cache folder;
# a fresh cache per run would rescan every plugin at each start, which a
# player's machine does once. Runs of one build share one registry.
export GST_REGISTRY_1_0=${GST_REGISTRY_1_0:-$(dirname "$artifacts")/gst-registry.bin}
# Some plugins depend on $HOME, so each run's new home would have the page's
# web process rescan and rewrite (with an fsync) the registry on its main
# thread as the main window shows. Once the first run has written it, and no
# plugin has been installed since, later runs take it as it is.
plugins=/usr/lib/x86_64-linux-gnu/gstreamer-1.0
if [[ -s $GST_REGISTRY_1_0 && -d $plugins && $GST_REGISTRY_1_0 -nt $plugins ]]; then
  export GST_REGISTRY_UPDATE=no
fi
status=0
# A private network namespace too, unless the caller's network holds the
# service the program talks to (HML_XVFB_SHARE_NET=1: the demo scenarios and
# the benchmarks): the test build's hosts are placeholders that no outside
# resolver is asked about; the scenarios' own servers listen on its loopback.
namespaces=(--pid --fork --mount-proc)
[[ ${HML_XVFB_SHARE_NET:-0} == 1 ]] || namespaces+=(--net)
# The whole scenario's limit only ends a hang: on 2 cores beside 10 busy loops
# the storm scenario has run past 200 s.
export HML_XVFB_TIMEOUT=${HML_XVFB_TIMEOUT:-600}
timeout --kill-after=10 "$HML_XVFB_TIMEOUT" unshare "${namespaces[@]}" bash -c '
  ip link set lo up
  export HOME=$HML_SANDBOX/home XDG_CONFIG_HOME=$HML_SANDBOX/config XDG_DATA_HOME=$HML_SANDBOX/data \
         XDG_CACHE_HOME=$HML_SANDBOX/cache XDG_STATE_HOME=$HML_SANDBOX/state XDG_RUNTIME_DIR=$HML_SANDBOX/runtime
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  # GTK and WebKit keep their caches until exit by design; leaks are checked
  # in the unit tests, not in the whole windowed program.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  # The engine is built without RTTI; ubsan.supp says what that hides.
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$HML_XVFB_DIR/helpers/ubsan.supp"
  # The program draws the way it chooses on this display (Xvfb: GL would run on
  # the CPU, so it draws into shared memory); nothing here chooses for it.
  unset WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_FORCE_DMABUF_RENDERER WEBKIT_DMABUF_RENDERER_FORCE_SHM \
    WEBKIT_DISABLE_COMPOSITING_MODE WEBKIT_FORCE_COMPOSITING_MODE WEBKIT_SKIA_ENABLE_CPU_RENDERING
  "$HML_XVFB_DIR/helpers/with_xvfb.sh" -screen 0 1920x1080x24 +extension Composite -- \
    dbus-run-session -- bash -c "source \"\$HML_LIB\"; source \"\$HML_SCENARIO\"; finish"
' || status=$?
echo "$status" > "$artifacts/status.txt"
if [[ $status -ne 0 ]]; then
  echo "scenario $(basename "$scenario") failed (status $status); artifacts in $artifacts" >&2
  for f in "$artifacts"/failure.txt "$artifacts"/stdout.txt "$artifacts"/stderr.txt; do
    [[ -f $f ]] && { echo "--- $(basename "$f")"; tail -n 40 "$f"; } >&2
  done
  # Where each process was when the scenario failed, and how starved the machine is now.
  for f in "$artifacts"/states.txt "$artifacts"/backtraces.txt; do
    [[ -f $f ]] && { echo "--- $(basename "$f")"; head -n 600 "$f"; } >&2
  done
  for f in /proc/pressure/*; do
    [[ -r $f ]] && { echo "--- now $f"; cat "$f"; } >&2
  done
  # Last, so that a log cut in its middle still shows them: what the pages said
  # last, and where each process's main thread was.
  if [[ -f $artifacts/stderr.txt ]]; then
    echo "--- the pages' last lines"
    grep -F 'CONSOLE' "$artifacts/stderr.txt" | tail -n 15 | cut -c1-240
  fi >&2
  if [[ -f $artifacts/backtraces.txt ]]; then
    echo "--- the main threads"
    awk '/^===/ { print substr($0, 1, 160); main = 0; next }
         /^Thread / { main = ($2 == 1); frames = 0; next }
         main && frames++ < 14 { print substr($0, 1, 160) }' "$artifacts/backtraces.txt"
  fi >&2
fi
exit $status
