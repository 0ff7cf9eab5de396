#!/usr/bin/env bash
# Installs what is missing, builds the programs, starts the local cloud service when the
# build points at a loopback address where nothing listens yet, and starts Nimbra Fiscal
# through its launcher. The service started here stops when the application ends.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache reuse objects across build folders and fresh clones of the tree.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/setup.sh
BUILD_DIR=${NIMBRA_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" --target nimbra-fiscal nimbra-launcher nimbra-cloud-dev
echo "Built in $BUILD_DIR."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display (DISPLAY or WAYLAND_DISPLAY) to show the window on." >&2
  exit 1
fi

# The service address the programs were built with.
url=$(sed -n 's/^NIMBRA_SUPABASE_URL:STRING=//p' "$BUILD_DIR/CMakeCache.txt")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
}
trap stop_server EXIT INT TERM

listening() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

if [[ "$url" =~ ^http://(127\.0\.0\.1|localhost):([0-9]+)/?$ ]]; then
  host=127.0.0.1
  port=${BASH_REMATCH[2]}
  if listening "$host" "$port"; then
    echo "run: a service already listens on $url; using it."
  else
    mkdir -p "$BUILD_DIR/cloud-data"
    "$BUILD_DIR/cloud/devserver/nimbra-cloud-dev" serve --host "$host" --port "$port" \
      --data "$BUILD_DIR/cloud-data" >"$BUILD_DIR/cloud-dev.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 1 100); do
      listening "$host" "$port" && break
      kill -0 "$server_pid" 2>/dev/null || { cat "$BUILD_DIR/cloud-dev.log" >&2; exit 1; }
      sleep 0.1
    done
    listening "$host" "$port" || { echo "run: nimbra-cloud-dev did not start; see $BUILD_DIR/cloud-dev.log" >&2; exit 1; }
    echo "run: nimbra-cloud-dev on $url (data in $BUILD_DIR/cloud-data, log in $BUILD_DIR/cloud-dev.log)."
  fi
else
  echo "run: using the cloud service at $url."
fi

# The launcher checks for a newer release, writes the application it carries into its
# runtime folder, starts it and ends.
"$BUILD_DIR/launcher/nimbra-launcher"

# Processes of the application the launcher started (nimbra-fiscal-<version>).
app_running() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case "${exe##*/}" in nimbra-fiscal-[0-9]*) return 0 ;; esac
  done
  return 1
}

if [ -n "$server_pid" ]; then
  for _ in $(seq 1 50); do app_running && break; sleep 0.1; done
  echo "run: Nimbra Fiscal is open; the local service stops when it closes."
  while app_running; do sleep 1; done
fi
