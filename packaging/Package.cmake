# Package.cmake - the Debian package: `cpack -G DEB` in a build directory
# makes qelta_<version>_amd64.deb there. The programs go to /usr/bin, the
# unit to /lib/systemd/system, the registry file to /etc/qelta (a conffile);
# the maintainer scripts make the service user. Dependencies are found by
# dpkg-shlibdeps from what the programs link.
#
# The package's own files are in the component "debian", left out of a plain
# `cmake --install`, which installs only the programs.

set(QELTA_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
set(QELTA_PACKAGE_SRC ${CMAKE_SOURCE_DIR}/packaging/debian)

add_executable(qelta_package_files ${CMAKE_SOURCE_DIR}/packaging/PackageFiles.cpp)
target_compile_options(qelta_package_files PRIVATE ${QELTA_WARNINGS})
target_link_libraries(qelta_package_files PRIVATE qelta_service)
add_custom_command(
  OUTPUT ${QELTA_PACKAGE_DIR}/qelta.service ${QELTA_PACKAGE_DIR}/qelta.reg
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:qelta_package_files> ${QELTA_PACKAGE_DIR}
  DEPENDS qelta_package_files
  COMMENT "Unit and registry file of the Debian package")
add_custom_command(
  OUTPUT ${QELTA_PACKAGE_DIR}/changelog.gz
  COMMAND gzip -9nc ${QELTA_PACKAGE_SRC}/changelog > ${QELTA_PACKAGE_DIR}/changelog.gz
  DEPENDS ${QELTA_PACKAGE_SRC}/changelog ${QELTA_PACKAGE_DIR}/qelta.service)
add_custom_target(qelta_package_data ALL DEPENDS
  ${QELTA_PACKAGE_DIR}/qelta.service ${QELTA_PACKAGE_DIR}/qelta.reg ${QELTA_PACKAGE_DIR}/changelog.gz)

install(FILES ${QELTA_PACKAGE_DIR}/qelta.service DESTINATION /lib/systemd/system
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${QELTA_PACKAGE_DIR}/qelta.reg DESTINATION /etc/qelta
        PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${QELTA_PACKAGE_SRC}/copyright ${QELTA_PACKAGE_DIR}/changelog.gz
        DESTINATION share/doc/qelta COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/qelta
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QELTA developers <qelta@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail server for a small office or home network")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "QELTA gives the machines of a LAN their own mailboxes (POP3) and a local
SMTP server. On a schedule or on demand it collects the mail waiting in the
Internet provider's mailboxes, sorts every message into the local mailboxes
by its recipient headers, and sends the queued outgoing mail to the
provider. It runs as the systemd service qelta.service; qeltawiz writes a
first configuration and qeltaremove removes it again.")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# useradd and userdel in the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${QELTA_PACKAGE_SRC}/postinst ${QELTA_PACKAGE_SRC}/prerm ${QELTA_PACKAGE_SRC}/postrm
  ${QELTA_PACKAGE_SRC}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Both components into the one package; naming "debian" installs it
# although a plain install leaves it out.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};qelta;Unspecified;/" "${CMAKE_BINARY_DIR};qelta;debian;/")
set(CPACK_PACKAGE_FILE_NAME qelta_${PROJECT_VERSION}_amd64)
include(CPack)
