# What a user installs: on Linux the program with its desktop files, manual
# page and Debian package (CPack); on Windows the portable zip and the per-user
# installer (target windows_packages). Every version comes from project().
set(TAVIK_APP_ID org.tavikdns.TavikDNSUpdater)
set(TAVIK_PACKAGE_NAME tavik-dns-updater)
set(TAVIK_MAINTAINER "${TAVIK_VENDOR} <dev@tavikdns.org>")
set(TAVIK_HOMEPAGE "https://www.tavikdns.org/")
set(TAVIK_RELEASE_DATE 2026-12-15)
set(TAVIK_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)

include(GNUInstallDirs)

if(NOT WIN32)
  # The login autostart entry the program writes shows the desktop entry's icon and comment.
  set(TAVIK_DESKTOP_ENTRY ${CMAKE_SOURCE_DIR}/resources/${TAVIK_APP_ID}.desktop)
  file(STRINGS ${TAVIK_DESKTOP_ENTRY} TAVIK_DESKTOP_COMMENT REGEX "^Comment=" LIMIT_COUNT 1)
  string(REGEX REPLACE "^Comment=" "" TAVIK_DESKTOP_COMMENT "${TAVIK_DESKTOP_COMMENT}")
  set_property(SOURCE support/RegistryAutoStart_posix.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               "TAVIK_APP_ID=\"${TAVIK_APP_ID}\"" "TAVIK_DESKTOP_COMMENT=\"${TAVIK_DESKTOP_COMMENT}\"")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVIK_DESKTOP_ENTRY})
endif()

# Compressed as Debian wants them: maximum compression, no name or time stamp inside.
function(tavik_gzip Input Output)
  add_custom_command(OUTPUT ${Output} COMMAND gzip -9nc ${Input} > ${Output} DEPENDS ${Input}
                     COMMENT "Compressing ${Output}" VERBATIM)
endfunction()

if(TAVIK_WITH_QT)
  execute_process(COMMAND date -u -R -d "${TAVIK_RELEASE_DATE} 12:00" OUTPUT_VARIABLE TAVIK_RELEASE_DATE_RFC2822
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  configure_file(resources/${TAVIK_APP_ID}.metainfo.xml.in ${TAVIK_PACKAGING_DIR}/${TAVIK_APP_ID}.metainfo.xml @ONLY)
  configure_file(resources/TavikDNSUpdater.1.in ${TAVIK_PACKAGING_DIR}/TavikDNSUpdater.1 @ONLY)
  configure_file(resources/tavik-dns-update.1.in ${TAVIK_PACKAGING_DIR}/tavik-dns-update.1 @ONLY)
  configure_file(packaging/debian/changelog.in ${TAVIK_PACKAGING_DIR}/changelog @ONLY)
  tavik_gzip(${TAVIK_PACKAGING_DIR}/TavikDNSUpdater.1 ${TAVIK_PACKAGING_DIR}/TavikDNSUpdater.1.gz)
  tavik_gzip(${TAVIK_PACKAGING_DIR}/tavik-dns-update.1 ${TAVIK_PACKAGING_DIR}/tavik-dns-update.1.gz)
  tavik_gzip(${TAVIK_PACKAGING_DIR}/changelog ${TAVIK_PACKAGING_DIR}/changelog.gz)
  add_custom_target(tavik_linux_files ALL
                    DEPENDS ${TAVIK_PACKAGING_DIR}/TavikDNSUpdater.1.gz ${TAVIK_PACKAGING_DIR}/tavik-dns-update.1.gz
                            ${TAVIK_PACKAGING_DIR}/changelog.gz)

  install(TARGETS TavikDNSUpdater tavik-dns-update RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Without the compilers' version notes, which Debian counts as an unneeded section.
  foreach(program TavikDNSUpdater tavik-dns-update)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section .comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
  foreach(size 16 32 48 64 128 256)
    install(FILES resources/icon/tavikdns-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${TAVIK_APP_ID}.png)
  endforeach()
  install(FILES resources/icon/tavikdns.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TAVIK_APP_ID}.svg)
  install(FILES resources/${TAVIK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${TAVIK_PACKAGING_DIR}/${TAVIK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${TAVIK_PACKAGING_DIR}/TavikDNSUpdater.1.gz ${TAVIK_PACKAGING_DIR}/tavik-dns-update.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/debian/copyright ${TAVIK_PACKAGING_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAVIK_PACKAGE_NAME})
  # A user timer and a NetworkManager dispatcher script for the console program, to copy and enable by hand.
  install(FILES packaging/examples/tavik-dns-update.service packaging/examples/tavik-dns-update.timer
                packaging/examples/90-tavik-dns-update
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TAVIK_PACKAGE_NAME}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${TAVIK_PACKAGE_NAME})
  set(CPACK_PACKAGE_VENDOR ${TAVIK_VENDOR})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT ${TAVIK_MAINTAINER})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAVIK_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVIK_HOMEPAGE})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # "Open log" hands the file to the desktop's URL handler; Qt's Wayland platform runs it natively there.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-wayland")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tray utility that keeps dynamic DNS host names up to date
Tavik DNS Updater keeps one or more host names at the Tavik DNS dynamic-DNS
service pointed at this machine's current public address. It sits in the
notification area and sends one HTTPS request to the service at the interval
you pick, or when you ask, and tells you what happened in the tray tooltip and
a notification.
.
The account token is stored protected for your user account; the program can
start when you log in, and one instance runs per desktop session.
.
tavik-dns-update sends one update with the same settings and exits with a
status a script can act on, for cron and systemd timers.")
  # Directories in the package are 0755 whatever the builder's umask.
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  include(CPack)
endif()

if(WIN32)
  set(TAVIK_WIN_DIR ${TAVIK_PACKAGING_DIR}/windows)
  set(TAVIK_ZIP_NAME TavikDNSUpdater-${PROJECT_VERSION}-win64)
  set(TAVIK_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  configure_file(packaging/windows/README.txt.in ${TAVIK_WIN_DIR}/files/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${TAVIK_WIN_DIR}/files/LICENSE.txt COPYONLY)
  configure_file(packaging/windows/installer.nsi.in ${TAVIK_WIN_DIR}/installer.nsi @ONLY)
  find_program(TAVIK_MINGW_STRIP ${TAVIK_MINGW_PREFIX}-strip)
  set(TAVIK_ZIP ${CMAKE_BINARY_DIR}/packages/${TAVIK_ZIP_NAME}.zip)
  set(TAVIK_INSTALLER ${CMAKE_BINARY_DIR}/packages/TavikDNSUpdater-${PROJECT_VERSION}-setup.exe)
  add_custom_command(
    OUTPUT ${TAVIK_ZIP} ${TAVIK_INSTALLER}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-windows-packages ${TAVIK_MINGW_STRIP} ${TAVIK_WIN_DIR}/files
            ${TAVIK_ZIP} ${TAVIK_INSTALLER} ${TAVIK_WIN_DIR}/installer.nsi ${CMAKE_BINARY_DIR}/TavikDNSUpdater.ico
            $<TARGET_FILE:TavikDNSUpdater> $<TARGET_FILE:tavik-dns-update>
    DEPENDS TavikDNSUpdater tavik-dns-update ${TAVIK_WIN_DIR}/installer.nsi ${TAVIK_WIN_DIR}/files/README.txt
            ${TAVIK_WIN_DIR}/files/LICENSE.txt ${CMAKE_SOURCE_DIR}/scripts/make-windows-packages
            ${CMAKE_SOURCE_DIR}/scripts/pe-canonical
            ${CMAKE_SOURCE_DIR}/scripts/source-date
    COMMENT "Windows zip and installer" VERBATIM)
  add_custom_target(windows_packages DEPENDS ${TAVIK_ZIP} ${TAVIK_INSTALLER})
endif()
