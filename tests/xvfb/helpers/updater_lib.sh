# Helpers of the updater scenarios: the launcher copied into a program folder
# of its own, the demo operator service offering a release signed with the
# fixture key, and the shell traces of the updater.
# Needs HML_DEMO_SERVICE and HML_UPDATER_FIXTURES (set by CTest).

app_dir=$HML_SANDBOX/app
release_dir=$HML_SANDBOX/release
service_pid=""

# make_release VERSION [bad-signature|PROGRAM]: a release whose program writes
# a marker with its arguments when started, or whose program is PROGRAM.
make_release() {
  local version=$1 tree=$HML_SANDBOX/release-tree name
  name=$(basename "$HML_LAUNCHER")
  mkdir -p "$release_dir" "$tree"
  if [[ -n ${2:-} && ${2:-} != bad-signature ]]; then
    cp "$2" "$tree/$name"
  else
    printf '#!/bin/sh\necho "restarted $0 $#" > "%s/restarted.txt"\n' "$HML_SANDBOX" > "$tree/$name"
  fi
  chmod 755 "$tree/$name"
  tar --zstd -C "$tree" -cf "$release_dir/hmlauncher.tar.zst" .
  echo "$version" > "$release_dir/version"
  printf 'Faster start\nFewer bugs' > "$release_dir/notes"
  if [[ ${2:-} == bad-signature ]]; then
    echo "another file" > "$HML_SANDBOX/other.bin"
    minisign -S -s "$HML_UPDATER_FIXTURES/test.key" -m "$HML_SANDBOX/other.bin" >/dev/null
    cp "$HML_SANDBOX/other.bin.minisig" "$release_dir/hmlauncher.tar.zst.minisig"
  else
    minisign -S -s "$HML_UPDATER_FIXTURES/test.key" -m "$release_dir/hmlauncher.tar.zst" >/dev/null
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

# start_installed_launcher [ENV=VALUE...]: the launcher run from $app_dir against the service.
start_installed_launcher() {
  mkdir -p "$app_dir"
  cp "$HML_LAUNCHER" "$app_dir/"
  HML_LAUNCHER=$app_dir/$(basename "$HML_LAUNCHER")
  app_digest_before=$(app_digest)
  start_launcher HML_TEST_PAGE_SCRIPT="$HML_XVFB_DIR/probes/updater_probe.js" \
    HML_TEST_UPDATER_ENDPOINT="$service_origin/8.4/launcher-updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/update.json" \
    HML_TEST_UPDATER_PUBKEY="$(base64 -w0 "$HML_UPDATER_FIXTURES/test.pub")" \
    HML_TEST_CA_FILE="$HML_SANDBOX/service/pki/ca.pem" "$@"
}

# Names and contents of the program folder, and what lies beside it.
app_digest() {
  (cd "$app_dir" && find . -printf '%p %m\n' | sort && find . -type f -exec sha256sum {} + | sort)
  ls -A "$HML_SANDBOX" | grep '^\.app' || true
}

has_trace() { grep -qF -- "[shell-trace] $1" "$HML_ARTIFACTS/stderr.txt"; }
wait_for_trace() { wait_until "${2:-60}" has_trace "$1" || fail "never traced: $1"; }
status_traced() { wait_for_trace "updater status {\"status\":\"$1\",\"error\":${2:-null}}" "${3:-60}"; }
