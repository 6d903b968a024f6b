# SPDX-License-Identifier: GPL-2.0-or-later
# Installation of the desktop integration files and the Debian package.
#
#   cmake --install build                    # into CMAKE_INSTALL_PREFIX (/usr/local)
#   cpack --config build/CPackConfig.cmake   # builds zav-videocamera_<version>_<arch>.deb
#
# The executable's own install rule is in app/CMakeLists.txt.

set(ZAV_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)

install(FILES ${ZAV_DIST_DIR}/zav-videocamera.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZAV_DIST_DIR}/io.github.zav.videocamera.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The licence, in the machine-readable form Debian asks of every package
# (/usr/share/doc/zav-videocamera/copyright).
install(FILES ${ZAV_DIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants compressed man pages; -n keeps the time stamp out so the package is reproducible.
find_program(ZAV_GZIP gzip REQUIRED)
set(ZAV_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/dist/zav-videocamera.1.gz)
add_custom_command(
  OUTPUT ${ZAV_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/dist
  COMMAND ${ZAV_GZIP} -9 -n -c ${ZAV_DIST_DIR}/zav-videocamera.1 > ${ZAV_MAN_PAGE}
  DEPENDS ${ZAV_DIST_DIR}/zav-videocamera.1
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(zav_man_page ALL DEPENDS ${ZAV_MAN_PAGE})
install(FILES ${ZAV_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# systemd looks for user units in <prefix>/lib/systemd/user, never in a multiarch libdir.
# The units are examples: installed, not enabled. The template runs one spy per
# camera, its instance naming the device (zav-videocamera-spy@video2.service).
install(FILES ${ZAV_DIST_DIR}/zav-videocamera-spy.service
              ${ZAV_DIST_DIR}/zav-videocamera-spy@.service
        DESTINATION lib/systemd/user)

# Debian package.
set(ZAV_PACKAGE_MAINTAINER "zav-videocamera maintainers <maintainers@zav-videocamera.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zav-videocamera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZAV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "webcam viewer and recorder with motion detection")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build type carries debug information; the package does not need it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZAV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this as the package's one-line synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Application to work with videocamera. It allows to record video, make
snapshots and detect motion.
.
zav-videocamera shows the live picture of a Video4Linux2 webcam, takes PNG
snapshots, records AVI video and saves pictures or video whenever motion is
seen. Its console spy mode watches a camera, a video file or a network stream
with no window; example systemd user units run it unattended, one of them
once for each camera.")
# Depends is computed from the binary's shared libraries by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's icons are looked up by name in the desktop's icon theme. Adwaita
# has most of them (media-record, camera-web, zoom-original, document-open, ...)
# as plain PNGs; hicolor, the fallback every theme builds on, has none. Without a
# theme the buttons show their texts, which works but looks bare.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS adwaita-icon-theme)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
