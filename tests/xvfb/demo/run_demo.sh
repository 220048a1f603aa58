#!/usr/bin/env bash
# Runs the scenarios of tests/xvfb/demo/scenarios/ (a player against the demo operator
# service) under Xvfb: starts the demo service, builds the launcher's test
# build against it (the variant hmlauncher-testhooks-demo) in the build tree
# HML_DEMO_BUILD (default build/ci) and runs each scenario there.
#
#   tests/xvfb/demo/run_demo.sh [SCENARIO...]     (default: every tests/xvfb/demo/scenarios/*.sh)
#
# DEMO_PORT / DEMO_LOGIN_PORT choose the service's ports (scripts/demo.sh).
# With HML_DEMO_STATE naming the state folder of a service already started by
# scripts/demo.sh in that tree, that service is used and left running.
set -euo pipefail
cd "$(dirname "$0")/../../.."

build=${HML_DEMO_BUILD:-build/ci}
if [[ -z ${HML_DEMO_STATE:-} ]]; then
  DEMO_BUILD=$build bash scripts/demo.sh start
  trap 'bash scripts/demo.sh stop' EXIT
  HML_DEMO_STATE=${DEMO_STATE:-build/demo}
fi
# The scenarios reach the service's state folder (its "stall" switch) by this name.
export HML_DEMO_STATE=$(realpath "$HML_DEMO_STATE")
cmake --build "$build" --target hmlauncher-testhooks-demo x_close -j "${HML_JOBS:-3}"

scenarios=("$@")
((${#scenarios[@]})) || scenarios=(tests/xvfb/demo/scenarios/*.sh)
status=0
for scenario in "${scenarios[@]}"; do
  name=$(basename "$scenario" .sh)
  if HML_XVFB_SHARE_NET=1 tests/xvfb/run_in_xvfb.sh "$scenario" "$build/xvfb-artifacts/demo/$name" "$build/hmlauncher-testhooks-demo" \
    "$build/tests/xvfb/x_close"; then
    echo "demo scenario $name passed"
  else
    echo "demo scenario $name FAILED" >&2
    status=1
  fi
done
exit $status
