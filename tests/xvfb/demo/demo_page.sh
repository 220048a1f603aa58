#!/usr/bin/env bash
# The real main page in the real program against the demo operator service:
# news cards from the service, the refresh turning the dots online, Save
# writing the settings file the back end reads, the background video playing.
#
#   bash tests/xvfb/demo/demo_page.sh [ARTIFACT_DIR]
#
# Starts scripts/demo.sh (ports 8443 and 2106), builds the test build against
# it (the variant hmlauncher-testhooks-demo) in the build tree HML_DEMO_BUILD
# (default build/ci) and leaves a screenshot in ARTIFACT_DIR.
# With HML_DEMO_STATE naming the state folder of a service already started by
# scripts/demo.sh, that service is used and left running.
# The program runs in a private PID namespace: its anti-cheat monitor ends
# processes by name.
set -euo pipefail
cd "$(dirname "$0")/../../.."
repo=$PWD
out=$(realpath -m "${1:-build/xvfb-artifacts/demo_page}")
rm -rf "$out" && mkdir -p "$out/home"

build=${HML_DEMO_BUILD:-build/ci}
if [[ -z ${HML_DEMO_STATE:-} ]]; then
  DEMO_BUILD=$build bash scripts/demo.sh start >/dev/null
  trap 'bash "$repo/scripts/demo.sh" stop' EXIT
fi
cmake --build "$build" --target hmlauncher-testhooks-demo -j "${HML_JOBS:-3}" >/dev/null

cat >"$out/run.sh" <<RUN
#!/usr/bin/env bash
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config XDG_DATA_HOME=$out/home/.local/share XDG_CACHE_HOME=$out/home/.cache
export HML_TEST_PAGE_SCRIPT=$repo/tests/xvfb/probes/main_page_probe.js
$(realpath "$build")/hmlauncher-testhooks-demo >$out/stdout.txt 2>$out/stderr.txt &
pid=\$!
for _ in \$(seq 900); do grep -q "HMLTEST done" $out/stderr.txt $out/stdout.txt 2>/dev/null && break; sleep 0.2; done
import -window root $out/screen.png
# How the launcher ended: stopped by this script, or by itself before it.
if kill \$pid 2>/dev/null; then wait \$pid; echo "stopped \$?"; else wait \$pid; echo "exited \$?"; fi >$out/end.txt
RUN
chmod +x "$out/run.sh"
timeout --kill-after=10 300 unshare --pid --fork --mount-proc \
  "$repo/tests/xvfb/helpers/with_xvfb.sh" -screen 0 1280x800x24 -- bash "$out/run.sh" || true

results() { cat "$out/stdout.txt" "$out/stderr.txt" | sed -n 's/.*HMLTEST //p'; }
failed=0
check() {
  if results | grep -qE -- "$1"; then echo "ok: $2"; else echo "FAIL: $2"; failed=1; fi
}
check '^cards \["[^"]+","[^"]+","[^"]+"\]' 'three news cards from the service'
check '^card-images \[(\{"origin":"https://127\.0\.0\.1:[0-9]+","width":960\},?){3}\]' 'the cards show the pictures the service serves'
check '^dots-after \["status-dot online","status-dot online","status-dot anti-cheat-enabled"\]' 'refresh turns the dots online'
check '^saved \{"toast":true,"panelOpen":false\}' 'Save closes the panel with the toast'
check '"ready":true' 'the video gets the ready class'
settings=$out/home/.config/com.orvanth.app.84/launcher_settings.json
if grep -q '"game_path": "/tmp/hml-demo-game"' "$settings" && grep -q '"language": "en"' "$settings"; then
  echo "ok: the settings file holds the saved record"
else
  echo "FAIL: the settings file does not hold the saved record"
  failed=1
fi
case $(cat "$out/end.txt" 2>/dev/null) in
  "stopped 0" | "stopped 143" | "exited 0") echo "ok: the launcher ran until it was stopped" ;;
  *) echo "FAIL: the launcher ended on its own or badly: $(cat "$out/end.txt" 2>/dev/null || echo "no end noted")"; failed=1 ;;
esac
if report=$(grep -m 3 -E 'AddressSanitizer|runtime error:' "$out/stderr.txt"); then
  echo "FAIL: a sanitizer report in the launcher's stderr: $report"
  failed=1
fi
results | sed -n 's/^timing /timing: /p'
exit $failed
