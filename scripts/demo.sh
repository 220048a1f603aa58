#!/usr/bin/env bash
# Builds and starts the demo operator service on loopback.
#
#   scripts/demo.sh [start]   build, start in the background, wait until it answers
#   scripts/demo.sh run       build and run in the foreground
#   scripts/demo.sh stop      stop the service started by "start"
#
# Everything is built in one build tree, DEMO_BUILD (default build/run; made
# when missing): the service, and the launcher variants (HML_VARIANTS) that
# talk to it. After "start", build/demo/service.env holds the build settings of
# a launcher that talks to it (HML_CONTENT_HOST, HML_SERVICE_HOST,
# HML_EXTRA_CA_FILE, HML_DEFAULT_SERVER_IP, HML_UPDATER_PUBKEY, and the page's
# font, icon and flag hosts), build/demo/cmake-args the same as -D options, and
# the tree builds that launcher as the variant "demo":
#   cmake --build build/run --target hmlauncher-demo
# DEMO_PORT (default 8443) and DEMO_LOGIN_PORT (default 2106) choose the ports;
# DEMO_STATE (default build/demo) the folder of the state, settings and pid file.
#
# "start" also offers a launcher release: the variant "demo-release", the same
# settings with the version DEMO_RELEASE_VERSION (default 0.2.0), made into a
# release by scripts/make_release.sh and signed with a demo minisign key made
# on the first start (build/demo/release-key). The demo launchers carry that key's
# public half, so they offer the update. DEMO_RELEASE=0 skips the release.
set -euo pipefail
cd "$(dirname "$0")/.."

port=${DEMO_PORT:-8443}
login_port=${DEMO_LOGIN_PORT:-2106}
state=${DEMO_STATE:-build/demo}
tree=${DEMO_BUILD:-build/run}
service=$tree/tools/hml_demo_service
mkdir -p "$state"

build() {
  [[ -f $tree/CMakeCache.txt ]] || cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$tree" --target hml_demo_service -j "${HML_JOBS:-$(nproc)}" >/dev/null
}

# The tree's variants: the demo launcher and, unless skipped, its release.
configure_variants() {
  local env variants
  env=$(realpath "$state/service.env")
  variants="demo=$env"
  if [[ ${DEMO_RELEASE:-1} != 0 ]]; then
    { cat "$env"; echo "HML_VERSION_TEXT=${DEMO_RELEASE_VERSION:-0.2.0}"; } >"$state/release.env"
    variants+=";demo-release=$(realpath "$state/release.env")"
  fi
  cmake -S . -B "$tree" -DHML_VARIANTS="$variants" >/dev/null
}

write_settings() {
  local origin="https://127.0.0.1:$port"
  local ca
  ca=$(realpath "$state/pki/ca.pem")
  cat >"$state/service.env" <<ENV
HML_CONTENT_HOST=$origin
HML_SERVICE_HOST=$origin
HML_EXTRA_CA_FILE=$ca
HML_DEFAULT_SERVER_IP=127.0.0.1
HML_FONT_HOST=$origin
HML_ICON_HOST=$origin
HML_FLAG_HOST=$origin
HML_UPDATER_PUBKEY=$(base64 -w0 "$state/release-key/demo.pub")
ENV
  sed 's/^/-D/' "$state/service.env" | tr '\n' ' ' >"$state/cmake-args"
  echo "demo service: $origin (login port $login_port)"
  echo "CA certificate: $ca"
  echo "launcher build settings: $(realpath "$state/service.env")"
}

# The demo key pair; its public half is the updater key of the demo launchers.
make_key() {
  mkdir -p "$state/release-key"
  if [[ ! -f $state/release-key/demo.key ]]; then
    minisign -G -W -f -p "$state/release-key/demo.pub" -s "$state/release-key/demo.key" >/dev/null
  fi
}

# Builds the release launcher, makes its release and signs it; the service
# picks the folder up on the next manifest request.
make_release() {
  local version=${DEMO_RELEASE_VERSION:-0.2.0}
  cmake --build "$tree" --target hmlauncher-demo-release -j "${HML_JOBS:-$(nproc)}" >/dev/null
  mkdir -p "$state/release"
  bash scripts/make_release.sh "$tree/hmlauncher-demo-release" "$state/release/hmlauncher.tar.zst" \
    "$state/release-key/demo.key" "demo release $version"
  printf 'Demo release %s of the launcher.' "$version" >"$state/release/notes"
  echo "$version" >"$state/release/version"
  echo "demo release: $version in $(realpath "$state/release")"
}

stop() {
  if [[ -f $state/service.pid ]]; then
    local pid
    pid=$(cat "$state/service.pid")
    if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
    rm -f "$state/service.pid"
  fi
}

case ${1:-start} in
  start)
    build
    stop
    make_key
    "$service" --port "$port" --login-port "$login_port" --state "$state" --node-modules "$PWD/node_modules" \
      --release-dir "$state/release" \
      >"$state/service.log" 2>&1 &
    echo $! >"$state/service.pid"
    for _ in $(seq 100); do
      if [[ -f $state/pki/ca.pem ]] && curl -fsS --cacert "$state/pki/ca.pem" -o /dev/null \
        "https://127.0.0.1:$port/Game-Launcher/news/news.php" 2>/dev/null; then
        write_settings
        configure_variants
        [[ ${DEMO_RELEASE:-1} == 0 ]] || make_release
        exit 0
      fi
      if ! kill -0 "$(cat "$state/service.pid")" 2>/dev/null; then break; fi
      sleep 0.1
    done
    echo "the demo service did not start; see $state/service.log" >&2
    cat "$state/service.log" >&2
    exit 1
    ;;
  run)
    build
    make_key
    exec "$service" --port "$port" --login-port "$login_port" --state "$state" --node-modules "$PWD/node_modules" \
      --release-dir "$state/release"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 [start|run|stop]" >&2
    exit 2
    ;;
esac
