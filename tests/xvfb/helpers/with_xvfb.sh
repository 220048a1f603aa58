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

# X's socket folder is shared by every server on the machine, and a server in
# another PID namespace takes a display whose lock names a pid it cannot see,
# replacing that display's socket: the sandboxed web processes, which reach the
# server only through that socket, then meet another server or none. Each server
# gets a folder of its own, in a mount namespace of its own (as root; a player's
# server cannot replace root's socket).
if [[ -z ${HML_XVFB_OWN_SOCKETS:-} && $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
  exec env HML_XVFB_OWN_SOCKETS=1 unshare --mount bash "$0" "${server_args[@]}" -- "$@"
fi
if [[ -n ${HML_XVFB_OWN_SOCKETS:-} ]]; then
  unset HML_XVFB_OWN_SOCKETS
  # Made where missing as X makes it: a player's server listens there too.
  mkdir -p -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777,size=1m tmpfs /tmp/.X11-unix
fi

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
# -r: no key repeats. xdotool presses and releases each key it types; on a
# loaded machine it can wait longer than the repeat delay between the two, and
# the server then typed the key again ("abbbc" for "abc").
Xvfb -displayfd 3 -nolisten tcp -noreset -r "${server_args[@]}" 3>"$number" >"$log" 2>&1 &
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
