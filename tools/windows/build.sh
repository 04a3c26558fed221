#!/usr/bin/env bash
# `make windows`: cross-builds Velmora for 64-bit Windows with mingw-w64 (posix threads)
# against a Windows Qt prefix, and lays out dist/windows/Velmora/ plus its zip.
#
# Usage: build.sh PREFIX BUILD_DIR DIST_DIR HOST_SINGBOX GEOIP_DIR
#   PREFIX        the Windows Qt 6.4.2 prefix (with QCoro and nlohmann-json inside)
#   BUILD_DIR     the cross build's CMake folder
#   DIST_DIR      where Velmora/ and the zip go
#   HOST_SINGBOX  this machine's sing-box, which compiles the rule-sets
#   GEOIP_DIR     tor-geoipdb's tables (geoip, geoip6)
# Builds Velmora.exe, velmora-cli.exe and the Windows test executables (in BUILD_DIR/bin),
# and sing-box.exe from source (tools/windows/singbox.sh, once per version).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
prefix="$(cd "${1:?Windows Qt prefix}" && pwd)"
build="${2:?build folder}"
dist="${3:?dist folder}"
host_singbox="${4:?the sing-box of this machine}"
geoip="${5:?geoip folder}"
mingw=x86_64-w64-mingw32

for tool in $mingw-g++-posix $mingw-gcc-posix $mingw-windres $mingw-objdump $mingw-strip zip; do
  command -v "$tool" >/dev/null || { echo "make windows needs $tool (tools/setup/debian-packages.txt)" >&2; exit 1; }
done

singbox_exe="$("$here/singbox.sh" "$root/.deps/sing-box-windows" | tail -n1)"

# The prefix's toolchain file chain-loads its mingw-toolchain.cmake (the -posix compilers),
# which looks for packages in WINCROSS_PREFIX.
export WINCROSS_PREFIX="$prefix"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_PREFIX_PATH="$prefix" \
  -DVELMORA_WERROR=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF -DVELMORA_WINDOWS_TESTS=ON \
  -DVELMORA_SINGBOX="$singbox_exe" -DVELMORA_RULESET_SINGBOX="$host_singbox" \
  -DVELMORA_GEOIP_DIR="$geoip" > /dev/null
cmake --build "$build" --target velmora velmora-cli windows-platform-test velmora-assets velmora-rulesets velmora-singbox

# --- The folder a user unpacks: Velmora/ ---------------------------------------------------
bin="$build/bin"
dest="$dist/Velmora"
rm -rf "$dest" "$dist"/Velmora-*.zip
mkdir -p "$dest/plugins" "$dest/qml"
cp "$bin/Velmora.exe" "$bin/velmora-cli.exe" "$bin/sing-box.exe" "$dest/"
cp -r "$bin/assets" "$dest/assets"

# Qt's plugins Velmora loads: the Windows platform, TLS through Schannel, the native style
# of the tray's menu.
for plugin in platforms/qwindows.dll tls/qschannelbackend.dll styles/qwindowsvistastyle.dll; do
  mkdir -p "$dest/plugins/$(dirname "$plugin")"
  cp "$prefix/plugins/$plugin" "$dest/plugins/$plugin"
done

# The QML modules app/ui and host import (QtQuick, .Controls with its Basic style, .Layouts,
# .Shapes, .Templates, .Window) and what those import in turn (QtQml, .Models, .WorkerScript,
# .Controls.impl). Type descriptions for tools and the other styles stay out.
for module in QtQml QtQuick QtQuick/Window QtQuick/Controls QtQuick/Controls/Basic QtQuick/Controls/impl \
              QtQuick/Layouts QtQuick/Shapes QtQuick/Templates; do
  mkdir -p "$dest/qml/$module"
  find "$prefix/qml/$module" -maxdepth 1 -type f ! -name '*.qmltypes' -exec cp {} "$dest/qml/$module/" \;
  [ -d "$prefix/qml/$module/impl" ] && [ "$module" = QtQuick/Controls/Basic ] && \
    cp -r "$prefix/qml/$module/impl" "$dest/qml/$module/"
done
for sub in Models WorkerScript; do
  mkdir -p "$dest/qml/QtQml/$sub"
  find "$prefix/qml/QtQml/$sub" -maxdepth 1 -type f ! -name '*.qmltypes' -exec cp {} "$dest/qml/QtQml/$sub/" \;
done

# The DLLs all of that imports, found by following each file's import table: Qt's from the
# prefix, mingw's C++ run-time (posix threads) from the compiler; Windows' own stay out.
gcc_dir="$(dirname "$($mingw-g++-posix -print-libgcc-file-name)")"
search=("$prefix/bin" "$gcc_dir" "/usr/$mingw/lib")
declare -A seen=()
queue=()
while IFS= read -r -d '' f; do queue+=("$f"); done < <(find "$dest" -name '*.exe' ! -name sing-box.exe -print0 -o -name '*.dll' -print0)
while [ ${#queue[@]} -gt 0 ]; do
  file="${queue[0]}"; queue=("${queue[@]:1}")
  while read -r dll; do
    key="${dll,,}"
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    for dir in "${search[@]}"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$dest/$dll"
        queue+=("$dest/$dll")
        break
      fi
    done
  done < <($mingw-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Where Qt finds its plugins and QML modules: beside the executable.
printf '[Paths]\r\nPrefix=.\r\nPlugins=plugins\r\nQmlImports=qml\r\n' > "$dest/qt.conf"

# sing-box.exe comes stripped from its build (-s -w); everything else is stripped here.
find "$dest" \( -name '*.exe' ! -name sing-box.exe -o -name '*.dll' \) -exec $mingw-strip --strip-unneeded {} +

version="$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
zipfile="Velmora-$version-windows-x64.zip"
(cd "$dist" && zip -q -r -9 "$zipfile" Velmora)
echo "dist: $dest ($(du -sh "$dest" | cut -f1)), $dist/$zipfile ($(du -h "$dist/$zipfile" | cut -f1))"
