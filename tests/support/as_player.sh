#!/usr/bin/env bash
# as_player.sh PROGRAM [ARG...]: runs a test program as a player would run the
# launcher. Started as root (as CI starts the tests), it runs as uid/gid 65534
# through setpriv, where the permission bits bind; started by another user, as
# that user. Either way with a HOME and TMPDIR of its own, made here and
# removed afterwards; no account is made. HML_TEST_AS_PLAYER makes a
# permission case that cannot hold here fail instead of skipping.
set -euo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
# The source and the build tree: their deepest common folder.
binary_dir=$(cd "$(dirname "$1")" && pwd)
while [[ $binary_dir != "$project" && $binary_dir != "$project"/* ]]; do project=$(dirname "$project"); done

if [[ $(id -u) -ne 0 ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/hml-player-XXXXXX")
  trap 'chmod -R u+rwX "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
  env HOME="$work" TMPDIR="$work" HML_TEST_AS_PLAYER=1 "$@"
  exit
fi

work=$(mktemp -d /tmp/hml-player-XXXXXX)
trap 'rm -rf "$work"' EXIT
chown 65534:65534 "$work"
as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" TMPDIR="$work" HML_TEST_AS_PLAYER=1)

# The topmost folder above the project that the player cannot pass (a clone
# in /root, say).
blocked=
folder=$project
while :; do
  "${as_player[@]}" test -x "$folder" || blocked=$folder
  [[ $folder != / ]] || break
  folder=$(dirname "$folder")
done
if [[ -z $blocked ]]; then
  "${as_player[@]}" test -x "$1" || { echo "as_player.sh: uid 65534 cannot run $1: the build tree must be readable by it" >&2; exit 1; }
  "${as_player[@]}" "$@"
  exit
fi
# For this run only, in a mount namespace of its own, that folder is replaced
# by an empty one that holds just the project's entries. The project's own
# folder may be the one the player cannot pass (a clone in a folder that
# mktemp -d made), so its entries are bound one by one into a folder that
# the player can pass.
unshare --mount --propagation private bash -euc '
  blocked=$1 project=$2 work=$3
  shift 3
  mkdir "$work/project"
  mount --bind "$project" "$work/project"
  mount -t tmpfs -o mode=0755,size=1m hml-player "$blocked"
  mkdir -p -m 0755 "$project"
  shopt -s dotglob nullglob
  for entry in "$work/project"/*; do
    at=$project/${entry##*/}
    if [[ -d $entry && ! -L $entry ]]; then mkdir -p "$at"; else touch "$at"; fi
    mount --bind "$entry" "$at"
  done
  exec "$@"
' as-player "$blocked" "$project" "$work" "${as_player[@]}" "$@"
