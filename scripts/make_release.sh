#!/usr/bin/env bash
# Makes a launcher release: a zstd tar whose entries all lie under one top
# folder, hmlauncher/, so that unpacking it anywhere makes one folder of its
# own. The folder holds the program, a desktop entry, a PNG icon made from
# icons/drav-icon.ico and hmlauncher.files, the list of every entry the release
# installs (the updater replaces only a folder that holds such a list, and only
# what the list names).
#
#   scripts/make_release.sh PROGRAM OUT [KEY [COMMENT]]
#
# PROGRAM becomes hmlauncher/hmlauncher; OUT is the archive written. With KEY, a
# minisign secret key without a password, OUT.minisig is written beside it
# (COMMENT: its trusted comment). The CMake target "release" runs this for the
# launcher of the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -ge 2 ]] || { echo "usage: $0 PROGRAM OUT [KEY [COMMENT]]" >&2; exit 2; }
program=$1 out=$2 key=${3:-} comment=${4:-}
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
top=$staging/hmlauncher
mkdir -m 755 "$top"
install -m 755 "$program" "$top/hmlauncher"
gdk-pixbuf-thumbnailer -s 256 "$root/icons/drav-icon.ico" "$top/hmlauncher.png"
cat >"$top/hmlauncher.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=HMLauncher
Comment=Start and update the game
Exec=hmlauncher
Icon=hmlauncher
Terminal=false
Categories=Game;
ENTRY
chmod 644 "$top/hmlauncher.png" "$top/hmlauncher.desktop"
{ (cd "$top" && find . -mindepth 1 -printf '%P\n'); echo hmlauncher.files; } | LC_ALL=C sort >"$staging/list"
install -m 644 "$staging/list" "$top/hmlauncher.files"
mkdir -p "$(dirname "$out")"
tar --zstd --sort=name --owner=0 --group=0 --numeric-owner -C "$staging" -cf "$out.part" hmlauncher
if [[ -n $key ]]; then
  minisign -S -s "$key" -m "$out.part" -x "$out.minisig" ${comment:+-t "$comment"} >/dev/null
fi
mv "$out.part" "$out"
