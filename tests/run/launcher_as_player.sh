#!/usr/bin/env bash
# launcher_as_player.sh LAUNCHER: the shipped program, started through
# scripts/in_namespace.sh by a player under an Xvfb of its own, reaches the
# player's session bus and accessibility bus from its web process, and writes
# no D-Bus or cache error on the way there. Started as root, the player is
# uid/gid 65534 (setpriv; no account is made); otherwise the user who runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/hml-player-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
# Copies the player can read wherever the clone lies.
mkdir "$work/app" "$work/run"
cp "$1" "$work/app/hmlauncher"
cp "$here/../../scripts/in_namespace.sh" "$here/../xvfb/helpers/with_xvfb.sh" "$work/"
as_player=()
if [[ $(id -u) -eq 0 ]]; then
  chown -R 65534:65534 "$work"
  as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
chmod 700 "$work/run"

errors="d-bus|a11y bus|shader cache"
"${as_player[@]}" env -i PATH="$PATH" HOME="$work" XDG_RUNTIME_DIR="$work/run" bash -euc '
  work=$1 errors=$2
  cd "$work"
  dbus-daemon --session --fork --address="unix:path=$work/run/bus" --print-pid=3 3>"$work/bus.pid"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
  # The namespace in a process group of its own, which ends it at once.
  HML_XVFB_LOG=$work/xvfb.log bash with_xvfb.sh -screen 0 1280x800x24 -- \
    bash -c "setsid bash in_namespace.sh \"\$1\" & echo \$! >\"\$2\"; wait \$!" run "$work/app/hmlauncher" \
    "$work/namespace.pid" >"$work/out" 2>&1 &
  run=$!
  finish() {
    if [[ -s $work/namespace.pid ]]; then kill -KILL -- "-$(cat "$work/namespace.pid")" 2>/dev/null || true; fi
    wait "$run" 2>/dev/null || true
    kill "$(cat "$work/bus.pid")"
  }
  trap finish EXIT

  # The id of a process named WebKitWebProcess connected to the bus at $1.
  web_process_on() {
    local name pid
    for name in $(gdbus call --address "$1" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.ListNames | grep -o "'"'"':[0-9.]*'"'"'" | tr -d "'"'"'"); do
      pid=$(gdbus call --address "$1" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -o "[0-9]\+" | tail -1) || continue
      [[ $(cat "/proc/$pid/comm" 2>/dev/null) == WebKitWebProc* ]] && { echo "$pid"; return 0; }
    done
    return 1
  }
  a11y=
  until [[ -n $a11y ]] && web=$(web_process_on "$a11y") && web_process_on "$DBUS_SESSION_BUS_ADDRESS" >/dev/null; do
    kill -0 "$run" 2>/dev/null || { echo "the launcher ended before its web process reached both buses"; exit 1; }
    ! grep -qiE "$errors" "$work/out" || { echo "the launcher wrote a D-Bus or cache error"; exit 1; }
    [[ -n $a11y ]] || a11y=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^(.\(.*\).,)$/\1/p") || true
    sleep 0.1
  done
  echo "the web process $web reached the session bus and the accessibility bus"
' player "$work" "$errors" || { cat "$work/out"; exit 1; }

if grep -iE "$errors" "$work/out"; then
  echo "FAIL: the launcher wrote the lines above"
  exit 1
fi
echo PASS
