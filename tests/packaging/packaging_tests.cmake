# The packaging's entries (docs/packaging.md), included by tests/CMakeLists.txt:
# - in the Linux builds (x86_64 and i386; not the sanitizer build, whose
#   module needs the sanitizers' runtime): the modules within the Linux
#   wheels' tags (manylinux1 and manylinux2014), as auditwheel would read
#   them (packaging/manylinux.py), and importing no name that follows the
#   host's unicode width, which lets the wheels carry cp27m beside cp27mu
#   (packaging/unicode_width.py);
# - in the build against the machine's own host: those checks refusing
#   small libraries that each break one of their rules;
# - in the 64-bit Windows build: the CMake install into a copy of the
#   Windows host, and what it installed run from another folder under wine64.
# The wheels themselves are built and tried by scripts/test_wheels.sh and
# scripts/test_wheels_32bit.sh.
if(MARLSTONE_PLATFORM STREQUAL "linux" AND NOT MARLSTONE_SANITIZE)
  set(_modules $<TARGET_FILE:marlstone>)
  if(TARGET marlstone_d)
    list(APPEND _modules $<TARGET_FILE:marlstone_d>)
  endif()
  add_test(NAME modules_within_manylinux_tag
           COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/packaging/manylinux.py check ${_modules})
  add_test(NAME modules_of_either_unicode_width
           COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/packaging/unicode_width.py check ${_modules})
  marlstone_time_limit(${MARLSTONE_QUICK_LIMIT} modules_within_manylinux_tag modules_of_either_unicode_width)
endif()
if(MARLSTONE_PLATFORM STREQUAL "linux" AND MARLSTONE_HOST_SHARED_LIBRARY AND NOT MARLSTONE_SANITIZE)
  add_test(NAME manylinux_check_refuses
           COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider
                   --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp/manylinux_check_refuses test_manylinux.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  add_test(NAME unicode_width_check_refuses
           COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider
                   --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp/unicode_width_check_refuses test_unicode_width.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(manylinux_check_refuses unicode_width_check_refuses PROPERTIES FIXTURES_REQUIRED pytest_tmp)
  marlstone_time_limit(${MARLSTONE_QUICK_LIMIT} manylinux_check_refuses unicode_width_check_refuses)
elseif(MARLSTONE_PLATFORM STREQUAL "windows-gnu" AND MARLSTONE_WINDOWS_BITS EQUAL 64 AND MARLSTONE_WINDOWS_HOST)
  add_test(NAME win64_host_cmake_install
           COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider
                   --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp/win64_host_cmake_install test_windows_install.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(win64_host_cmake_install PROPERTIES FIXTURES_REQUIRED "wine;win64_pytest_tmp" ENVIRONMENT
                       "MARLSTONE_WIN64_BUILD=${CMAKE_BINARY_DIR};MARLSTONE_CMAKE=${CMAKE_COMMAND}")
  marlstone_time_limit(${MARLSTONE_SLOW_LIMIT} win64_host_cmake_install)
endif()
