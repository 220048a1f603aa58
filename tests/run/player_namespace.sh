#!/usr/bin/env bash
# scripts/in_namespace.sh as a player starts it: inside, the program keeps the
# player's uid and gid, sees none of the player's processes outside, and its
# D-Bus clients (GLib's and libdbus) are accepted by a session bus of the
# player's.
# Started as root, the player is uid/gid 65534 (setpriv; no account is made);
# started by another user, that user.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The script itself, where the player can read it whatever folder holds the clone.
script=$work/in_namespace.sh
cp "$(dirname "$0")/../../scripts/in_namespace.sh" "$script"
as_player=()
if [[ $(id -u) -eq 0 ]]; then
  chown 65534:65534 "$work"
  as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# As the player: a bus of its own, then the namespace, whose first command
# reports what it is and whether the bus answers.
"${as_player[@]}" env -i PATH="$PATH" HOME="$work" bash -c '
  set -euo pipefail
  work=$1 script=$2
  # Forks once it listens, leaving its id.
  dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid=3 3>"$work/bus.pid"
  trap "kill \$(cat \"$work/bus.pid\")" EXIT
  echo "outside $(id -u):$(id -g)"
  DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus bash "$script" bash -c "
    echo \"inside \$(id -u):\$(id -g)\"
    for comm in /proc/[0-9]*/comm; do [[ \$(cat \$comm 2>/dev/null) != dbus-daemon ]] || echo \"sees the bus \$comm\"; done
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetId >/dev/null && echo \"bus answers GLib\"
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId \
      >/dev/null && echo \"bus answers libdbus\"
  "
' player "$work" "$script" >"$work/report" 2>&1 || true
cat "$work/report"
outside=$(sed -n 's/^outside //p' "$work/report")
[[ -n $outside ]] || { echo "FAIL: the player's shell did not run"; exit 1; }
grep -qx "inside $outside" "$work/report" || { echo "FAIL: the uid or gid inside is not the player's ($outside)"; exit 1; }
! grep -q "^sees the bus" "$work/report" || { echo "FAIL: a process outside the namespace is visible"; exit 1; }
# GLib's client is the web view's, libdbus the accessibility bridge's.
for client in GLib libdbus; do
  grep -qx "bus answers $client" "$work/report" ||
    { echo "FAIL: the player's session bus does not answer $client's client inside"; exit 1; }
done
echo "PASS"
