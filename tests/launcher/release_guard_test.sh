#!/usr/bin/env bash
# A Release configuration refuses what must not ship (plain http, the development key, no
# release key, a key that is not P-256) unless NIMBRA_ALLOW_DEV_SERVICE is on, and a launcher
# build without an application refuses to make the product launcher. Configures throw-away
# launcher-only builds of this source tree in a temporary folder.
set -uo pipefail
SRC=${1:?usage: release_guard_test.sh <source dir>}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-guard-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$WORK/key.pem" 2>/dev/null
openssl pkey -in "$WORK/key.pem" -pubout -out "$WORK/key.pub.pem"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$WORK/p384.pem" 2>/dev/null
openssl pkey -in "$WORK/p384.pem" -pubout -out "$WORK/p384.pub.pem"

GOOD_URL=https://abcdefghijklmnop.supabase.co
GOOD_KEY=sb_publishable_realProjectKey00000000000000000
failures=0
n=0

# configure <expect: ok|fail> <text expected in the output, or ""> <cmake -D options...>
configure() {
  local expect=$1 text=$2; shift 2
  n=$((n + 1))
  local dir="$WORK/build-$n"
  local out rc
  out=$(cmake -S "$SRC" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBRA_LAUNCHER_ONLY=ON \
        -DNIMBRA_BUILD_TESTS=OFF -DNIMBRA_BUILD_BENCHMARKS=OFF "$@" 2>&1)
  rc=$?
  if { [ "$expect" = ok ] && [ $rc -ne 0 ]; } || { [ "$expect" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL case $n ($*): expected $expect, configure said:"; echo "$out" | tail -20; failures=$((failures + 1)); return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL case $n ($*): no \"$text\" in:"; echo "$out" | tail -20; failures=$((failures + 1)); return
  fi
  echo "ok   case $n: $expect${text:+ ($text)}"
}

configure fail "needs an https:// address" -DNIMBRA_SUPABASE_PUBLISHABLE_KEY=$GOOD_KEY -DNIMBRA_RELEASE_PUBLIC_KEYS="$WORK/key.pub.pem"
configure fail "local development key" -DNIMBRA_SUPABASE_URL=$GOOD_URL -DNIMBRA_RELEASE_PUBLIC_KEYS="$WORK/key.pub.pem"
configure fail "NIMBRA_RELEASE_PUBLIC_KEYS is empty" -DNIMBRA_SUPABASE_URL=$GOOD_URL -DNIMBRA_SUPABASE_PUBLISHABLE_KEY=$GOOD_KEY
configure fail "not an ECDSA P-256" -DNIMBRA_SUPABASE_URL=$GOOD_URL -DNIMBRA_SUPABASE_PUBLISHABLE_KEY=$GOOD_KEY -DNIMBRA_RELEASE_PUBLIC_KEYS="$WORK/p384.pub.pem"
configure fail "not found" -DNIMBRA_SUPABASE_URL=$GOOD_URL -DNIMBRA_SUPABASE_PUBLISHABLE_KEY=$GOOD_KEY -DNIMBRA_RELEASE_PUBLIC_KEYS="$WORK/absent.pub.pem"
configure ok "" -DNIMBRA_ALLOW_DEV_SERVICE=ON
configure ok "" -DNIMBRA_SUPABASE_URL=$GOOD_URL -DNIMBRA_SUPABASE_PUBLISHABLE_KEY=$GOOD_KEY -DNIMBRA_RELEASE_PUBLIC_KEYS="$WORK/key.pub.pem;$WORK/key.pub.pem"
good=$n

# That build has no application: the product launcher stops with a message.
out=$(cmake --build "$WORK/build-$good" --target nimbra-launcher 2>&1)
if [ $? -eq 0 ] || ! grep -qF "NIMBRA_LAUNCHER_APP_FILE" <<<"$out"; then
  echo "FAIL: the product launcher built without an application:"; echo "$out" | tail -10; failures=$((failures + 1))
else
  echo "ok   product launcher without an application refused"
fi
[ $failures -eq 0 ]
