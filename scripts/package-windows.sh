#!/usr/bin/env bash
# Makes the Windows download: a program folder and its zip,
#   $BUILD_DIR/kirakira-<version>-windows-x64/ and .zip (BUILD_DIR: build-windows)
# holding kirakira.exe, the Qt DLLs and plug-ins it loads, the mingw-w64
# runtime DLLs (posix thread model), the licence texts and README-Windows.txt.
# Run scripts/build-windows.sh first. Prints the folder on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-windows}
exe=$build/src/kirakira.exe
[ -f "$exe" ] || { echo "package-windows: $exe missing: run scripts/build-windows.sh" >&2; exit 1; }
scripts/build-qt-windows.sh --check || { echo "package-windows: no complete Qt for Windows" >&2; exit 1; }
qt=$(scripts/build-qt-windows.sh --print-prefix)
version=$(sed -n 's/^project(kirakira VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=kirakira-$version-windows-x64
out=$build/$name
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
# Where the DLLs come from: Qt, gcc's posix runtime, the mingw-w64 libraries.
search=("$qt/bin" "$gcc_dir" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin)

rm -rf "$out" "$out.zip"
mkdir -p "$out/platforms" "$out/styles" "$out/licenses"
cp "$exe" "$out/"
cp "$qt/plugins/platforms/qwindows.dll" "$out/platforms/"
# The native look of Windows 10 and 11 (without it Qt draws its own style).
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$out/styles/"

# Every DLL the files in the folder import that Windows itself does not
# bring, found in the search folders, until none is missing.
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
changed=true
while $changed; do
  changed=false
  while IFS= read -r file; do
    while IFS= read -r dll; do
      [ -e "$out/$dll" ] && continue
      for dir in "${search[@]}"; do
        if [ -f "$dir/$dll" ]; then cp "$dir/$dll" "$out/"; changed=true; break; fi
      done
    done < <(imports "$file")
  done < <(find "$out" -name '*.exe' -o -name '*.dll')
done
# Each DLL left out must be one of the system's.
while IFS= read -r file; do
  while IFS= read -r dll; do
    [ -e "$out/$dll" ] && continue
    case "${dll,,}" in
      kernel32.dll|user32.dll|gdi32.dll|shell32.dll|ole32.dll|oleaut32.dll|advapi32.dll|comdlg32.dll|winmm.dll|imm32.dll|\
      ws2_32.dll|uxtheme.dll|dwmapi.dll|version.dll|netapi32.dll|userenv.dll|setupapi.dll|shlwapi.dll|mpr.dll|\
      d3d9.dll|d3d11.dll|dxgi.dll|dwrite.dll|d2d1.dll|msvcrt.dll|authz.dll|wtsapi32.dll|uiautomationcore.dll|\
      api-ms-win-*.dll|ntdll.dll|opengl32.dll|crypt32.dll|secur32.dll|bcrypt.dll|rpcrt4.dll|comctl32.dll|shcore.dll) ;;
      *) echo "package-windows: $(basename "$file") needs $dll, found nowhere" >&2; exit 1 ;;
    esac
  done < <(imports "$file")
done < <(find "$out" -name '*.exe' -o -name '*.dll')

# Licences: the program's, Qt's (LGPL-3.0, with where its source is), the
# runtime's (GCC runtime library exception, mingw-w64).
crlf() { sed 's/\r*$/\r/' "$1" > "$2"; }
crlf packaging/README-Windows.txt "$out/README-Windows.txt"
crlf packaging/LICENSE-Windows.txt "$out/LICENSE.txt"
src=$(ls -d /var/cache/kirakira/build/qt-*-mingw64-"${qt##*-}"/qtbase-everywhere-src-* 2>/dev/null | head -n 1)
if [ -n "$src" ] && [ -d "$src/LICENSES" ]; then
  for l in LGPL-3.0-only GPL-2.0-only GPL-3.0-only Qt-GPL-exception-1.0; do
    [ -f "$src/LICENSES/$l.txt" ] && crlf "$src/LICENSES/$l.txt" "$out/licenses/Qt-$l.txt"
  done
else
  crlf /usr/share/common-licenses/LGPL-3 "$out/licenses/Qt-LGPL-3.0-only.txt"
fi
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$out/licenses/gcc-runtime-copyright.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$out/licenses/mingw-w64-copyright.txt"
[ ! -e "$out/zlib1.dll" ] || crlf /usr/share/doc/libz-mingw-w64/copyright "$out/licenses/zlib-copyright.txt"

(cd "$build" && zip -qr -X "$name.zip" "$name")
echo "package-windows: $(du -sh "$out" | cut -f1) in the folder, $(du -h "$out.zip" | cut -f1) zipped"
echo "$out"
