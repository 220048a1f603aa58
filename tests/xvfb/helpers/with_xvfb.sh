#!/usr/bin/env bash
# Runs COMMAND with DISPLAY set to an Xvfb of its own, then stops that server.
#
#   with_xvfb.sh [XVFB_ARG...] -- COMMAND [ARG...]
#
# The server picks a free display number itself (-displayfd) and names it once
# it accepts clients: xvfb-run's guess from the lock files races with any other
# server starting on the machine, and the loser's clients end up on a display
# that is not theirs. Works as process 1 of a PID namespace's child too.
# HML_XVFB_LOG names a file to keep the server's output in.
set -euo pipefail

server_args=()
while (($#)) && [[ $1 != -- ]]; do
  server_args+=("$1")
  shift
done
[[ ${1:-} == -- ]] || { echo "usage: with_xvfb.sh [XVFB_ARG...] -- COMMAND [ARG...]" >&2; exit 2; }
shift

log=${HML_XVFB_LOG:-$(mktemp /tmp/hml-xvfb-log.XXXXXX)}
number=$(mktemp /tmp/hml-xvfb-number.XXXXXX)
xvfb_pid=""
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  [[ -n ${HML_XVFB_LOG:-} ]] || rm -f "$log"
  rm -f "$number"
}
trap cleanup EXIT

# -noreset: by default the server resets when its last client leaves, and a
# client that connects during the reset is turned away; the first client
# (a readiness check, say) would leave the next one a closed door.
Xvfb -displayfd 3 -nolisten tcp -noreset "${server_args[@]}" 3>"$number" >"$log" 2>&1 &
xvfb_pid=$!
# The number arrives, in one write, once the server accepts clients.
until [[ -s $number ]]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.05
done
display=$(tr -d '\n' <"$number")
status=0
DISPLAY=:$display "$@" || status=$?
exit $status
