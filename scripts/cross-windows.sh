#!/usr/bin/env bash
# Cross-builds the Windows package with mingw-w64 against the dependency prefix of
# scripts/windows-deps.sh (built first when the machine has none for this recipe):
#   build-windows/app/nimbra-fiscal.exe            the application
#   build-windows/package/NimbraFiscalRuntimeSetup.exe  the runtime set-up program
#   build-windows/launcher/nimbra-launcher.exe     the product launcher carrying the application
# and the Windows test programs that the wine tests run. Fails on any compile or link error,
# when the application imports a libcurl or OpenSSL library, or when a program or plugin of
# the package needs a library that neither the runtime nor Windows provides.
#
# The service and the release keys come from the environment, as for scripts/release.sh:
#   NIMBRA_SUPABASE_URL, NIMBRA_SUPABASE_PUBLISHABLE_KEY  (default: the local stand-in)
#   NIMBRA_RELEASE_PUBLIC_KEYS  PEM files, ';'-separated (default: a throw-away test pair made
#                               outside the clone, its private key's path written to
#                               build-windows/test-release-key.txt for the wine tests)
# A build for shops sets all three; without them the build is for trying things out.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD_DIR=${NIMBRA_WINDOWS_BUILD_DIR:-build-windows}
mkdir -p "$BUILD_DIR"
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
TRIPLE=x86_64-w64-mingw32
export CCACHE_BASEDIR="$SRC" CCACHE_NOHASHDIR=1

DEPS=$(bash scripts/windows-deps.sh --print)
if [ ! -f "${DEPS%%;*}/.complete" ]; then
  echo "cross-windows: this machine has no Windows Qt for this recipe yet: building it now (about 20 minutes, once per machine)"
fi
DEPS=$(bash scripts/windows-deps.sh | tail -1)

# nlohmann/json is header-only: the host's copy serves the cross build through a small
# prefix of its own, so that no other host header reaches the Windows compiler.
HOST_HEADERS="$BUILD_DIR/host-headers"
mkdir -p "$HOST_HEADERS/include" "$HOST_HEADERS/share/cmake"
ln -sfn /usr/include/nlohmann "$HOST_HEADERS/include/nlohmann"
ln -sfn /usr/share/cmake/nlohmann_json "$HOST_HEADERS/share/cmake/nlohmann_json"

SETTINGS=()
if [ -n "${NIMBRA_SUPABASE_URL:-}" ] && [ -n "${NIMBRA_SUPABASE_PUBLISHABLE_KEY:-}" ] && [ -n "${NIMBRA_RELEASE_PUBLIC_KEYS:-}" ]; then
  # Shipped: the Release guard checks the address, the key and the release keys.
  SETTINGS+=(-DNIMBRA_ALLOW_DEV_SERVICE=OFF -DNIMBRA_SUPABASE_URL="$NIMBRA_SUPABASE_URL"
             -DNIMBRA_SUPABASE_PUBLISHABLE_KEY="$NIMBRA_SUPABASE_PUBLISHABLE_KEY")
  KEYS=$NIMBRA_RELEASE_PUBLIC_KEYS
else
  SETTINGS+=(-DNIMBRA_ALLOW_DEV_SERVICE=ON)
  KEYS=${NIMBRA_RELEASE_PUBLIC_KEYS:-}
  if [ -z "$KEYS" ]; then
    # A private key never lies inside the clone (scripts/release.sh refuses one there).
    KEY_DIR="${TMPDIR:-/tmp}/nimbra-windows-test-keys-$(echo "$BUILD_DIR" | sha256sum | cut -c1-12)"
    mkdir -p "$KEY_DIR"
    chmod 700 "$KEY_DIR"
    if [ ! -f "$KEY_DIR/release.pub.pem" ]; then
      openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$KEY_DIR/release.pem" 2>/dev/null
      openssl pkey -in "$KEY_DIR/release.pem" -pubout -out "$KEY_DIR/release.pub.pem"
    fi
    KEYS="$KEY_DIR/release.pub.pem"
    echo "$KEY_DIR/release.pem" >"$BUILD_DIR/test-release-key.txt"
  fi
fi

# Qt's CMake packages come from the prefix, its host tools (moc, rcc, uic) from Debian's Qt.
cmake -S "$SRC" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
  -DNIMBRA_WINDOWS_DEPS="$DEPS" \
  -DCMAKE_BUILD_TYPE=Release \
  -DNIMBRA_RELEASE_PUBLIC_KEYS="$KEYS" "${SETTINGS[@]}" \
  -DNIMBRA_LAUNCHER_ONLY=OFF -DNIMBRA_BUILD_TESTS=ON -DNIMBRA_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$SRC/scripts/wine-run.sh" \
  -Dnlohmann_json_DIR="$HOST_HEADERS/share/cmake/nlohmann_json" >"$BUILD_DIR/configure.log" || {
  cat "$BUILD_DIR/configure.log" >&2
  exit 1
}
cmake --build "$BUILD_DIR" -j"$(nproc)"

APP="$BUILD_DIR/app/nimbra-fiscal.exe"
# The application talks through WinHTTP and hashes with CNG: no libcurl or OpenSSL to ship.
if $TRIPLE-objdump -p "$APP" | grep -iE 'DLL Name: .*(curl|ssl|crypto)' >&2; then
  echo "cross-windows: nimbra-fiscal.exe imports a libcurl or OpenSSL library" >&2
  exit 1
fi

bash scripts/windows-package.sh "$BUILD_DIR" "$DEPS"

# A release is the stripped application (scripts/release.sh --file ... --platform windows-x64);
# the package a shop downloads is the launcher and the runtime set-up program.
mkdir -p "$BUILD_DIR/package/release"
$TRIPLE-strip --strip-all -o "$BUILD_DIR/package/release/nimbra-fiscal.exe" "$APP"
# Launchers in the field install at most 5,242,880 bytes: a larger release would never arrive.
PAYLOAD_SIZE=$(stat -c %s "$BUILD_DIR/package/release/nimbra-fiscal.exe")
if [ "$PAYLOAD_SIZE" -gt 5242880 ]; then
  echo "cross-windows: the stripped application has $PAYLOAD_SIZE bytes; the launcher installs at most 5242880" >&2
  exit 1
fi
VERSION=$(sed -n 's/^project(NimbraFiscal VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
ZIP="$BUILD_DIR/package/NimbraFiscal-$VERSION-windows-x64.zip"
rm -f "$ZIP"
(cd "$BUILD_DIR" && python3 -m zipfile -c "$ZIP" launcher/nimbra-launcher.exe package/NimbraFiscalRuntimeSetup.exe)

echo "Windows application: $APP ($(stat -c %s "$APP") bytes; the release payload $PAYLOAD_SIZE bytes)"
echo "Windows runtime set-up: $BUILD_DIR/package/NimbraFiscalRuntimeSetup.exe ($(stat -c %s "$BUILD_DIR/package/NimbraFiscalRuntimeSetup.exe") bytes)"
echo "Windows launcher: $BUILD_DIR/launcher/nimbra-launcher.exe ($(stat -c %s "$BUILD_DIR/launcher/nimbra-launcher.exe") bytes)"
echo "Windows release file: $BUILD_DIR/package/release/nimbra-fiscal.exe ($(stat -c %s "$BUILD_DIR/package/release/nimbra-fiscal.exe") bytes)"
echo "Windows package: $ZIP ($(stat -c %s "$ZIP") bytes)"
