#!/usr/bin/env bash
# Configures, builds and runs every test: the regular build with warnings as
# errors, then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (but the page tests, which run no native code of ours). Window scenarios run
# one at a time after the rest.
# After the regular pass, the window scenarios against the demo operator
# service (tests/xvfb/demo/run_demo_all.sh) run once, with the demo launcher built
# as a variant of the same tree, build/ci. The sanitizer pass (other compile
# flags, so its own tree) builds only the programs its tests run.
# HML_TEST_SANITIZE=0 skips the sanitizer pass; HML_TEST_DEMO=0 the demo
# scenarios; HML_TEST_JOBS limits the parallel jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."

# Formatting differences fail the run before anything is built.
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' \
  'bench/*.cpp' 'bench/*.h')
clang-format --dry-run --Werror "${sources[@]}"
# So do faults the linters find in the page's scripts, the bridge, the page
# tests and the style sheet (eslint.config.mjs, .stylelintrc.json).
node_modules/.bin/eslint 'web/**/*.js' web/build.mjs 'src/shell/*.js' 'tests/page/*.mjs'
node_modules/.bin/stylelint web/main/main.css

jobs=${HML_TEST_JOBS:-$(nproc)}
run_pass() {
  local dir=$1 skip=$2 target=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja -DHML_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" --target "$target" -j "$jobs"
  # The window scenarios time the program's start-up, so they run one at a
  # time after the rest rather than beside page tests that load every core.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 -LE "$skip"
  # A scenario runs once: one that fails has found something. A failed run
  # keeps the program's stacks and process states in its artifacts.
  ctest --test-dir "$dir" --output-on-failure -j 1 --timeout 600 -L xvfb
}

run_pass build/ci xvfb all -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ "${HML_TEST_DEMO:-1}" != 0 ]]; then
  HML_JOBS=$jobs bash tests/xvfb/demo/run_demo_all.sh build/ci
fi
if [[ "${HML_TEST_SANITIZE:-1}" != 0 ]]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_pass build/asan 'xvfb|page' hml_test_programs -DCMAKE_BUILD_TYPE=Debug -DHML_SANITIZE=ON
fi
