#!/usr/bin/env bash
# Builds and runs the launcher.
#
# With HML_CONTENT_HOST set in the environment the launcher is built against
# that operator service (every other build setting of cmake/build_settings.cmake
# set in the environment is taken too). Otherwise the bundled demo operator
# service is started on loopback and the launcher is built against it; the
# service stops when the launcher ends. Both are variants of one build tree,
# build/run. The launcher runs from a program folder of its own, unpacked from
# a release of it (scripts/make_release.sh) as a player unpacks one:
# build/run-VARIANT-app/hmlauncher, which its updater may replace with a release.
#
# The launcher runs inside a private PID namespace (scripts/in_namespace.sh,
# with a user namespace that keeps the user's own uid when the user is not
# root): its anti-cheat monitor ends processes by name, and there it sees only
# the processes started inside, never the rest of the desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

# One build tree serves the demo service and every launcher variant.
dir=build/run
[[ -f $dir/CMakeCache.txt ]] ||
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
if [[ -n "${HML_CONTENT_HOST:-}" ]]; then
  variant=operator
  # The settings the environment sets, named as in the one list of build settings.
  mapfile -t settings < <(sed -n 's/^  "\(HML_[A-Z_]*\)|.*/\1/p' cmake/build_settings.cmake)
  for name in "${settings[@]}"; do
    if [[ -n "${!name:-}" ]]; then echo "$name=${!name}"; fi
  done >"$dir/operator.env"
  cmake -S . -B "$dir" -DHML_VARIANTS="operator=$(realpath "$dir/operator.env")" >/dev/null
else
  variant=demo
  DEMO_BUILD=$dir bash scripts/demo.sh start
  trap 'bash scripts/demo.sh stop' EXIT
fi

cmake --build "$dir" --target "hmlauncher-$variant" -j "$(nproc)"
apps=$dir-$variant-app
mkdir -p "$apps"
# Copied there by hand before releases had a folder of their own.
if [[ -f $apps/hmlauncher ]]; then rm -f "$apps/hmlauncher"; fi
bash scripts/make_release.sh "$dir/hmlauncher-$variant" "$dir/hmlauncher-$variant.tar.zst"
tar --zstd -xf "$dir/hmlauncher-$variant.tar.zst" -C "$apps"
bash scripts/in_namespace.sh "$apps/hmlauncher/hmlauncher"
