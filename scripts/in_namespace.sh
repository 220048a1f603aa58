#!/usr/bin/env bash
# Runs a command inside a private PID namespace with its own /proc: the
# launcher's anti-cheat monitor ends processes by name, and there it sees only
# the processes started inside, never the rest of the desktop.
# A user who is not root needs a user namespace for that. It maps the user's
# own uid and gid, so the program stays the player it is: the session bus and
# the accessibility bus accept it, and the caches in the home folder are found.
set -euo pipefail
namespace=(unshare --pid --fork --mount-proc)
[[ $(id -u) -eq 0 ]] || namespace=(unshare --user --map-current-user --pid --fork --mount-proc)
# A shell is the namespace's first process so that orphans are reaped.
exec "${namespace[@]}" bash -c '"$@" & wait $!' run "$@"
