#!/usr/bin/env bash
# `make windows-qt`: rebuilds the Windows Qt 6.4.2 prefix that `make windows` unpacks, from
# source, on Debian 12 with mingw-w64 (posix threads): qtbase and qtshadertools from Debian's
# source packages (apt-get source), Qt Declarative 6.4.2 and QCoro 0.8.0 from the tarballs of
# the Windows material folder (Debian's own tarballs of those two could not be fetched here),
# nlohmann-json's headers and CMake package copied in. About an hour on two cores.
#
# Usage: build-qt.sh MATERIAL_DIR PREFIX     (work files in $W, default /tmp/velmora-windows-qt)
# Needs the host's Qt 6.4.2 tools (QT_HOST_PATH=/usr runs its moc, rcc, qsb, qmlcachegen...),
# a deb-src entry for apt-get source, and the packages of tools/setup/debian-packages.txt.
# Each step logs into $W/logs/STEP.log; a failed step stops the build.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
material="$(cd "${1:?Windows material folder}" && pwd)"
mkdir -p "${2:?prefix}"
prefix="$(cd "$2" && pwd)"
W="${W:-/tmp/velmora-windows-qt}"
jobs="${JOBS:-$(nproc)}"
src="$W/src" bld="$W/build" logs="$W/logs"
mkdir -p "$src" "$bld" "$logs"
qtver=6.4.2
export WINCROSS_PREFIX="$prefix"
host_qt=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

step() {  # step NAME CMD...: runs CMD with its output in logs/NAME.log, and its time
  local name="$1" start; shift
  start=$(date +%s)
  echo "== $name"
  if ! "$@" > "$logs/$name.log" 2>&1; then
    echo "$name failed: see $logs/$name.log" >&2
    tail -n 20 "$logs/$name.log" >&2
    exit 1
  fi
  echo "   $(( $(date +%s) - start )) s"
}

# --- Sources --------------------------------------------------------------------------------
(cd "$material" && sha256sum -c --ignore-missing SHA256SUMS) > /dev/null
fetch_debian_sources() {
  cd "$src"
  for p in qt6-base qt6-shadertools; do
    ls -d "$p-$qtver"*/ > /dev/null 2>&1 || apt-get source "$p"
  done
}
step sources fetch_debian_sources
qtbase_src="$(ls -d "$src"/qt6-base-$qtver*/ | head -n1)"
shadertools_src="$(ls -d "$src"/qt6-shadertools-$qtver*/ | head -n1)"
[ -d "$src/qtdeclarative-$qtver" ] || tar -xJf "$material/qtdeclarative-$qtver.tar.xz" -C "$src"
[ -d "$src/qcoro-0.8.0" ] || tar -xJf "$material/qcoro-0.8.0.tar.xz" -C "$src"
declarative_src="$(ls -d "$src"/qtdeclarative-$qtver*/ | head -n1)"
qcoro_src="$(ls -d "$src"/qcoro-0.8.0*/ | head -n1)"

# Debian's +dfsg qtbase drops src/3rdparty/wintab, which the Windows platform plugin includes:
# Wine's LGPL wintab.h and pktdef.h (from the libwine-dev package, unpacked, not installed)
# behind tools/windows/wintab.h.
provide_wintab() {
  local dir="$qtbase_src/src/3rdparty/wintab" tmp
  [ -f "$dir/wintab.h" ] && return 0
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get download libwine-dev && dpkg-deb -x libwine-dev_*.deb x)
  mkdir -p "$dir"
  cp "$tmp/x/usr/include/wine/wine/windows/wintab.h" "$dir/wine-wintab.h"
  cp "$tmp/x/usr/include/wine/wine/windows/pktdef.h" "$dir/pktdef.h"
  cp "$here/wintab.h" "$dir/wintab.h"
  rm -rf "$tmp"
}
step wintab provide_wintab

# The toolchain lives in the prefix: the installed qt.toolchain.cmake chain-loads it from there.
mkdir -p "$prefix/lib/cmake"
cp "$here/mingw-toolchain.cmake" "$prefix/lib/cmake/mingw-toolchain.cmake"

# --- qtbase ---------------------------------------------------------------------------------
# No SQL, printing, D-Bus, zstd, Vulkan or OpenSSL (TLS through Schannel); the bundled third-party
# libraries; desktop OpenGL (what Qt Quick uses under Wine; Direct3D 11 on Windows by default).
step qtbase-configure cmake -G Ninja -S "$qtbase_src" -B "$bld/qtbase" \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/mingw-toolchain.cmake" "${host_qt[@]}" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_zstd=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_pkg_config=OFF -DINPUT_opengl=desktop
step qtbase-build cmake --build "$bld/qtbase" --parallel "$jobs"
step qtbase-install cmake --install "$bld/qtbase"

# --- Modules on top, through the installed prefix's own toolchain file ----------------------
qt_toolchain="$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
module() {  # module NAME SOURCE [CMAKE ARGS...]
  local name="$1" source="$2"; shift 2
  step "$name-configure" cmake -G Ninja -S "$source" -B "$bld/$name" \
    -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" "${host_qt[@]}" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF "$@"
  step "$name-build" cmake --build "$bld/$name" --parallel "$jobs"
  step "$name-install" cmake --install "$bld/$name"
}
# Qt Declarative's CMake wants QtShaderTools for the target (the shaders are compiled by the host's qsb).
module qtshadertools "$shadertools_src"
# Only the Basic style of Qt Quick Controls (Velmora sets it); no particles, debugging or designer.
module qtdeclarative "$declarative_src" \
  -DFEATURE_quickcontrols2_fusion=OFF -DFEATURE_quickcontrols2_imagine=OFF \
  -DFEATURE_quickcontrols2_material=OFF -DFEATURE_quickcontrols2_universal=OFF \
  -DFEATURE_quickcontrols2_windows=OFF -DFEATURE_quick_particles=OFF -DFEATURE_qml_debug=OFF \
  -DFEATURE_qml_preview=OFF -DFEATURE_qml_profiler=OFF -DFEATURE_qml_xmllistmodel=OFF \
  -DFEATURE_quick_designer=OFF

# --- QCoro, static: as DLLs QCoro 0.8.0 built with mingw does not export the nested
#     QCoroTimer::WaitForTimeoutOperation, and Velmora does not link --------------------------
module qcoro "$qcoro_src" -DBUILD_SHARED_LIBS=OFF -DUSE_QT_VERSION=6 -DBUILD_TESTING=OFF \
  -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF \
  -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=ON -DQCORO_WITH_QTNETWORK=ON

# --- nlohmann-json: header-only, but its host CMake package adds -isystem /usr/include, which
#     pulls glibc's headers into a mingw build; its config is prefix-relative, so a copy of the
#     config and the headers in the prefix is found instead --------------------------------------
mkdir -p "$prefix/share/cmake" "$prefix/include"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp -r /usr/include/nlohmann "$prefix/include/"

echo "Windows Qt prefix: $prefix ($(du -sh "$prefix" | cut -f1)); make windows QT_WINDOWS_PREFIX=$prefix uses it"
