#!/usr/bin/env bash
# Runs the official Supabase client (@supabase/supabase-js, the version pinned in
# supabase_js/package-lock.json, installed with `npm ci` from the npm registry) with node
# against a throw-away nimbra-cloud-dev: two users, upserts, filtered and ranged reads, the
# functions. The installed packages stay in <work dir> between runs while the lock file is
# the same.
set -euo pipefail

CLOUD_DEV=${1:?usage: supabase_js_test.sh <nimbra-cloud-dev> <work dir>}
WORK_DIR=${2:?usage: supabase_js_test.sh <nimbra-cloud-dev> <work dir>}
HERE=$(cd "$(dirname "$0")" && pwd)
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup.sh installs nodejs and npm)" >&2; exit 1; }
done

mkdir -p "$WORK_DIR"
if ! cmp -s "$HERE/supabase_js/package-lock.json" "$WORK_DIR/package-lock.json" || [ ! -d "$WORK_DIR/node_modules" ]; then
  cp "$HERE/supabase_js/package.json" "$HERE/supabase_js/package-lock.json" "$WORK_DIR/"
  (cd "$WORK_DIR" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$HERE/supabase_js/check.mjs" "$WORK_DIR/"

DATA=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-js-XXXXXX")
SERVER=""
cleanup() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; fi
  rm -rf "$DATA"
}
trap cleanup EXIT

KEY=sb_publishable_js_check_0123456789abcdefghijklm
PASSWORD=senha-de-teste-js
for who in ana bruno; do
  echo "$PASSWORD" | "$CLOUD_DEV" create-user --email "$who@example.com" --data "$DATA/cloud" >/dev/null
done
"$CLOUD_DEV" serve --port 0 --data "$DATA/cloud" --publishable-key "$KEY" >"$DATA/out" 2>"$DATA/err" &
SERVER=$!
URL=""
for _ in $(seq 1 100); do
  URL=$(sed -n 's/^nimbra-cloud-dev listening on //p' "$DATA/out")
  [ -n "$URL" ] && break
  sleep 0.1
done
[ -n "$URL" ] || { echo "nimbra-cloud-dev did not start:" >&2; cat "$DATA/err" >&2; exit 1; }
(cd "$WORK_DIR" && node check.mjs "$URL" "$KEY" ana@example.com bruno@example.com "$PASSWORD")
