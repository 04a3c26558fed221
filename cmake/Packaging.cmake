# `cmake --install` and CPack: the Linux layout of the Debian package.
include(GNUInstallDirs)
install(TARGETS velmora velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# lib/velmora, not the multiarch folder: the executable's RPATH and the sing-box lookup use it.
install(TARGETS velmora-app LIBRARY DESTINATION lib/velmora)
install(DIRECTORY ${VELMORA_ASSETS_BUILD_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/assets)
install(FILES ${PROJECT_SOURCE_DIR}/assets/linux/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${VELMORA_ICON_DIR}/velmora-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME velmora.png)
endforeach()
# The software centres' description of the application.
configure_file(${PROJECT_SOURCE_DIR}/assets/linux/velmora.metainfo.xml ${CMAKE_BINARY_DIR}/io.velmora.Velmora.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/io.velmora.Velmora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/assets/brand/logo.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME velmora.svg)
if(VELMORA_SINGBOX)
  install(PROGRAMS ${VELMORA_SINGBOX} DESTINATION lib/velmora)
endif()

set(CPACK_GENERATOR DEB)
# Installed binaries without their debug information (sing-box is linked stripped already);
# the package is made from a Release build (make package).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora <support@velmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora VPN client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMORA_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Loaded at run time by the keyring library and the QML engine (with the SVG image plug-in for
# application icons), so shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/assets/linux/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsecret-1-0, libcap2-bin, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtquick-shapes, qml6-module-qtqml-workerscript, fonts-noto-color-emoji, libqt6svg6")
include(CPack)
