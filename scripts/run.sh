#!/usr/bin/env bash
# Builds and runs the launcher.
#
# With HML_CONTENT_HOST set in the environment the launcher is built against
# that operator service (HML_SERVICE_HOST, HML_EXTRA_CA_FILE and
# HML_DEFAULT_SERVER_IP are taken too when set). Otherwise the bundled demo
# operator service is started on loopback and the launcher is built against it;
# the service stops when the launcher ends. The launcher runs from a program
# folder of its own (DIR-app), which its updater may replace with a release.
#
# The launcher runs inside a private PID namespace (with a user namespace when
# the user is not root): its anti-cheat monitor ends processes by name, and
# there it sees only the processes started inside, never the rest of the desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

settings=(HML_CONTENT_HOST HML_SERVICE_HOST HML_EXTRA_CA_FILE HML_DEFAULT_SERVER_IP HML_UPDATER_PUBKEY HML_FONT_HOST
  HML_ICON_HOST HML_FLAG_HOST HML_COMMUNITY_INVITE)
args=()
if [[ -n "${HML_CONTENT_HOST:-}" ]]; then
  dir=build/run
  for name in "${settings[@]}"; do
    [[ -n "${!name:-}" ]] && args+=("-D$name=${!name}")
  done
else
  dir=build/run-demo
  bash scripts/demo.sh start
  trap 'bash scripts/demo.sh stop' EXIT
  # The file holds one line without a final line feed.
  read -ra args <build/demo/cmake-args || true
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF "${args[@]}" >/dev/null
cmake --build "$dir" --target hmlauncher -j "$(nproc)"
mkdir -p "$dir-app"
cp "$dir/hmlauncher" "$dir-app/hmlauncher"
namespace=(unshare --pid --fork --mount-proc)
[[ $(id -u) -eq 0 ]] || namespace=(unshare --user --map-root-user --pid --fork --mount-proc)
# A shell is the namespace's first process so that orphans are reaped.
"${namespace[@]}" bash -c '"$@" & wait $!' run "$dir-app/hmlauncher"
