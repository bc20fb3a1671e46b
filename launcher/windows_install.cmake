# The install of a Windows build, included by launcher/CMakeLists.txt: into
# a Windows host's folder, the prefix (C:\Python27, where python.exe stands),
# laid out as pip lays out the wheel there: marlstone.pyd and the launcher
# package into its Lib\site-packages, which the host puts on sys.path, and
# the command marlstone-copy.exe (windows_command.cpp) into its Scripts\. A
# prefix that holds no python.exe is refused before anything is put down.
add_executable(marlstone_command ${CMAKE_CURRENT_LIST_DIR}/windows_command.cpp)
target_compile_options(marlstone_command PRIVATE ${MARLSTONE_WARNINGS})
target_link_options(marlstone_command PRIVATE ${MARLSTONE_PROGRAM_LINK_OPTIONS})
set_target_properties(marlstone_command PROPERTIES OUTPUT_NAME marlstone-copy)

set(_site Lib/site-packages)
# Everything is installed as the one default component: an install of any
# other (`cmake --install --component NAME`) would put nothing down and
# succeed, so it is refused (CMake 3.21 on runs code for every component).
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.21)
  install(CODE "
    if(DEFINED CMAKE_INSTALL_COMPONENT AND NOT CMAKE_INSTALL_COMPONENT STREQUAL \"Unspecified\")
      message(FATAL_ERROR \"this build installs no component \${CMAKE_INSTALL_COMPONENT}: give no --component, and all of it is installed\")
    endif()" ALL_COMPONENTS)
endif()
install(CODE "
  if(NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/python.exe\")
    message(FATAL_ERROR \"\${CMAKE_INSTALL_PREFIX} holds no python.exe: give the Windows host's folder as the prefix (--prefix C:/Python27)\")
  endif()
  set(MARLSTONE_SITE_DIR \"\${CMAKE_INSTALL_PREFIX}/${_site}\")
  set(MARLSTONE_COMMAND_DIR \"\${CMAKE_INSTALL_PREFIX}/Scripts\")
  set(MARLSTONE_INSTALL_FOLDERS \"${MARLSTONE_INSTALL_FOLDERS}\")
  set(MARLSTONE_PACKAGE_FOLDERS \"${MARLSTONE_PACKAGE_FOLDERS}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_folders.cmake)
install(TARGETS ${MARLSTONE_MODULE_TARGETS} LIBRARY DESTINATION ${_site} RUNTIME DESTINATION ${_site})
install(DIRECTORY ${MARLSTONE_PY_release_DIR}/marlstone_copy DESTINATION ${_site} FILES_MATCHING PATTERN "*.py")
install(TARGETS marlstone_command RUNTIME DESTINATION Scripts)
