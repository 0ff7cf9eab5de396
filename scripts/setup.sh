#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Only what dpkg says is missing is installed; apt-get update runs once, and only then.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev libqt6printsupport6 libqt6svg6 qt6-qpa-plugins libgl-dev qt6-charts-dev libqt6opengl6-dev
  qt6-translations-l10n
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libqrcodegencpp-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  postgresql zbar-tools poppler-utils python3
  fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-symbola fonts-droid-fallback
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  dpkg-dev tcl nsis
  clang libclang-rt-14-dev
  cups cups-client printer-driver-cups-pdf
  openssl wine64
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

# The supabase-js test runs node and npm; a machine that has them from elsewhere keeps them.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
