#!/usr/bin/env bash
# Runs the scenarios of tests/xvfb/demo/ (a player against the demo operator
# service) under Xvfb: starts the demo service, builds the launcher's test
# build against it in build/demo-launcher and runs each scenario there.
#
#   tests/xvfb/run_demo.sh [SCENARIO...]     (default: every tests/xvfb/demo/*.sh)
#
# DEMO_PORT / DEMO_LOGIN_PORT choose the service's ports (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/demo.sh start
trap 'bash scripts/demo.sh stop' EXIT
read -ra args <build/demo/cmake-args || true
build=build/demo-launcher
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "${args[@]}" >/dev/null
cmake --build "$build" --target hmlauncher-testhooks x_close -j "${HML_JOBS:-3}"

scenarios=("$@")
((${#scenarios[@]})) || scenarios=(tests/xvfb/demo/*.sh)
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
