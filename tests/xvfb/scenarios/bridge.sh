# test-hooks: the bridge probe runs in both pages through HML_TEST_PAGE_SCRIPT.
# Page calls: unknown commands answered to the calling page only, refusals and
# missing modules fail, queries succeed, forged calls are refused, events reach every page,
# a burst of events arrives whole and in order before the answer of the call that sent it.
# The hand-over is held (the splash stays open), so the splash hears its events however late.
start_launcher HML_TEST_HOLD_SPLASH=1 HML_TEST_PAGE_SCRIPT="$HML_XVFB_DIR/probes/bridge_probe.js"
for p in /src/splash.html /index.html; do
  wait_for_page_result "$p listening true" "$START_LIMIT"
done
page_results > "$HML_ARTIFACTS/page_results.txt"

expect() { grep -qF -- "$1" "$HML_ARTIFACTS/page_results.txt" || fail "missing page result: $1"; }
for p in /src/splash.html /index.html; do
  expect "$p interface {\"present\":true,\"handlerVisible\":false}"
  name="no_such_command_$(echo "$p" | sed 's/[^A-Za-z0-9_]/_/g')"
  expect "$p unknown-command {\"ok\":false,\"error\":\"command $name not found\"}"
  expect "$p refused-setTitle {\"ok\":false,\"error\":\"\`Window.setTitle\` is not allowed\"}"
  expect "$p refused-close {\"ok\":false,\"error\":\"\`Window.close\` is not allowed\"}"
  expect "$p query-isDecorated {\"ok\":true,\"value\":"
  expect "$p missing-module {\"ok\":false,\"error\":\"module \`Path\` is not part of the script interface\"}"
  expect "$p app-name {\"ok\":true,\"value\":\"HMLauncher 8.4\"}"
  expect "$p fs-outside {\"ok\":false,\"error\":\"path /etc/hostname is outside the allowed scope\"}"
  expect "$p fs-dotdot {\"ok\":false"
  expect "$p shell-open-refused {\"ok\":false"
  expect "$p notification-refused {\"ok\":false,\"error\":\"\`Notification.sendNotification\` is not allowed\"}"
  expect "$p dialog-confirm-refused {\"ok\":false,\"error\":\"\`Dialog.confirm\` is not allowed\"}"
  expect "$p http-outside {\"ok\":false"
  expect "$p forged-key {\"id\":987654321,\"ok\":false,\"value\":\"the call carries no valid call key\"}"
done
expect '/index.html fs-createDir {"ok":true,"value":null}'
expect '/index.html fs-write {"ok":true,"value":null}'
expect '/index.html fs-exists {"ok":true,"value":true}'
expect '/index.html fs-read {"ok":true,"value":"hello"}'
expect '/index.html fs-readDir {"ok":true,"value":["note.txt"]}'
expect '/index.html fs-remove {"ok":true,"value":null}'
expect '/index.html fs-gone {"ok":true,"value":false}'
gone=$(realpath -m "$XDG_CONFIG_HOME/com.orvanth.app.84/probe/note.txt")
expect "/index.html fs-read-gone {\"ok\":false,\"error\":\"cannot open $gone: No such file or directory (os error 2)\"}"
[[ -d $XDG_CONFIG_HOME/com.orvanth.app.84/probe ]] || fail "Fs wrote outside the application's folder"
expect '/src/splash.html query-innerSize {"ok":true,"value":{"width":600,"height":800}}'
expect '/index.html query-innerSize {"ok":true,"value":{"width":1280,"height":800}}'
expect '/src/splash.html query-isDecorated {"ok":true,"value":false}'
expect '/index.html query-isDecorated {"ok":true,"value":true}'
expect '/index.html query-title {"ok":true,"value":"HMLauncher 8.4"}'
wait_for_page_result '/index.html burst {"answer":{"ok":true,"value":3000},"atAnswer":3000,"bad":null,"total":3000,"onces":[1]}' 60
# Each answer reached only its own page: one answer per page and check.
for p in /src/splash.html /index.html; do
  (( $(grep -c "^$p unknown-command " "$HML_ARTIFACTS/page_results.txt") == 1 )) || fail "$p got a foreign answer"
done
grep -q "/src/splash.html unknown-command .*index" "$HML_ARTIFACTS/page_results.txt" && fail "splash got the main page's answer"
# Each page's event reaches every page, itself included.
for to in /src/splash.html /index.html; do
  for from in /src/splash.html /index.html; do
    wait_for_page_result "$to heard {\"from\":\"$from\"}" 30
  done
done
for p in /src/splash.html /index.html; do
  wait_for_page_result "$p window-open true" 30
done
wait_for_page_result '/index.html still-here "hml://localhost/index.html"' 30
# The refused close did nothing: both windows still exist until the hand-over.
has_log "Closing splash screen from the frontend" && fail "a refused call reached close_splash"
true
