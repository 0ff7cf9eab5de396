#!/usr/bin/env bash
# Runs the cross-built Windows test programs under wine (CTest of the Windows build, whose
# emulator is scripts/wine-run.sh), with a stand-in service started here for the sign-in
# tests, which reach it through WinHTTP.
#   scripts/windows-tests.sh <host build folder holding nimbra-cloud-dev> [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
HOST_BUILD=$1
shift
WINDOWS_BUILD=${NIMBRA_WINDOWS_BUILD_DIR:-build-windows}
WORK=$(mktemp -d)
export NIMBRA_WINE_PREFIX="$WORK/prefix"
SERVER=""
cleanup() {
  [ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null || true
  WINEPREFIX="$NIMBRA_WINE_PREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$HOST_BUILD/cloud/devserver/nimbra-cloud-dev" serve --host 127.0.0.1 --port 0 --data "$WORK/cloud" >"$WORK/cloud.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do
  URL=$(sed -n 's/.*listening on \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$WORK/cloud.log" | head -1)
  [ -n "$URL" ] && break
  sleep 0.1
done
[ -n "${URL:-}" ] || { cat "$WORK/cloud.log" >&2; echo "windows-tests: the stand-in did not start" >&2; exit 1; }
export NIMBRA_TEST_CLOUD_URL=$URL

# One boot of the prefix before the programs run two at a time.
bash scripts/wine-run.sh cmd /c exit >/dev/null 2>&1
ctest --test-dir "$WINDOWS_BUILD" --output-on-failure --no-tests=error -j2 "$@"
