# Installing the host tools and the tagging server's service as Debian lays
# a system out, and a Debian package of them (cpack -G DEB, or ./build.sh
# package). corvane-release is not installed: it builds stubs from this
# checkout and runs from it.
#
#   prefix /usr (the package)   /usr/bin, /usr/lib/systemd/system, /etc/logrotate.d
#   prefix /usr/local (default) /usr/local/bin, /usr/local/lib/systemd/system
#                               (systemd reads both), /etc/logrotate.d
#   any other prefix            everything below it, /etc included
#
# The unit's ExecStart names the installed corvane-tag, so the unit and
# logrotate file are placed when installing, for the prefix then in force
# (cpack's, not the tree's). Nothing enables the service: the operator does.
include(GNUInstallDirs)

install(TARGETS corvane-tag corvane-pack corvane-finish-image
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES deploy/corvane-tag-nginx.conf
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane-tools/examples)
install(CODE "set(CORVANE_DEPLOY_DIR \"${PROJECT_SOURCE_DIR}/deploy\")
              set(CORVANE_STAGING_DIR \"${CMAKE_BINARY_DIR}/packaging\")")
install(SCRIPT cmake/InstallService.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane release engineering <release-engineering@corvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Release tools and tagging download server for CorvaneUpdateSetup.exe")
set(CPACK_PACKAGE_DESCRIPTION
    "corvane-pack packs a payload, corvane-finish-image finishes a stub image,\n\
corvane-tag stamps a signed stub with a distributor's tag, and corvane-tag\n\
serve answers each download with its tagged stub. The service\n\
corvane-tag-serve is installed but not enabled.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
# Files below /etc are the operator's once installed: kept on removal,
# asked about on upgrade when changed.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/control)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/control/conffiles "/etc/logrotate.d/corvane-tag-serve\n")
foreach(script postinst prerm postrm)
  configure_file(packaging/${script} ${CMAKE_BINARY_DIR}/packaging/control/${script} COPYONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/control/${script})
endforeach()
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
