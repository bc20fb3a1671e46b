# `cmake --build BUILD --target uninstall`: removes what the last
# `cmake --install` of BUILD put down (install_manifest.txt), the compiled
# files that the interpreter wrote beside each installed .py (NAME.pyc,
# NAME.pyo), and then the folders that the installs made (INSTALL_FOLDERS,
# written by install_folders.cmake, deepest first), where they are empty.
# The files are read whole and walked line by line, never made into a CMake
# list, so that a path may hold a semicolon too.
#   MANIFEST         BUILD/install_manifest.txt
#   INSTALL_FOLDERS  BUILD/install_folders.txt

# Calls the command `action` with each line of the file at `path`.
function(marlstone_each_line path action)
  file(READ "${path}" left)
  while(NOT left STREQUAL "")
    string(FIND "${left}" "\n" at)
    if(at EQUAL -1)
      set(line "${left}")
      set(left "")
    else()
      string(SUBSTRING "${left}" 0 ${at} line)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${left}" ${at} -1 left)
    endif()
    if(NOT line STREQUAL "")
      cmake_language(CALL ${action} "${line}")
    endif()
  endwhile()
endfunction()

function(marlstone_remove_file path)
  foreach(compiled "" c o)
    if(compiled STREQUAL "" OR path MATCHES "\\.py$")
      if(EXISTS "${path}${compiled}" OR IS_SYMLINK "${path}${compiled}")
        message(STATUS "Removing ${path}${compiled}")
        file(REMOVE "${path}${compiled}")
      endif()
    endif()
  endforeach()
endfunction()

function(marlstone_remove_empty_folder path)
  if(IS_DIRECTORY "${path}")
    file(GLOB _inside "${path}/*" "${path}/.*")
    if(_inside STREQUAL "")
      message(STATUS "Removing ${path}/")
      file(REMOVE_RECURSE "${path}")
    endif()
  endif()
endfunction()

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} is missing (no install was made from this build)")
endif()
marlstone_each_line("${MANIFEST}" marlstone_remove_file)
if(EXISTS "${INSTALL_FOLDERS}")
  marlstone_each_line("${INSTALL_FOLDERS}" marlstone_remove_empty_folder)
  file(REMOVE "${INSTALL_FOLDERS}")
endif()
file(REMOVE "${MANIFEST}")
