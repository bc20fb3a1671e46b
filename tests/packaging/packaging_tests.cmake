# The packaging's entries (docs/packaging.md), included by tests/CMakeLists.txt:
# - in the Linux build against the machine's own host (not the sanitizer
#   build, whose module needs the sanitizers' runtime): both modules within
#   the Linux wheel's tag, as auditwheel would read them
#   (packaging/manylinux.py), and that check refusing small libraries that
#   each break one rule of the tag;
# - in the 64-bit Windows build: the CMake install into a copy of the
#   Windows host, and what it installed run from another folder under wine64.
# The wheels themselves are built and tried by scripts/test_wheels.sh.
if(MARLSTONE_PLATFORM STREQUAL "linux" AND MARLSTONE_HOST_SHARED_LIBRARY AND NOT MARLSTONE_SANITIZE)
  add_test(NAME modules_within_manylinux_tag
           COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/packaging/manylinux.py check
                   $<TARGET_FILE:marlstone> $<TARGET_FILE:marlstone_d>)
  add_test(NAME manylinux_check_refuses
           COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider
                   --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp/manylinux_check_refuses test_manylinux.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(manylinux_check_refuses PROPERTIES FIXTURES_REQUIRED pytest_tmp)
elseif(MARLSTONE_PLATFORM STREQUAL "windows-gnu" AND MARLSTONE_WINDOWS_BITS EQUAL 64 AND MARLSTONE_WINDOWS_HOST)
  add_test(NAME win64_host_cmake_install
           COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider
                   --basetemp=${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp/win64_host_cmake_install test_windows_install.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(win64_host_cmake_install PROPERTIES FIXTURES_REQUIRED "wine;win64_pytest_tmp" ENVIRONMENT
                       "MARLSTONE_WIN64_BUILD=${CMAKE_BINARY_DIR};MARLSTONE_CMAKE=${CMAKE_COMMAND}")
endif()
