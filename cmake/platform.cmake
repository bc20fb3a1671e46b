# The platform facts, in this one place: which host interpreter builds the
# module is made for and where their headers and libraries are, how the
# module is named, linked and what it exports, and the compiler's flags.
# The rest of the build reads only the variables set here.
#
# Three platforms, chosen by the toolchain (docs/platforms.md):
#   linux         the default build. The host is the machine's own
#                 (/usr/bin/python2.7 and python2.7-dbg), or, with
#                 MARLSTONE_HOST_ROOT, one unpacked into that folder, for a
#                 compiler of another width (cmake/toolchain-linux-i386.cmake
#                 with the i386 host that scripts/i386_root.sh unpacks).
#   windows-gnu   cross-built with Debian's mingw-w64, for the 64-bit host
#                 (cmake/toolchain-mingw-w64-x86_64.cmake) or the 32-bit
#                 one (cmake/toolchain-mingw-w64-i686.cmake), against the
#                 project's own Win64 host configuration (platform/win64/)
#                 and an import library for python27.dll made from
#                 platform/win64/python27.def. The Windows host itself
#                 is built from its sources beside it, for the tests that
#                 run under it (cmake/win64_host.cmake).
#   windows-msvc  built with Visual Studio against an installed host (its
#                 include/ and libs/python27.lib). Written for the users who
#                 build so; it cannot be tried on this project's machines.
#
# Sets:
#   MARLSTONE_PLATFORM              linux, windows-gnu or windows-msvc
#   MARLSTONE_HOST_VARIANTS         the host builds: release, and debug where
#                                   the platform's host has one here
#   for each variant V of them:
#     MARLSTONE_V_SUFFIX            "" or "_d", in the module's and targets' names
#     MARLSTONE_V_INCLUDE_DIRS      the host's headers
#     MARLSTONE_V_DEFINITIONS       compile definitions the host's headers need
#     MARLSTONE_V_HOST_LINK         what code that calls the host links
#                                   (Linux: nothing, the host's loader gives
#                                   the module the symbols; Windows:
#                                   python27.dll's import library)
#     MARLSTONE_V_EMBED_LINK        what a program that embeds the host links
#                                   (the unit tests), where the host runs here
#     MARLSTONE_V_PYTHON            the interpreter for the end-to-end tests: a
#                                   path, or empty when tests/ builds one
#                                   (a host unpacked into a folder)
#   MARLSTONE_HOST_HOME             the host's home (PYTHONHOME) when it is
#                                   unpacked into a folder, else empty
#   MARLSTONE_HOST_RUNS             ON where the host runs here: the unit tests
#                                   that embed it and the end-to-end tests
#   MARLSTONE_HOST_SHARED_LIBRARY   the machine's own host library, whose
#                                   symbols the module uses (tests/check_host_def.py);
#                                   empty for the other hosts
#   MARLSTONE_HOST_DEF              (windows-gnu) the .def of python27.dll
#   MARLSTONE_WINDOWS_BITS          (windows-gnu) 64 or 32, the host's width
#   MARLSTONE_PE_FORMAT             (windows-gnu) objdump's name of the .pyd's format
#   MARLSTONE_MODULE_SUFFIX         .so or .pyd
#   MARLSTONE_MODULE_LINK_OPTIONS   the module's link options: its one
#                                   export, the C++ runtime
#   MARLSTONE_MODULE_LINK_DEPENDS   files the module's link reads
#   MARLSTONE_MODULE_CODE_OPTIONS   compile options of the module's own code
#                                   (its libraries and the module)
#   MARLSTONE_PROGRAM_LINK_OPTIONS  link options of the test programs
#   MARLSTONE_PLATFORM_WARNINGS     the project's own warning level
#   MARLSTONE_PLATFORM_WERROR       the flag that makes those errors
#   MARLSTONE_SANITIZER_FLAGS       with MARLSTONE_SANITIZE (Linux only)
#   MARLSTONE_GTEST_SOURCE          GoogleTest's sources, when the tests build
#                                   it for this platform; empty: the
#                                   machine's own (find_package)
#   MARLSTONE_GTEST_INCLUDE_FIRST   a folder GoogleTest's headers must find
#                                   before their own there (its hooks)
# and the compile options that hold for every target of the platform.

set(MARLSTONE_GTEST_SOURCE "")
set(MARLSTONE_GTEST_INCLUDE_FIRST "")
set(MARLSTONE_HOST_HOME "")
set(MARLSTONE_MODULE_LINK_DEPENDS "")
set(MARLSTONE_PROGRAM_LINK_OPTIONS "")
set(MARLSTONE_SANITIZER_FLAGS "")

if(MSVC)
  # --- Windows, Visual Studio ----------------------------------------------
  set(MARLSTONE_PLATFORM windows-msvc)
  # The installed host: Python2_ROOT_DIR may name it (C:/Python27). Its own
  # pyconfig.h asks for python27.lib, or for python27_d.lib in a Debug
  # configuration, which the release host does not ship: build Release.
  find_package(Python2 2.7 EXACT REQUIRED COMPONENTS Development)
  set(MARLSTONE_HOST_VARIANTS release)
  set(MARLSTONE_release_SUFFIX "")
  set(MARLSTONE_release_INCLUDE_DIRS ${Python2_INCLUDE_DIRS})
  set(MARLSTONE_release_DEFINITIONS "")
  set(MARLSTONE_release_HOST_LINK ${Python2_LIBRARIES})
  set(MARLSTONE_HOST_RUNS OFF)
  set(MARLSTONE_MODULE_SUFFIX .pyd)
  # PyMODINIT_FUNC declares initmarlstone __declspec(dllexport); nothing else
  # is exported.
  set(MARLSTONE_MODULE_LINK_OPTIONS "")
  set(MARLSTONE_MODULE_CODE_OPTIONS "")
  # C4834: a step's result (step_result) ignored; an error in any build.
  set(MARLSTONE_PLATFORM_WARNINGS /W4 /permissive- /we4834)
  set(MARLSTONE_PLATFORM_WERROR /WX)
  # cl names __FILE__ by its full path: a traceback's implementation place
  # (cline_in_traceback) is the full path of the source file there.
  if(MARLSTONE_SANITIZE)
    message(FATAL_ERROR "MARLSTONE_SANITIZE is for the Linux build")
  endif()
  return()
endif()

# Both GNU platforms: __FILE__ as a path relative to the source root, the
# implementation file that a traceback entry names.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
# A step's result (step_result) that is ignored is an error in any build.
set(MARLSTONE_PLATFORM_WARNINGS -Wall -Wextra -Werror=unused-result)
set(MARLSTONE_PLATFORM_WERROR -Werror)
# The module's code throws and catches nothing: no C++ exception may cross
# the init call into the host. Built without exception support, it needs no
# unwinder and none of the C++ library's exception classes, so the module
# links almost nothing of the C++ runtime (on Linux nothing that needs a
# glibc above the wheel's tag, packaging/manylinux.py), and a throw
# added to it does not compile.
set(MARLSTONE_MODULE_CODE_OPTIONS -fno-exceptions)

if(WIN32)
  # --- Windows x64 or x86, cross-built with mingw-w64 ---------------------
  set(MARLSTONE_PLATFORM windows-gnu)
  # The width of the Windows host: python.org's 64-bit (AMD64) or 32-bit
  # (x86) build, as the toolchain's compiler gives it. Its PE format, for
  # the checks of the .pyd (tests/win64/check_pe.py).
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(MARLSTONE_WINDOWS_BITS 64)
    set(MARLSTONE_PE_FORMAT pei-x86-64)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(MARLSTONE_WINDOWS_BITS 32)
    set(MARLSTONE_PE_FORMAT pei-i386)
  else()
    message(FATAL_ERROR "no Windows host of ${CMAKE_SIZEOF_VOID_P}-byte pointers")
  endif()
  # Whether the Windows host is built and the tests that run programs under
  # wine are made: off where wine cannot run this width's programs (a kernel
  # without 32-bit support, scripts/runs_32bit.sh), leaving the module and
  # the checks that read it.
  option(MARLSTONE_WINDOWS_HOST "Build the Windows host from its sources and the tests that run under wine" ON)
  if(MARLSTONE_SANITIZE)
    message(FATAL_ERROR "MARLSTONE_SANITIZE is for the Linux build")
  endif()
  # Debian ships no Windows build of the host: its platform-independent
  # headers, copied (a link would lead the compiler back to Debian's own
  # configuration beside them), with the project's own Win64 configuration.
  set(MARLSTONE_HOST_HEADERS /usr/include/python2.7 CACHE PATH
      "the host's platform-independent headers")
  set(_host_include ${CMAKE_BINARY_DIR}/host/include)
  file(GLOB _host_headers ${MARLSTONE_HOST_HEADERS}/*.h)
  list(FILTER _host_headers EXCLUDE REGEX "/pyconfig\\.h$")
  if(NOT _host_headers)
    message(FATAL_ERROR "no host headers in ${MARLSTONE_HOST_HEADERS}")
  endif()
  foreach(_header IN LISTS _host_headers)
    get_filename_component(_name ${_header} NAME)
    configure_file(${_header} ${_host_include}/${_name} COPYONLY)
  endforeach()

  # python27.dll's import library, from the .def that lists the host API the
  # module uses (tests/check_host_def.py keeps it exact).
  set(MARLSTONE_HOST_DEF ${CMAKE_SOURCE_DIR}/platform/win64/python27.def)
  if(MARLSTONE_WINDOWS_BITS EQUAL 32)
    # The one name of the API that differs by width: where size_t is no
    # wider than int, modsupport.h names module creation Py_InitModule4.
    file(READ ${MARLSTONE_HOST_DEF} _def)
    string(REGEX REPLACE "([\n ])Py_InitModule4_64([\n ])" "\\1Py_InitModule4\\2" _def "${_def}")
    set(MARLSTONE_HOST_DEF ${CMAKE_BINARY_DIR}/host/python27.def)
    file(WRITE ${MARLSTONE_HOST_DEF}.new "${_def}")
    configure_file(${MARLSTONE_HOST_DEF}.new ${MARLSTONE_HOST_DEF} COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win64/python27.def)
  endif()
  set(_import_lib ${CMAKE_BINARY_DIR}/host/lib/libpython27.dll.a)
  if(CMAKE_DLLTOOL)
    set(MARLSTONE_DLLTOOL ${CMAKE_DLLTOOL})
  else()
    message(FATAL_ERROR "the Windows toolchain names no CMAKE_DLLTOOL")
  endif()
  add_custom_command(OUTPUT ${_import_lib}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host/lib
                     COMMAND ${MARLSTONE_DLLTOOL} --input-def ${MARLSTONE_HOST_DEF}
                             --dllname python27.dll --output-lib ${_import_lib}
                     DEPENDS ${MARLSTONE_HOST_DEF}
                     COMMENT "Import library for python27.dll")
  add_custom_target(marlstone_host_import_lib DEPENDS ${_import_lib})

  set(MARLSTONE_HOST_VARIANTS release)
  set(MARLSTONE_release_SUFFIX "")
  set(MARLSTONE_release_INCLUDE_DIRS ${_host_include} ${CMAKE_SOURCE_DIR}/platform/win64)
  set(MARLSTONE_release_DEFINITIONS "")
  set(MARLSTONE_release_HOST_LINK ${_import_lib})
  set(MARLSTONE_MODULE_LINK_DEPENDS ${_import_lib})
  set(MARLSTONE_HOST_RUNS OFF)
  set(MARLSTONE_MODULE_SUFFIX .pyd)
  # initmarlstone is the one __declspec(dllexport) symbol (PyMODINIT_FUNC),
  # so it alone is exported. The C++ runtime and libgcc are linked in, so
  # that the module needs no DLL beside the host, KERNEL32 and msvcrt. No
  # symbol table: no Windows debugger reads a COFF one.
  set(MARLSTONE_MODULE_LINK_OPTIONS -static-libgcc -static-libstdc++ -s)
  # Test programs need no DLL but the system's either, under wine64.
  set(MARLSTONE_PROGRAM_LINK_OPTIONS -static)
  set(MARLSTONE_GTEST_SOURCE /usr/src/googletest)
  # The win32 thread model's C++ library has no std::mutex, of which
  # GoogleTest makes its Notification: the project's hook gives it one.
  set(MARLSTONE_GTEST_INCLUDE_FIRST ${CMAKE_SOURCE_DIR}/tests/win64/gtest_custom)
  # The host itself, built from its sources, for the tests that run under it.
  if(MARLSTONE_WINDOWS_HOST)
    include(${CMAKE_CURRENT_LIST_DIR}/win64_host.cmake)
  endif()
  return()
endif()

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "no platform facts for ${CMAKE_SYSTEM_NAME}")
endif()

# --- Linux ------------------------------------------------------------------
set(MARLSTONE_PLATFORM linux)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(MARLSTONE_HOST_RUNS ON)
set(MARLSTONE_MODULE_SUFFIX .so)
# Export initmarlstone and nothing else. The little of the C++ runtime that
# the module uses (operator new and delete, the exception support) is
# linked in, so that an import maps no libstdc++ or libgcc_s: their loading
# and relocation was most of what start-up cost beyond the host's own. The
# version script keeps it hidden.
set(MARLSTONE_MODULE_LINK_OPTIONS "-Wl,--version-script=${CMAKE_SOURCE_DIR}/module/exports.map"
    -static-libstdc++ -static-libgcc)
set(MARLSTONE_MODULE_LINK_DEPENDS ${CMAKE_SOURCE_DIR}/module/exports.map)
if(MARLSTONE_SANITIZE)
  set(MARLSTONE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
set(MARLSTONE_HOST_VARIANTS release debug)
if(NOT MARLSTONE_DEBUG_VARIANT)
  if(MARLSTONE_TESTS)
    message(FATAL_ERROR "the tests run under both interpreters: MARLSTONE_DEBUG_VARIANT=OFF needs MARLSTONE_TESTS=OFF")
  endif()
  set(MARLSTONE_HOST_VARIANTS release)
endif()
set(MARLSTONE_release_SUFFIX "")
set(MARLSTONE_debug_SUFFIX "_d")
set(MARLSTONE_release_HOST_LINK "")
set(MARLSTONE_debug_HOST_LINK "")
# Debian's debug headers are links to the release ones, which then find the
# release configuration; the debug build's one difference is this.
set(MARLSTONE_release_DEFINITIONS "")
set(MARLSTONE_debug_DEFINITIONS Py_DEBUG)

set(MARLSTONE_HOST_ROOT "" CACHE PATH
    "a folder holding the host unpacked (usr/...), for a compiler of another width; empty: the machine's own host")

if(NOT MARLSTONE_HOST_ROOT)
  # The machine's own host, named by path: pyenv shims stand before
  # /usr/bin on PATH.
  if(NOT DEFINED Python2_EXECUTABLE)
    set(Python2_EXECUTABLE /usr/bin/python2.7)
  endif()
  find_package(Python2 2.7 EXACT REQUIRED COMPONENTS Interpreter Development)
  set(MARLSTONE_release_INCLUDE_DIRS ${Python2_INCLUDE_DIRS})
  set(MARLSTONE_release_EMBED_LINK ${Python2_LIBRARIES})
  set(MARLSTONE_release_PYTHON ${Python2_EXECUTABLE})
  if(MARLSTONE_DEBUG_VARIANT)
    find_program(PYTHON2_DBG NAMES python2.7-dbg PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    find_program(PYTHON2_DBG_CONFIG NAMES python2.7-dbg-config PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    execute_process(COMMAND ${PYTHON2_DBG_CONFIG} --includes
                    OUTPUT_VARIABLE _dbg_includes OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "-I" "" _dbg_includes "${_dbg_includes}")
    separate_arguments(PYTHON2_DBG_INCLUDE_DIRS UNIX_COMMAND "${_dbg_includes}")
    find_library(PYTHON2_DBG_LIBRARY NAMES python2.7_d REQUIRED)
    set(MARLSTONE_debug_INCLUDE_DIRS ${PYTHON2_DBG_INCLUDE_DIRS})
    set(MARLSTONE_debug_EMBED_LINK ${PYTHON2_DBG_LIBRARY})
    set(MARLSTONE_debug_PYTHON ${PYTHON2_DBG})
  endif()
  # The host library the module's undefined host symbols are defined in
  # (tests/check_host_def.py).
  get_filename_component(MARLSTONE_HOST_SHARED_LIBRARY "${Python2_LIBRARIES}" REALPATH)
  return()
endif()

# A host unpacked into MARLSTONE_HOST_ROOT, laid out as Debian installs it
# for the compiler's multiarch tuple (i386-linux-gnu for -m32).
set(_root ${MARLSTONE_HOST_ROOT})
set(_tuple ${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT _tuple)
  message(FATAL_ERROR "MARLSTONE_HOST_ROOT: the compiler names no multiarch tuple")
endif()
foreach(_file usr/include/${_tuple}/python2.7/pyconfig.h usr/include/${_tuple}/python2.7_d/pyconfig.h
              usr/lib/${_tuple}/libpython2.7.so usr/lib/${_tuple}/libpython2.7_d.so
              usr/lib/python2.7/os.py)
  if(NOT EXISTS ${_root}/${_file})
    message(FATAL_ERROR "MARLSTONE_HOST_ROOT: ${_root} has no ${_file} (scripts/i386_root.sh unpacks it)")
  endif()
endforeach()
set(MARLSTONE_HOST_HOME ${_root}/usr)
# Python.h's configuration is Debian's multiarch switch, which includes
# <TUPLE/python2.7/pyconfig.h>: the root's include folder serves that.
set(MARLSTONE_release_INCLUDE_DIRS ${_root}/usr/include/python2.7
    ${_root}/usr/include/${_tuple}/python2.7 ${_root}/usr/include)
set(MARLSTONE_debug_INCLUDE_DIRS ${_root}/usr/include/python2.7_d
    ${_root}/usr/include/${_tuple}/python2.7_d ${_root}/usr/include)
# The host's libraries and those they need are found in the root, also by
# the extension modules the host loads: an RPATH, which holds for every
# object of the process, not a RUNPATH.
set(_rpath "${_root}/usr/lib/${_tuple}:${_root}/lib/${_tuple}")
set(MARLSTONE_release_EMBED_LINK ${_root}/usr/lib/${_tuple}/libpython2.7.so
    "-Wl,--disable-new-dtags,-rpath,${_rpath}")
set(MARLSTONE_debug_EMBED_LINK ${_root}/usr/lib/${_tuple}/libpython2.7_d.so
    "-Wl,--disable-new-dtags,-rpath,${_rpath}")
set(MARLSTONE_release_PYTHON "")
set(MARLSTONE_debug_PYTHON "")
set(MARLSTONE_HOST_SHARED_LIBRARY "")
# The machine's GoogleTest is built for the machine's own width.
set(MARLSTONE_GTEST_SOURCE /usr/src/googletest)
