# CMake toolchain for the Windows Qt prefix (tools/windows/build-qt.sh copies it into the
# prefix's lib/cmake/, where the prefix's own qt.toolchain.cmake chain-loads it): Debian 12's
# mingw-w64 for 64-bit Windows, the posix threads variant by its explicit compiler names (the
# win32 variant of GCC 12 has no std::mutex or std::thread, which Qt 6 needs), whatever the
# system's update-alternatives choice. Executables built with it need libstdc++-6.dll,
# libgcc_s_seh-1.dll and libwinpthread-1.dll beside them (tools/windows/build.sh copies them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)
set(CMAKE_AR     /usr/bin/x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/x86_64-w64-mingw32-ranlib CACHE FILEPATH "")
# Headers, libraries and packages only from the mingw sysroot and the prefix (WINCROSS_PREFIX);
# programs (moc, rcc, qmlcachegen ... of the host's Qt 6.4.2) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $ENV{WINCROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
