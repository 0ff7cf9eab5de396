#!/usr/bin/env bash
# Builds the application and its launcher with the Release settings, strips the application,
# signs the release with the private release key and publishes it: into the data folder of a
# local nimbra-cloud-dev (--data DIR), or as SQL for a hosted project (--sql, on standard
# output, for psql or the SQL editor). See "Releases" in README.md.
#
#   scripts/release.sh --version 2.7.2 --sign-key ~/keys/nimbra-release-2026.pem \
#       --public-key keys/nimbra-release-2026.pub.pem \
#       --url https://<ref>.supabase.co --publishable-key sb_publishable_... --sql > release.sql
#
# Options: --version V (required); --sign-key FILE (private key, outside the repository);
# --public-key FILE (repeatable: every key the launcher accepts; the signing key must be one);
# --url, --publishable-key (the service the build talks to); --sql | --data DIR;
# --chunks N (default 4); --min-launcher V; --mandatory; --notes TEXT; --build-dir DIR
# (default build-release); --file F --platform P (publish a file built elsewhere, such as the
# Windows application, instead of building); --cloud-dev PROGRAM (with --file: an already built
# nimbra-cloud-dev signs and publishes, and nothing is configured or built);
# --allow-dev-service (a build for trying the recipe against the local stand-in: plain http and
# the development key are then accepted).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

die() { echo "release: $*" >&2; exit 2; }

VERSION="" SIGN_KEY="" URL="" PUBLISHABLE="" MODE="" DATA="" CHUNKS=4 MIN_LAUNCHER="" MANDATORY=0 NOTES=""
BUILD_DIR=build-release FILE="" PLATFORM="" ALLOW_DEV=OFF CLOUD_DEV=""
PUBLIC_KEYS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) VERSION=${2:?}; shift 2 ;;
    --sign-key) SIGN_KEY=${2:?}; shift 2 ;;
    --public-key) PUBLIC_KEYS+=("$(realpath "${2:?}")"); shift 2 ;;
    --url) URL=${2:?}; shift 2 ;;
    --publishable-key) PUBLISHABLE=${2:?}; shift 2 ;;
    --sql) MODE=sql; shift ;;
    --data) MODE=data; DATA=${2:?}; shift 2 ;;
    --chunks) CHUNKS=${2:?}; shift 2 ;;
    --min-launcher) MIN_LAUNCHER=${2:?}; shift 2 ;;
    --mandatory) MANDATORY=1; shift ;;
    --notes) NOTES=${2:?}; shift 2 ;;
    --build-dir) BUILD_DIR=${2:?}; shift 2 ;;
    --file) FILE=$(realpath "${2:?}"); shift 2 ;;
    --platform) PLATFORM=${2:?}; shift 2 ;;
    --allow-dev-service) ALLOW_DEV=ON; shift ;;
    --cloud-dev) CLOUD_DEV=$(realpath "${2:?}"); shift 2 ;;
    *) die "unknown option $1 (see the head of scripts/release.sh)" ;;
  esac
done
[ -n "$VERSION" ] || die "--version is required"
[ -n "$MODE" ] || die "give --sql (for a hosted project) or --data DIR (a local nimbra-cloud-dev)"
[ -f "$SIGN_KEY" ] || die "--sign-key must name the private release key file"
[ ${#PUBLIC_KEYS[@]} -gt 0 ] || die "--public-key is required (the key the launcher will hold)"
SIGN_KEY=$(realpath "$SIGN_KEY")
case "$SIGN_KEY" in
  "$ROOT"/*) die "the private key $SIGN_KEY lies inside the repository; keep it outside (see README.md)" ;;
esac
if [ -n "$FILE" ] && [ -z "$PLATFORM" ]; then die "--file needs --platform (windows-x64, linux-x64)"; fi
if [ -n "$CLOUD_DEV" ] && [ -z "$FILE" ]; then die "--cloud-dev goes with --file"; fi

# The signing key must belong to one of the public keys the launcher will hold.
SIGNING_PUBLIC=$(openssl pkey -in "$SIGN_KEY" -pubout 2>/dev/null) || die "$SIGN_KEY is not a readable private key"
matched=0
for pub in "${PUBLIC_KEYS[@]}"; do
  [ "$(openssl pkey -pubin -in "$pub" 2>/dev/null)" = "$SIGNING_PUBLIC" ] && matched=1
done
[ $matched -eq 1 ] || die "the signing key is not one of the --public-key keys: launchers would refuse this release"

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
# Configures and builds with the Release settings; the configure step refuses plain http, the
# development key or a missing release key.
build_with_release_settings() {
  KEYS=$(IFS=';'; echo "${PUBLIC_KEYS[*]}")
  CONFIG=(-DCMAKE_BUILD_TYPE=Release -DNIMBRA_RELEASE_PUBLIC_KEYS="$KEYS" -DNIMBRA_ALLOW_DEV_SERVICE="$ALLOW_DEV"
          -DNIMBRA_BUILD_TESTS=OFF -DNIMBRA_BUILD_BENCHMARKS=OFF)
  [ -n "$URL" ] && CONFIG+=(-DNIMBRA_SUPABASE_URL="$URL")
  [ -n "$PUBLISHABLE" ] && CONFIG+=(-DNIMBRA_SUPABASE_PUBLISHABLE_KEY="$PUBLISHABLE")
  cmake -S . -B "$BUILD_DIR" -G Ninja "${CONFIG[@]}" >&2

  if [ -z "$FILE" ]; then
    cmake --build "$BUILD_DIR" --target nimbra-fiscal nimbra-launcher nimbra-cloud-dev >&2
    mkdir -p "$BUILD_DIR/release"
    FILE="$BUILD_DIR/release/nimbra-fiscal-$VERSION"
    strip --strip-all -o "$FILE" "$BUILD_DIR/app/nimbra-fiscal"
    case "$(uname -m)" in
      x86_64) PLATFORM=linux-x64 ;;
      aarch64) PLATFORM=linux-arm64 ;;
      *) die "no release platform name for $(uname -m)" ;;
    esac
  else
    cmake --build "$BUILD_DIR" --target nimbra-cloud-dev >&2
  fi
  CLOUD_DEV="$BUILD_DIR/cloud/devserver/nimbra-cloud-dev"
}
if [ -n "$CLOUD_DEV" ]; then
  [ -x "$CLOUD_DEV" ] || die "--cloud-dev must name the nimbra-cloud-dev program"
else
  build_with_release_settings
fi
echo "release: $FILE ($(stat -c %s "$FILE") bytes) for $PLATFORM, version $VERSION" >&2

PUBLISH=("$CLOUD_DEV" publish --version "$VERSION" --file "$FILE"
         --platform "$PLATFORM" --chunks "$CHUNKS" --sign-key "$SIGN_KEY")
[ -n "$MIN_LAUNCHER" ] && PUBLISH+=(--min-launcher "$MIN_LAUNCHER")
[ $MANDATORY -eq 1 ] && PUBLISH+=(--mandatory)
[ -n "$NOTES" ] && PUBLISH+=(--notes "$NOTES")
if [ "$MODE" = sql ]; then
  "${PUBLISH[@]}" --sql
else
  "${PUBLISH[@]}" --data "$DATA" >&2
  echo "release: published into $DATA" >&2
fi
if [ -x "$BUILD_DIR/launcher/nimbra-launcher" ] && [ "$FILE" = "$BUILD_DIR/release/nimbra-fiscal-$VERSION" ]; then
  echo "release: the launcher to ship is $BUILD_DIR/launcher/nimbra-launcher" >&2
fi
