# Install time, before anything is put down: appends to
# MARLSTONE_INSTALL_FOLDERS the folders that this install will make (the
# package's own folders, MARLSTONE_PACKAGE_FOLDERS, its folder and every
# missing one above it up to the prefix, and the prefix's bin/), deepest
# first, one a line, for the uninstall to remove again where they are
# empty. Needs MARLSTONE_SITE_DIR (site_dir.cmake), MARLSTONE_COMMAND_DIR,
# the command's folder, and MARLSTONE_PACKAGE_FOLDERS, the package's
# folders below its own, by their paths in it.

# Appends `folder` and each missing folder above it, up to and with `top`.
function(marlstone_note_missing folder top)
  while(NOT EXISTS "$ENV{DESTDIR}${folder}")
    file(APPEND "${MARLSTONE_INSTALL_FOLDERS}" "$ENV{DESTDIR}${folder}\n")
    if(folder STREQUAL top)
      break()
    endif()
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endfunction()

foreach(folder IN LISTS MARLSTONE_PACKAGE_FOLDERS)
  if(NOT EXISTS "$ENV{DESTDIR}${MARLSTONE_SITE_DIR}/marlstone_copy/${folder}")
    file(APPEND "${MARLSTONE_INSTALL_FOLDERS}" "$ENV{DESTDIR}${MARLSTONE_SITE_DIR}/marlstone_copy/${folder}\n")
  endif()
endforeach()
marlstone_note_missing("${MARLSTONE_SITE_DIR}/marlstone_copy" "${CMAKE_INSTALL_PREFIX}")
marlstone_note_missing("${MARLSTONE_COMMAND_DIR}" "${CMAKE_INSTALL_PREFIX}")
