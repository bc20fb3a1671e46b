# The Windows host itself, built from its own sources with mingw-w64, of
# the build's width (MARLSTONE_WINDOWS_BITS: x64, or x86 in the win32
# build; the names below say win64 for both):
# python27.dll, python.exe and the standard library laid out as the host's
# Windows installer lays it out (python.exe and python27.dll beside Lib\),
# into ${CMAKE_BINARY_DIR}/host/python. Included by cmake/platform.cmake in
# the windows-gnu build.
#
# The sources are Debian's source package of the host, the same version as
# the machine's own interpreter, which scripts/setup.sh --platforms fetches
# into build/host-source. They are unpacked into this build folder once,
# with the project's own patches applied (platform/win64/host_patches, each
# with its reason on its first line), and compiled as the host's own Windows
# build compiles them: the core files PCbuild/pythoncore.vcxproj lists, with
# PC/pyconfig.h, into python27.dll, and Modules/python.c into python.exe.
#
# Sets:
#   MARLSTONE_WIN64_HOST_DIR     the host's folder (python.exe, python27.dll, Lib)
#   MARLSTONE_WIN64_HOST_IMPORT  python27.dll's import library, for programs
#                                that embed the real host (the unit tests);
#                                the module links the one made from the
#                                project's .def instead, in host/lib
#   MARLSTONE_WIN64_HOST_INCLUDE the host's own headers and PC/pyconfig.h

set(MARLSTONE_HOST_SOURCE_PACKAGE ${CMAKE_SOURCE_DIR}/build/host-source CACHE PATH
    "the folder holding the host's Debian source package (.dsc and its files)")
file(GLOB _dsc ${MARLSTONE_HOST_SOURCE_PACKAGE}/python2.7_*.dsc)
if(NOT _dsc)
  message(FATAL_ERROR "no source package of the host in ${MARLSTONE_HOST_SOURCE_PACKAGE}: "
                      "run scripts/setup.sh --platforms")
endif()
list(GET _dsc 0 _dsc)

set(_src ${CMAKE_BINARY_DIR}/host/src)
file(GLOB _patches ${CMAKE_SOURCE_DIR}/platform/win64/host_patches/*.patch)
list(SORT _patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_patches} ${_dsc})
# The unpacked tree is kept while the package and the patches stay the same.
set(_unpacked_for "${_dsc}")
foreach(_patch IN LISTS _patches)
  file(SHA256 ${_patch} _sum)
  string(APPEND _unpacked_for "\n${_patch} ${_sum}")
endforeach()
set(_stamp ${CMAKE_BINARY_DIR}/host/src.stamp)
set(_had "")
if(EXISTS ${_stamp})
  file(READ ${_stamp} _had)
endif()
if(NOT _had STREQUAL _unpacked_for)
  message(STATUS "Unpacking the host's sources: ${_dsc}")
  file(REMOVE_RECURSE ${_src} ${_stamp})
  find_program(MARLSTONE_DPKG_SOURCE dpkg-source REQUIRED)
  find_program(MARLSTONE_PATCH patch REQUIRED)
  execute_process(COMMAND ${MARLSTONE_DPKG_SOURCE} -x ${_dsc} ${_src}
                  OUTPUT_QUIET RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "dpkg-source could not unpack ${_dsc}")
  endif()
  foreach(_patch IN LISTS _patches)
    message(STATUS "  applying ${_patch}")
    execute_process(COMMAND ${MARLSTONE_PATCH} -p1 -s -i ${_patch}
                    WORKING_DIRECTORY ${_src} RESULT_VARIABLE _failed)
    if(_failed)
      message(FATAL_ERROR "${_patch} does not apply to ${_src}")
    endif()
  endforeach()
  file(WRITE ${_stamp} "${_unpacked_for}")
endif()

# The core: what the host's own Windows build puts into python27.dll.
file(READ ${_src}/PCbuild/pythoncore.vcxproj _project)
string(REGEX MATCHALL "<ClCompile Include=\"[^\"]+\"" _items "${_project}")
set(_core_sources "")
foreach(_item IN LISTS _items)
  string(REGEX REPLACE "^<ClCompile Include=\"\\.\\.\\\\(.*)\"$" "\\1" _file "${_item}")
  string(REPLACE "\\" "/" _file "${_file}")
  list(APPEND _core_sources ${_src}/${_file})
endforeach()
list(LENGTH _core_sources _count)
message(STATUS "The Windows host: ${_count} core files of PCbuild/pythoncore.vcxproj")

set(MARLSTONE_WIN64_HOST_DIR ${CMAKE_BINARY_DIR}/host/python)
set(MARLSTONE_WIN64_HOST_INCLUDE ${_src}/Include ${_src}/PC)
# The host's sources are its own: compiled as its build compiles them with
# gcc (the integer overflow checks need wrapping arithmetic), their warnings
# not the project's.
set(_host_options -O2 -fwrapv -fno-strict-aliasing -w)
# PC/pyconfig.h derives MS_WIN64 from _WIN64 for MSVC alone; gcc is told,
# as the host's own build of extensions with mingw tells it.
set(_host_definitions WIN32)
if(MARLSTONE_WINDOWS_BITS EQUAL 64)
  list(APPEND _host_definitions MS_WIN64)
endif()

enable_language(C)
add_library(marlstone_win64_python27 SHARED ${_core_sources})
target_include_directories(marlstone_win64_python27 PRIVATE ${MARLSTONE_WIN64_HOST_INCLUDE} ${_src}/Python ${_src}/Modules/zlib)
target_compile_definitions(marlstone_win64_python27 PRIVATE ${_host_definitions} _USRDLL Py_BUILD_CORE Py_ENABLE_SHARED
                           MS_DLL_ID="2.7")
target_compile_options(marlstone_win64_python27 PRIVATE ${_host_options})
target_link_libraries(marlstone_win64_python27 PRIVATE ws2_32)
target_link_options(marlstone_win64_python27 PRIVATE -static-libgcc -s)
set_target_properties(marlstone_win64_python27 PROPERTIES
                      PREFIX "" OUTPUT_NAME python27 IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a
                      RUNTIME_OUTPUT_DIRECTORY ${MARLSTONE_WIN64_HOST_DIR}
                      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host/python-import)
set(MARLSTONE_WIN64_HOST_IMPORT $<TARGET_LINKER_FILE:marlstone_win64_python27>)

add_executable(marlstone_win64_python ${_src}/Modules/python.c)
target_include_directories(marlstone_win64_python PRIVATE ${MARLSTONE_WIN64_HOST_INCLUDE})
target_compile_definitions(marlstone_win64_python PRIVATE ${_host_definitions} _CONSOLE)
target_compile_options(marlstone_win64_python PRIVATE ${_host_options})
target_link_libraries(marlstone_win64_python PRIVATE marlstone_win64_python27)
target_link_options(marlstone_win64_python PRIVATE -static-libgcc -s)
set_target_properties(marlstone_win64_python PROPERTIES OUTPUT_NAME python
                      RUNTIME_OUTPUT_DIRECTORY ${MARLSTONE_WIN64_HOST_DIR})

# Extension modules of the host that the launcher imports, each built as
# the host's own Windows build builds it (PCbuild/<name>.vcxproj: the same
# sources and definitions) into a .pyd of the host's DLLs folder, which the
# host puts on sys.path. pyexpat: xml.parsers.expat, for the annotations;
# _socket: xml.sax.saxutils imports urllib, which imports socket; select:
# subprocess imports it; _ctypes: the launcher's replace of a file on
# Windows (MoveFileExW), with the host's bundled libffi, whose win64 or
# win32 port gcc assembles (its headers made as its configure makes them;
# cfield.c defines the ffi types on Windows, so libffi's types.c is left
# out); unicodedata:
# pip, which the wheel's tests install with, imports it (through idna).
set(MARLSTONE_WIN64_HOST_EXTENSIONS "")
function(marlstone_win64_host_extension name)
  cmake_parse_arguments(PARSE_ARGV 1 _ext "" "" "SOURCES;DEFINITIONS;INCLUDES;LIBRARIES")
  list(TRANSFORM _ext_SOURCES PREPEND ${_src}/)
  list(TRANSFORM _ext_INCLUDES PREPEND ${_src}/)
  add_library(marlstone_win64_host_${name} MODULE ${_ext_SOURCES})
  target_include_directories(marlstone_win64_host_${name} PRIVATE ${MARLSTONE_WIN64_HOST_INCLUDE} ${_ext_INCLUDES})
  target_compile_definitions(marlstone_win64_host_${name} PRIVATE ${_host_definitions} ${_ext_DEFINITIONS})
  target_compile_options(marlstone_win64_host_${name} PRIVATE ${_host_options})
  target_link_libraries(marlstone_win64_host_${name} PRIVATE marlstone_win64_python27 ${_ext_LIBRARIES})
  target_link_options(marlstone_win64_host_${name} PRIVATE -static-libgcc -s)
  set_target_properties(marlstone_win64_host_${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name} SUFFIX .pyd
                        LIBRARY_OUTPUT_DIRECTORY ${MARLSTONE_WIN64_HOST_DIR}/DLLs)
  set(MARLSTONE_WIN64_HOST_EXTENSIONS ${MARLSTONE_WIN64_HOST_EXTENSIONS} marlstone_win64_host_${name} PARENT_SCOPE)
endfunction()
marlstone_win64_host_extension(pyexpat
  SOURCES Modules/pyexpat.c Modules/expat/xmlparse.c Modules/expat/xmlrole.c Modules/expat/xmltok.c
  DEFINITIONS _CRT_SECURE_NO_WARNINGS PYEXPAT_EXPORTS XML_STATIC
  INCLUDES Modules/expat)
marlstone_win64_host_extension(_socket SOURCES Modules/socketmodule.c LIBRARIES ws2_32)
marlstone_win64_host_extension(select SOURCES Modules/selectmodule.c LIBRARIES ws2_32)
marlstone_win64_host_extension(unicodedata SOURCES Modules/unicodedata.c)
set(_libffi ${_src}/Modules/_ctypes/libffi)
set(VERSION 3.1)
if(MARLSTONE_WINDOWS_BITS EQUAL 64)
  set(TARGET X86_WIN64)
  set(_libffi_port win64.S)
else()
  set(TARGET X86_WIN32)
  set(_libffi_port win32.S)
endif()
set(HAVE_LONG_DOUBLE 0)
set(HAVE_LONG_DOUBLE_VARIANT 0)
set(FFI_EXEC_TRAMPOLINE_TABLE 0)
configure_file(${_libffi}/include/ffi.h.in ${CMAKE_BINARY_DIR}/host/libffi/ffi.h @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/platform/win64/host_libffi/fficonfig.h ${CMAKE_BINARY_DIR}/host/libffi/fficonfig.h
               COPYONLY)
set_source_files_properties(${_libffi}/src/x86/${_libffi_port} PROPERTIES LANGUAGE C)
marlstone_win64_host_extension(_ctypes
  SOURCES Modules/_ctypes/_ctypes.c Modules/_ctypes/callbacks.c Modules/_ctypes/callproc.c
          Modules/_ctypes/cfield.c Modules/_ctypes/malloc_closure.c Modules/_ctypes/stgdict.c
          Modules/_ctypes/libffi/src/prep_cif.c
          Modules/_ctypes/libffi/src/x86/ffi.c Modules/_ctypes/libffi/src/x86/${_libffi_port}
  INCLUDES ../libffi Modules/_ctypes/libffi/include Modules/_ctypes/libffi/src/x86)

# Programs of this build run here under Debian's wine (wine64, or the 32-bit
# wine of the win32 build), in a wine prefix
# kept in the build folder, made once by the build (the host's standard
# library is compiled in it) and used by every test.
set(MARLSTONE_WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
if(NOT MARLSTONE_WINE)
  message(FATAL_ERROR "the Windows build needs the toolchain's emulator (wine64, or the 32-bit wine that scripts/wine32_root.sh unpacks)")
endif()
set(MARLSTONE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(MARLSTONE_WINE_ENV
    "WINEPREFIX=${MARLSTONE_WINE_PREFIX}"
    "WINEDEBUG=-all"
    # No Mono or Gecko: nothing here is .NET or HTML.
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "DISPLAY=")
add_custom_command(OUTPUT ${MARLSTONE_WINE_PREFIX}/system.reg
                   COMMAND ${CMAKE_COMMAND} -E env ${MARLSTONE_WINE_ENV}
                           sh ${CMAKE_SOURCE_DIR}/tests/win64/wine_prefix.sh ${MARLSTONE_WINE}
                   COMMENT "Making the wine prefix")
add_custom_target(marlstone_wine_prefix DEPENDS ${MARLSTONE_WINE_PREFIX}/system.reg)

# The standard library as the installer lays it out, beside python.exe, less
# its own tests; compiled once by the host itself, since the tests' children
# write no compiled files.
set(_lib_stamp ${CMAKE_BINARY_DIR}/host/lib.stamp)
add_custom_command(OUTPUT ${_lib_stamp}
                   COMMAND ${CMAKE_COMMAND} -DFROM=${_src}/Lib -DTO=${MARLSTONE_WIN64_HOST_DIR}
                           -P ${CMAKE_CURRENT_LIST_DIR}/win64_host_lib.cmake
                   COMMAND ${CMAKE_COMMAND} -E env ${MARLSTONE_WINE_ENV}
                           ${MARLSTONE_WINE} $<TARGET_FILE:marlstone_win64_python> -m compileall -q
                           ${MARLSTONE_WIN64_HOST_DIR}/Lib > ${CMAKE_BINARY_DIR}/host/compileall.log
                   COMMAND ${CMAKE_COMMAND} -E touch ${_lib_stamp}
                   DEPENDS marlstone_win64_python marlstone_wine_prefix ${CMAKE_CURRENT_LIST_DIR}/win64_host_lib.cmake
                   COMMENT "Laying out and compiling the Windows host's standard library")
add_custom_target(marlstone_win64_host ALL DEPENDS ${_lib_stamp})
add_dependencies(marlstone_win64_host ${MARLSTONE_WIN64_HOST_EXTENSIONS})

# python.exe under wine64 as a command of this machine (the host under test
# of the tests that run the module).
set(_python_exe ${MARLSTONE_WIN64_HOST_DIR}/python.exe)
set(MARLSTONE_WIN64_HOST_COMMAND ${CMAKE_BINARY_DIR}/host/bin/python2.7)
get_filename_component(_wine_dir ${MARLSTONE_WINE} DIRECTORY)
set(MARLSTONE_WINESERVER ${_wine_dir}/wineserver)
configure_file(${CMAKE_SOURCE_DIR}/tests/win64/wine_python.sh.in ${MARLSTONE_WIN64_HOST_COMMAND}
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
               WORLD_READ WORLD_EXECUTE)
