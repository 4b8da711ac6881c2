# Run when installing (cmake --install, cpack): places the tagging server's
# systemd unit, its ExecStart naming the corvane-tag just installed, and the
# access log's logrotate file, for the prefix in force now (see
# Packaging.cmake).
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
  set(logrotate_dir "/etc/logrotate.d")
else()
  set(logrotate_dir "${prefix}/etc/logrotate.d")
endif()

file(READ "${CORVANE_DEPLOY_DIR}/corvane-tag-serve.service" unit)
string(REPLACE "/usr/bin/corvane-tag " "${prefix}/bin/corvane-tag " unit "${unit}")
file(WRITE "${CORVANE_STAGING_DIR}/corvane-tag-serve.service" "${unit}")
file(INSTALL "${CORVANE_STAGING_DIR}/corvane-tag-serve.service"
     DESTINATION "${prefix}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${CORVANE_DEPLOY_DIR}/corvane-tag-serve.logrotate"
     DESTINATION "${logrotate_dir}" RENAME corvane-tag-serve
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
