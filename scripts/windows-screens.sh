#!/usr/bin/env bash
# Takes docs/screens/windows-signin.png and docs/screens/windows-counter.png: the cross-built
# nimbra-fiscal.exe under wine with the Windows platform plugin, on a 1366x768 virtual screen
# (Xvfb), against a stand-in at the build's development address. The counter is reached with
# a stored session (protected with DPAPI, as the application stores it) and F2, after one
# product has come down from the cloud and been scanned.
#   scripts/windows-screens.sh [host build folder with nimbra-cloud-dev (default build-asan)]
# Needs scripts/cross-windows.sh to have run. Installs xvfb, xdotool and imagemagick if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
HOST_BUILD=${1:-build-asan}
WINDOWS_BUILD=${NIMBRA_WINDOWS_BUILD_DIR:-build-windows}
OUT=$SRC/docs/screens

missing=()
for p in xvfb xdotool imagemagick; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = installed ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

WORK=$(mktemp -d)
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" USER="João Silva"
WINE=/usr/lib/wine/wine64
DISPLAY_NUMBER=97
SERVER="" XVFB=""
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null || true
  [ -z "$XVFB" ] || kill "$XVFB" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb ":$DISPLAY_NUMBER" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
export DISPLAY=":$DISPLAY_NUMBER"
$WINE cmd /c exit >/dev/null 2>&1

URL=$(sed -n 's/.*kSupabaseUrl = "\(.*\)";/\1/p' "$WINDOWS_BUILD/generated/common/build_settings.h")
KEY=$(sed -n 's/.*kSupabasePublishableKey = "\(.*\)";/\1/p' "$WINDOWS_BUILD/generated/common/build_settings.h")
"$HOST_BUILD/cloud/devserver/nimbra-cloud-dev" serve --host 127.0.0.1 --port "${URL##*:}" --data "$WORK/cloud" \
  >"$WORK/cloud.log" 2>&1 &
SERVER=$!
for _ in $(seq 100); do
  grep -q "listening on" "$WORK/cloud.log" && break
  sleep 0.1
done
ask() {  # <method> <path> <body> [token]
  curl -sf -X "$1" "$URL$2" -H "apikey: $KEY" -H "Content-Type: application/json" \
    ${4:+-H "Authorization: Bearer $4"} -d "$3"
}
EMAIL="loja@example.com" PASSWORD="senha-segura-123"
ask POST /auth/v1/signup "{\"email\":\"$EMAIL\",\"password\":\"$PASSWORD\"}" >/dev/null
SESSION=$(ask POST "/auth/v1/token?grant_type=password" "{\"email\":\"$EMAIL\",\"password\":\"$PASSWORD\"}")
ACCESS=$(echo "$SESSION" | python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])')
REFRESH=$(echo "$SESSION" | python3 -c 'import json,sys; print(json.load(sys.stdin)["refresh_token"])')
ask POST /rest/v1/products '{"name":"Cartão de visita 4x4 (cento)","code":"7891000100103","price":89.90,"sale_unit":"unit"}' \
  "$ACCESS" >/dev/null

# The runtime beside the Qt libraries, as the set-up program installs it.
export WINEPATH
WINEPATH=$(printf 'Z:%s' "$(cd "$WINDOWS_BUILD/package/runtime" && pwd)" | tr / '\\')
APP="$WINDOWS_BUILD/app/nimbra-fiscal.exe"
shot() {  # <file>
  import -display "$DISPLAY" -window root "$1"
  echo "windows-screens: $1"
}
wait_for_window() {
  for _ in $(seq 120); do
    xdotool search --name "Nimbra Fiscal" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  echo "windows-screens: the application opened no window" >&2
  return 1
}

# The sign-in screen of a fresh install.
$WINE "$APP" >"$WORK/app.log" 2>&1 &
wait_for_window
sleep 6
WINDOW=$(xdotool search --name "Nimbra Fiscal" | head -1)
xdotool windowactivate --sync "$WINDOW" 2>/dev/null || true
shot "$OUT/windows-signin.png"
/usr/lib/wine/wineserver -k
sleep 1

# The counter: a stored session, the first synchronisation, F2, a product scanned.
DATA="$WINEPREFIX/drive_c/users/$USER/AppData/Local/NimbraFiscal"
PROTECTED=$($WINE "$WINDOWS_BUILD/tests/windows/nimbra-dpapi-check.exe" --protect "$REFRESH" | tr -d '\r')
python3 - "$DATA/config.json" "$EMAIL" "$PROTECTED" <<'PY'
import json, os, sys
path, email, token = sys.argv[1:]
cfg = json.load(open(path, encoding="utf-8")) if os.path.exists(path) else {}
cfg.update({"supabase_email": email, "supabase_refresh_token": token, "supabase_keep_connected": True,
            "cloud_auto_sync": True})
json.dump(cfg, open(path, "w", encoding="utf-8"), ensure_ascii=False, indent=2)
PY
$WINE "$APP" >"$WORK/app.log" 2>&1 &
wait_for_window
sleep 20
WINDOW=$(xdotool search --name "Nimbra Fiscal" | head -1)
xdotool windowactivate --sync "$WINDOW" 2>/dev/null || true
xdotool key --window "$WINDOW" F2
sleep 2
xdotool type --delay 60 "7891000100103"
xdotool key Return
sleep 3
shot "$OUT/windows-counter.png"
