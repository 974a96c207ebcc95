# Runs in CPack's staging folder before each package is made: records how the package installs
# (the updater installs updates the same way), and adds the per-user installer to the archive.
set(top "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(top "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}")
  if(NOT EXISTS "${top}")
    set(top "${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  file(COPY "${CPACK_VESPERIA_INSTALLER}" DESTINATION "${top}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
file(WRITE "${top}/${CPACK_VESPERIA_KIND_PREFIX}lib/${CPACK_VESPERIA_IDENTIFIER}/install-kind" "${CPACK_VESPERIA_INSTALL_KIND}\n")
