#!/usr/bin/env bash
# Runs a test program as a player would run the launcher. Started as root (as
# CI starts the tests), it runs as uid/gid 65534 through setpriv, where the
# permission bits bind; started by another user, as that user. Either way with
# a HOME and TMPDIR of its own, made here and removed afterwards; no account
# is made. HML_TEST_AS_PLAYER makes a permission case that cannot hold here
# fail instead of skipping.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/hml-player-XXXXXX")
trap 'chmod -R u+rwX "$work" 2>/dev/null || true; rm -rf "$work"' EXIT
as_player=()
if [[ $(id -u) -eq 0 ]]; then
  chown 65534:65534 "$work"
  as_player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_player[@]}" env HOME="$work" TMPDIR="$work" HML_TEST_AS_PLAYER=1 "$@"
