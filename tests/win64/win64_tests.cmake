# The Windows builds' tests, included by tests/CMakeLists.txt. They run
# here under Debian's wine64, or the 32-bit wine of the win32 build (the
# toolchain's CMAKE_CROSSCOMPILING_EMULATOR),
# in the wine prefix that the build makes in the build folder
# (cmake/win64_host.cmake); the first entry below waits for its server. The
# ones here show that the .pyd is a Windows DLL with the one export and the
# imports it must have, that Windows' loader resolves every import by name,
# and that the code needing no host behaves as a Windows program; those of
# win64_host_tests.cmake run it under the Windows host itself.

# The .pyd: a DLL of the build's PE format (PE32+ for x64, PE32 for x86)
# that exports initmarlstone alone and imports from python27.dll (exactly
# the .def's symbols), KERNEL32.dll and msvcrt.dll only; and none of those
# imports passes an object of one C runtime to the other (msvcrt.dll's to
# python.org's msvcr90.dll: a FILE*, errno, a descriptor, a heap block),
# which check_crt_boundary.py is shown refusing on small DLLs built here.
macro(add_pe_checks)
  add_test(NAME win64_pe_imports
           COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_pe.py ${CMAKE_OBJDUMP} ${MARLSTONE_PE_FORMAT}
                   $<TARGET_FILE:marlstone> ${MARLSTONE_HOST_DEF})
  add_test(NAME crt_objects_stay_apart
           COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_crt_boundary.py ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:marlstone> ${MARLSTONE_HOST_HEADERS})
  add_test(NAME crt_boundary_check_refuses
           COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider
                   --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp-crt test_crt_boundary.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(crt_boundary_check_refuses PROPERTIES ENVIRONMENT
                       "MARLSTONE_MINGW_GCC=${CMAKE_CXX_COMPILER};MARLSTONE_DLLTOOL=${MARLSTONE_DLLTOOL};MARLSTONE_OBJDUMP=${CMAKE_OBJDUMP};MARLSTONE_HOST_HEADERS=${MARLSTONE_HOST_HEADERS}")
  marlstone_time_limit(${MARLSTONE_QUICK_LIMIT} win64_pe_imports crt_objects_stay_apart crt_boundary_check_refuses)
endmacro()

# Where the Windows host is not built (wine cannot run this width's programs
# here), only the checks that read the .pyd are made.
if(NOT MARLSTONE_WINDOWS_HOST)
  add_pe_checks()
  return()
endif()

add_test(NAME wine_prefix
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh ${MARLSTONE_WINE})
set_tests_properties(wine_prefix PROPERTIES ENVIRONMENT "${MARLSTONE_WINE_ENV}"
                     FIXTURES_SETUP wine)
# The host command keeps the prefix's wine server running between children;
# once the tests are done it is ended, with what it keeps running (-k
# exits 1 where none runs: nothing to end).
add_test(NAME wine_server_ends COMMAND sh -c "\"$0\" -k || test $? -eq 1" ${MARLSTONE_WINESERVER})
set_tests_properties(wine_server_ends PROPERTIES ENVIRONMENT "${MARLSTONE_WINE_ENV}"
                     FIXTURES_CLEANUP wine)

# The unit tests that need no host, as a Windows program.
add_test(NAME unit_host_free COMMAND marlstone_unit_host_free)
set_tests_properties(unit_host_free PROPERTIES ENVIRONMENT "${MARLSTONE_WINE_ENV}"
                     FIXTURES_REQUIRED wine)

add_pe_checks()

# A stand-in python27.dll made from the .def (every function a stub that
# aborts, every data symbol a zeroed block), beside a program that loads the
# .pyd with Windows' loader and finds initmarlstone in it. Nothing calls it.
set(_stand_in_source ${CMAKE_CURRENT_BINARY_DIR}/stand_in_python27.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MARLSTONE_HOST_DEF})
file(STRINGS ${MARLSTONE_HOST_DEF} _def_lines)
set(_stubs "")
foreach(_line IN LISTS _def_lines)
  if(_line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)([ \t]+DATA)?[ \t]*$")
    if(CMAKE_MATCH_2)
      string(APPEND _stubs "MARLSTONE_STAND_IN_DATA(${CMAKE_MATCH_1})\n")
    else()
      string(APPEND _stubs "MARLSTONE_STAND_IN_FUNCTION(${CMAKE_MATCH_1})\n")
    endif()
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/stand_in_python27.cpp.in ${_stand_in_source} @ONLY)

set(_stand_in_dir ${CMAKE_BINARY_DIR}/stand-in)
add_library(marlstone_stand_in_python27 SHARED ${_stand_in_source} ${MARLSTONE_HOST_DEF})
target_link_options(marlstone_stand_in_python27 PRIVATE ${MARLSTONE_PROGRAM_LINK_OPTIONS})
set_target_properties(marlstone_stand_in_python27 PROPERTIES
                      PREFIX "" OUTPUT_NAME python27 RUNTIME_OUTPUT_DIRECTORY ${_stand_in_dir})

add_executable(marlstone_load_module ${CMAKE_CURRENT_LIST_DIR}/load_module.cpp)
target_compile_options(marlstone_load_module PRIVATE ${MARLSTONE_WARNINGS})
target_link_options(marlstone_load_module PRIVATE ${MARLSTONE_PROGRAM_LINK_OPTIONS})
set_target_properties(marlstone_load_module PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_stand_in_dir})
add_dependencies(marlstone_load_module marlstone_stand_in_python27 marlstone)

# The .pyd by its Windows path: wine maps drive Z: to /.
set(_pyd ${MARLSTONE_PY_release_DIR}/marlstone.pyd)
string(REPLACE "/" "\\" _pyd_windows "Z:${_pyd}")
add_test(NAME win64_module_loads COMMAND marlstone_load_module "${_pyd_windows}")
set_tests_properties(win64_module_loads PROPERTIES ENVIRONMENT "${MARLSTONE_WINE_ENV}"
                     FIXTURES_REQUIRED wine)
marlstone_time_limit(${MARLSTONE_QUICK_LIMIT} wine_prefix wine_server_ends unit_host_free win64_module_loads)
include(${CMAKE_CURRENT_LIST_DIR}/win64_host_tests.cmake)

