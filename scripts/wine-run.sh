#!/usr/bin/env bash
# Runs one cross-built Windows program under Debian's wine, as the Windows build's CTest
# emulator: the Qt and mingw libraries of the dependency prefix on the program's search path,
# the Qt variables passed on (wine hands no QT_* variable to a Windows program, but turns
# WINEQT_* into QT_*), a font folder for the offscreen plugin, and quiet wine logging.
#   scripts/wine-run.sh <program.exe> [arguments...]
# WINEPREFIX defaults to one prefix per Windows build folder (NIMBRA_WINE_PREFIX overrides).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
DEPS=${NIMBRA_WINDOWS_DEPS_PREFIX:-$(bash "$HERE/windows-deps.sh" --print)}

winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || WINE=/usr/lib/wine/wine64
export WINEPREFIX=${NIMBRA_WINE_PREFIX:-${WINEPREFIX:-$HERE/../build-windows/wine-prefix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
QT_DEPS=${DEPS%%;*}
LIB_DEPS=${DEPS##*;}
export WINEPATH="$(winpath "$QT_DEPS/bin");$(winpath "$LIB_DEPS/runtime")"
while IFS='=' read -r name value; do
  export "WINE$name=$value"
done < <(env | grep -E '^QT_[A-Z_]+=' || true)
export WINEQT_QPA_FONTDIR=${WINEQT_QPA_FONTDIR:-$(winpath /usr/share/fonts/truetype/dejavu)}
export WINEQT_FORCE_STDERR_LOGGING=1
exec "$WINE" "$@"
