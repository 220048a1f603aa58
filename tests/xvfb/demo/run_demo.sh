#!/usr/bin/env bash
# Runs the scenarios of tests/xvfb/demo/scenarios/ (a player against the demo operator
# service) under Xvfb: starts the demo service, builds the launcher's test
# build against it in build/demo-launcher and runs each scenario there.
#
#   tests/xvfb/demo/run_demo.sh [SCENARIO...]     (default: every tests/xvfb/demo/scenarios/*.sh)
#
# DEMO_PORT / DEMO_LOGIN_PORT choose the service's ports (scripts/demo.sh).
# With HML_DEMO_STATE naming the state folder of a service already started by
# scripts/demo.sh, that service is used and left running; HML_DEMO_BUILD
# chooses the build folder.
set -euo pipefail
cd "$(dirname "$0")/../../.."

if [[ -n ${HML_DEMO_STATE:-} ]]; then
  state=$HML_DEMO_STATE
else
  state=build/demo
  bash scripts/demo.sh start
  trap 'bash scripts/demo.sh stop' EXIT
fi
read -ra args <"$state/cmake-args" || true
build=${HML_DEMO_BUILD:-build/demo-launcher}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${args[@]}" >/dev/null
cmake --build "$build" --target hmlauncher-testhooks x_close -j "${HML_JOBS:-3}"

scenarios=("$@")
((${#scenarios[@]})) || scenarios=(tests/xvfb/demo/scenarios/*.sh)
status=0
for scenario in "${scenarios[@]}"; do
  name=$(basename "$scenario" .sh)
  if tests/xvfb/run_in_xvfb.sh "$scenario" "$build/xvfb-artifacts/$name" "$build/hmlauncher-testhooks" \
    "$build/tests/xvfb/x_close"; then
    echo "demo scenario $name passed"
  else
    echo "demo scenario $name FAILED" >&2
    status=1
  fi
done
exit $status
