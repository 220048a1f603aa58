#!/usr/bin/env bash
# Two X servers started by with_xvfb.sh as two scenarios start them on one
# machine (each in PID and network namespaces of their own) keep their own
# sockets: a client of the first that reaches it only through its socket file,
# as a sandboxed web process does, still meets the first server once the
# second runs, and after the second has ended. And a server started as root on
# a machine without X's socket folder leaves the folder as X makes it, so a
# player's server started after it still listens there.
set -euo pipefail
with_xvfb=$(dirname "$(readlink -f "$0")")/with_xvfb.sh
marks=$(mktemp -d)
trap 'rm -rf "$marks"' EXIT
export marks with_xvfb

wait_for() {
  for _ in $(seq 600); do
    [[ -e $marks/$1 ]] && return 0
    sleep 0.1
  done
  echo "FAIL: $1 never came" >&2
  exit 1
}
export -f wait_for

# A server run as a scenario's: its name, screen size, and what its client does.
serve() {
  unshare --pid --fork --mount-proc --net bash -c '
    ip link set lo up
    "$with_xvfb" -screen 0 "$2" -- bash -c "$3"
  ' _ "$1" "$2" "$3"
}

# The first server's client looks through the socket file alone (a network
# namespace of its own has no abstract sockets) while the second runs and after.
serve first 640x480x24 '
  size_seen() { unshare --net xdpyinfo 2>/dev/null | awk "/dimensions:/ {print \$2}"; }
  size_seen > "$marks/first-alone"; touch "$marks/first-up"
  wait_for second-up; size_seen > "$marks/first-beside"; touch "$marks/first-looked"
  wait_for second-gone; size_seen > "$marks/first-after"' &
first=$!
wait_for first-up
serve second 800x600x24 'touch "$marks/second-up"; wait_for first-looked'
touch "$marks/second-gone"
wait "$first"

status=0
for when in alone beside after; do
  seen=$(cat "$marks/first-$when")
  if [[ $seen != 640x480 ]]; then
    echo "FAIL: the first server's client met ${seen:-no server} ($when the second)" >&2
    status=1
  fi
done

if [[ $(id -u) -eq 0 ]]; then
  # A /tmp of its own, without the folder (it hides a clone below /tmp, so the
  # helper goes in as text), where the player can read the helper.
  helper_text=$(cat "$with_xvfb") unshare --mount --net bash -c '
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    printf "%s\n" "$helper_text" > /tmp/with_xvfb.sh
    bash /tmp/with_xvfb.sh -- true
    mode=$(stat -c %a /tmp/.X11-unix)
    [[ $mode == 1777 ]] || echo "FAIL: a server left the socket folder with mode $mode, not 1777" >&2
    setpriv --reuid=65534 --regid=65534 --clear-groups bash /tmp/with_xvfb.sh -- true >/dev/null 2>&1 ||
      { echo "FAIL: a player'"'"'s server could not start after one of root'"'"'s" >&2; exit 1; }
    [[ $mode == 1777 ]]
  ' || status=1
fi
exit $status
