#!/usr/bin/env bash
# Runs both scenarios against the demo operator service — the main page
# (demo_page.sh) and a new player's first start (run_demo.sh) — on one service
# start and one test build, as scripts/test.sh does: the variant
# hmlauncher-testhooks-demo of the build tree BUILD_DIR, which also builds the service.
#
#   tests/xvfb/demo/run_demo_all.sh [BUILD_DIR]     (default build/ci)
#
# The service gets its own state folder and a free HTTPS port, so a demo a
# developer runs from scripts/demo.sh keeps running; it is stopped on exit.
# The launcher reads the server status on the fixed login and game ports, so
# everything runs in a private network namespace where those are free.
# No launcher release is built: neither scenario updates the launcher.
set -euo pipefail
cd "$(dirname "$0")/../../.."
if [[ -z ${HML_DEMO_NETNS:-} ]]; then
  namespace=(unshare --net)
  [[ $(id -u) -eq 0 ]] || namespace=(unshare --user --map-root-user --net)
  exec env HML_DEMO_NETNS=1 "${namespace[@]}" bash "$0" "$@"
fi
ip link set lo up
repo=$PWD
build=${1:-build/ci}
state=$build/demo-service
mkdir -p "$build"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 30000))
  if port_free "$candidate"; then
    port=$candidate
    break
  fi
done
[[ -n $port ]] || { echo "demo scenarios: no free port for the demo service" >&2; exit 1; }

export DEMO_STATE=$state DEMO_PORT=$port DEMO_RELEASE=0 DEMO_BUILD=$build
trap 'bash "$repo/scripts/demo.sh" stop' EXIT
if ! bash scripts/demo.sh start >"$build/demo-start.txt" 2>&1; then
  echo "demo scenarios: the demo service did not start" >&2
  cat "$build/demo-start.txt" >&2
  exit 1
fi
export HML_DEMO_STATE=$state HML_DEMO_BUILD=$build

status=0
echo "demo scenario demo_page (service on port $port)"
if bash tests/xvfb/demo/demo_page.sh "$build/xvfb-artifacts/demo/demo_page"; then
  echo "demo scenario demo_page passed"
else
  echo "demo scenario demo_page FAILED; artifacts in $build/xvfb-artifacts/demo/demo_page" >&2
  status=1
fi
if ! bash tests/xvfb/demo/run_demo.sh; then status=1; fi
((status == 0)) || echo "demo scenarios FAILED; service log in $state/service.log" >&2
exit $status
