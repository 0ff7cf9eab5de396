#!/usr/bin/env bash
# Lays out the Windows runtime (Qt libraries and plugins, mingw runtime) from the dependency
# prefix, checks that every library the application, the runtime and its plugins import is
# either in the runtime or part of Windows, and makes NimbraFiscalRuntimeSetup.exe with NSIS.
#   scripts/windows-package.sh <Windows build folder> "<Qt prefix>;<libraries prefix>"
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)
BUILD_DIR=$1
QT_DEPS=${2%%;*}
LIB_DEPS=${2##*;}
TRIPLE=x86_64-w64-mingw32
RUNTIME="$BUILD_DIR/package/runtime"
rm -rf "$RUNTIME"
mkdir -p "$RUNTIME/plugins/platforms" "$RUNTIME/plugins/styles"

for lib in Qt6Core Qt6Gui Qt6Widgets Qt6PrintSupport Qt6Charts; do
  cp "$QT_DEPS/bin/$lib.dll" "$RUNTIME/"
done
cp "$LIB_DEPS"/runtime/*.dll "$RUNTIME/"
# windows: the shop's screen; offscreen: the probes and tests without a display.
cp "$QT_DEPS/plugins/platforms/qwindows.dll" "$QT_DEPS/plugins/platforms/qoffscreen.dll" "$RUNTIME/plugins/platforms/"
cp "$QT_DEPS/plugins/styles/qwindowsvistastyle.dll" "$RUNTIME/plugins/styles/"
# Qt's own texts (file dialogs, standard buttons) in Portuguese: Debian's file, loaded from the
# translations folder beside the Qt libraries (NimbraApplication).
mkdir -p "$RUNTIME/translations"
cp /usr/share/qt6/translations/qtbase_pt_BR.qm "$RUNTIME/translations/"
find "$RUNTIME" -name '*.dll' -exec $TRIPLE-strip --strip-unneeded {} +

# Every import must be found in the runtime, or be one of Windows' own libraries (wine's
# builtin set stands for them here).
SYSTEM_DLLS=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
missing=0
while IFS= read -r -d '' pe; do
  while read -r dll; do
    lower=${dll,,}
    if [ -e "$RUNTIME/$dll" ] || [ -e "$SYSTEM_DLLS/$lower" ] || [[ $lower == api-ms-win-* ]]; then continue; fi
    if ls "$RUNTIME" | grep -qix "$dll"; then continue; fi
    echo "windows-package: $(basename "$pe") needs $dll, which the runtime does not hold" >&2
    missing=1
  done < <($TRIPLE-objdump -p "$pe" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$RUNTIME" "$BUILD_DIR/app/nimbra-fiscal.exe" -name '*.dll' -print0 -o -name '*.exe' -print0)
[ $missing -eq 0 ]

# The NSIS lists: each file installed, and removed again by the uninstaller.
FILES_NSH="$BUILD_DIR/package/runtime-files.nsh"
{
  echo '!macro NIMBRA_RUNTIME_FILES'
  (cd "$RUNTIME" && find . -type d ! -name . | sort) | while read -r d; do
    d=${d#./}
    echo "  CreateDirectory \"\$INSTDIR\\${d//\//\\}\""
  done
  (cd "$RUNTIME" && find . -type f | sort) | while read -r f; do
    f=${f#./}
    dir=$(dirname "$f")
    out="\$INSTDIR"
    [ "$dir" = . ] || out="\$INSTDIR\\${dir//\//\\}"
    echo "  SetOutPath \"$out\""
    echo "  File \"$RUNTIME/$f\""
  done
  echo '  SetOutPath "$INSTDIR"'
  echo '!macroend'
  echo '!macro NIMBRA_RUNTIME_REMOVE'
  (cd "$RUNTIME" && find . -type f | sort) | while read -r f; do
    f=${f#./}
    echo "  Delete \"\$INSTDIR\\${f//\//\\}\""
  done
  (cd "$RUNTIME" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
    d=${d#./}
    echo "  RMDir \"\$INSTDIR\\${d//\//\\}\""
  done
  echo '!macroend'
} >"$FILES_NSH"

VERSION=$(sed -n 's/^project(NimbraFiscal VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
SIZE_KB=$(du -sk "$RUNTIME" | cut -f1)
makensis -V2 -DRUNTIME_DIR="$RUNTIME" -DFILES_NSH="$FILES_NSH" -DVERSION="$VERSION" -DSIZE_KB="$SIZE_KB" \
  -DOUT_FILE="$BUILD_DIR/package/NimbraFiscalRuntimeSetup.exe" "$SRC/packaging/windows/runtime.nsi"
