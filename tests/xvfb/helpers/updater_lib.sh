# Helpers of the updater scenarios: the launcher unpacked, as a player does,
# from a release the release script made of it, the demo operator service
# offering a release the same script made and signed with the fixture key, and
# the shell traces of the updater.
# Needs HML_DEMO_SERVICE and HML_UPDATER_FIXTURES (set by CTest).

release_script=$HML_XVFB_DIR/../../scripts/make_release.sh
app_dir=$HML_SANDBOX/hmlauncher
release_dir=$HML_SANDBOX/release
service_pid=""

# make_release VERSION [bad-signature|PROGRAM]: a release whose program writes
# a marker with its arguments when started, or whose program is PROGRAM.
make_release() {
  local version=$1 program=$HML_SANDBOX/release-program
  mkdir -p "$release_dir"
  if [[ -n ${2:-} && ${2:-} != bad-signature ]]; then
    cp "$2" "$program"
  else
    printf '#!/bin/sh\necho "restarted $0 $#" > "%s/restarted.txt"\n' "$HML_SANDBOX" > "$program"
  fi
  echo "$version" > "$release_dir/version"
  printf 'Faster start\nFewer bugs' > "$release_dir/notes"
  if [[ ${2:-} == bad-signature ]]; then
    bash "$release_script" "$program" "$release_dir/hmlauncher.tar.zst"
    echo "another file" > "$HML_SANDBOX/other.bin"
    minisign -S -s "$HML_UPDATER_FIXTURES/test.key" -m "$HML_SANDBOX/other.bin" >/dev/null
    cp "$HML_SANDBOX/other.bin.minisig" "$release_dir/hmlauncher.tar.zst.minisig"
  else
    bash "$release_script" "$program" "$release_dir/hmlauncher.tar.zst" "$HML_UPDATER_FIXTURES/test.key"
  fi
}

# start_service: the demo operator on a free port, offering $release_dir when it exists.
start_service() {
  local args=(--port 0 --login-port 0 --state "$HML_SANDBOX/service")
  [[ -d $release_dir ]] && args+=(--release-dir "$release_dir")
  "$HML_DEMO_SERVICE" "${args[@]}" > "$HML_ARTIFACTS/service.txt" 2>&1 &
  service_pid=$!
  wait_until 60 grep -q '^origin: ' "$HML_ARTIFACTS/service.txt" || fail "the demo service did not start"
  service_origin=$(sed -n 's/^origin: //p' "$HML_ARTIFACTS/service.txt")
}

stop_service() { [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null; true; }

# install_launcher: the launcher's own release unpacked into $HML_SANDBOX, which makes $app_dir.
install_launcher() {
  bash "$release_script" "$HML_LAUNCHER" "$HML_SANDBOX/installed.tar.zst"
  tar --zstd -xf "$HML_SANDBOX/installed.tar.zst" -C "$HML_SANDBOX"
  HML_LAUNCHER=$app_dir/hmlauncher
}

# start_installed_launcher [ENV=VALUE...]: the launcher run from $app_dir against
# the service; installed first unless install_launcher ran.
start_installed_launcher() {
  [[ -d $app_dir ]] || install_launcher
  app_digest_before=$(app_digest)
  start_launcher HML_TEST_PAGE_SCRIPT="$HML_XVFB_DIR/probes/updater_probe.js" \
    HML_TEST_UPDATER_ENDPOINT="$service_origin/8.4/launcher-updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/update.json" \
    HML_TEST_UPDATER_PUBKEY="$(base64 -w0 "$HML_UPDATER_FIXTURES/test.pub")" \
    HML_TEST_CA_FILE="$HML_SANDBOX/service/pki/ca.pem" "$@"
}

# Names and contents of the program folder, and what lies beside it.
app_digest() {
  (cd "$app_dir" && find . -printf '%p %m\n' | sort && find . -type f -exec sha256sum {} + | sort)
  work_files
}

# The updater's downloads and work folders beside the program folder.
work_files() { ls -A "$HML_SANDBOX" | grep '^\.hmlauncher\.' || true; }

has_trace() { grep -qF -- "[shell-trace] $1" "$HML_ARTIFACTS/stderr.txt"; }
wait_for_trace() { wait_until "${2:-60}" has_trace "$1" || fail "never traced: $1"; }
status_traced() { wait_for_trace "updater status {\"status\":\"$1\",\"error\":${2:-null}}" "${3:-60}"; }
