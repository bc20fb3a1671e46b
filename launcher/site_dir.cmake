# Install time: asks the interpreter the build is made for
# (MARLSTONE_INSTALL_PYTHON) for its platform site-packages folder under the
# install prefix, as it reports it itself (Debian's: dist-packages under
# /usr/local, site-packages under ~/.local or any other prefix). Asked now,
# not when configuring, because `cmake --install --prefix` sets the prefix
# only now. Sets
#   MARLSTONE_SITE_DIR     that folder
#   MARLSTONE_SITE_SUBDIR  the same relative to the prefix, as install
#                          destinations take it (so that DESTDIR applies)
execute_process(
  COMMAND "${MARLSTONE_INSTALL_PYTHON}" -c
          "import sys; from distutils import sysconfig; sys.stdout.write(sysconfig.get_python_lib(plat_specific=True, prefix=sys.argv[1]))"
          "${CMAKE_INSTALL_PREFIX}"
  OUTPUT_VARIABLE MARLSTONE_SITE_DIR
  RESULT_VARIABLE _site_rc)
if(NOT _site_rc EQUAL 0 OR MARLSTONE_SITE_DIR STREQUAL "")
  message(FATAL_ERROR "${MARLSTONE_INSTALL_PYTHON} did not name its site folder for ${CMAKE_INSTALL_PREFIX}")
endif()
file(RELATIVE_PATH MARLSTONE_SITE_SUBDIR "${CMAKE_INSTALL_PREFIX}" "${MARLSTONE_SITE_DIR}")
