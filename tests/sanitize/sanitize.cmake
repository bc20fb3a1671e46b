# The test side of MARLSTONE_SANITIZE=ON: included by tests/CMakeLists.txt
# after the unit and e2e entries exist. The build flags themselves are set
# once, in the top-level CMakeLists.txt, for every target.
#
# - Every report goes to a file under sanitizer-reports/ of the build dir
#   (log_path), and the cleanup entry sanitizer_reports_check fails when any
#   exists, so that a report from a child process that its test never looked
#   at still fails the run. UBSan stops at the first finding.
# - unit, unit_d: the test binary is instrumented and leak checking is on;
#   lsan.supp drops what the embedded interpreter itself holds at exit.
# - the e2e entries (e2e.*, e2e_d.*) and install: the Python 2 children load
#   the instrumented module (install: from where it was installed), so the
#   ASan runtime is preloaded into them (MARLSTONE_CHILD_PRELOAD, which the
#   harness turns into the child's LD_PRELOAD; /usr/bin/python3 running
#   pytest gets none). Leak checking is off there: the interpreter is linked
#   into the python2.7 executable, so every allocation stack runs through it
#   and no suppression could tell the host's leaks from ours; the project's
#   own heap use is leak-checked in the unit binary, and its references are
#   counted by test_reference_counts.py. A host that runs out of memory on purpose
#   (a test's resource limit) gets NULL from malloc, as without ASan.
#   UBSan ignores log_path and writes to the child's stderr: the harness
#   copies a child's stderr that holds a finding into the report folder
#   (MARLSTONE_SANITIZER_REPORTS).
#   The 20,000-pair scale test is left out: its peak-memory bound means
#   nothing under ASan's quarantine and shadow memory.
# - instructions_per_pair: valgrind cannot run a module built with ASan
#   (the ASan runtime must come first, before valgrind's own preload); the
#   guard, given the runtime as the e2e children are, finds that out and
#   skips.

set(MARLSTONE_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_asan_runtime "${_asan_runtime}" REALPATH)
if(NOT EXISTS "${_asan_runtime}")
  message(FATAL_ERROR "MARLSTONE_SANITIZE: no ASan runtime found (${_asan_runtime})")
endif()

add_test(NAME sanitizer_reports_clear
         COMMAND ${CMAKE_COMMAND} -E rm -rf ${MARLSTONE_SANITIZER_REPORTS})
add_test(NAME sanitizer_reports_check
         COMMAND ${CMAKE_COMMAND} -DDIR=${MARLSTONE_SANITIZER_REPORTS}
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_reports.cmake)
set_tests_properties(sanitizer_reports_clear PROPERTIES FIXTURES_SETUP sanitizer_reports)
marlstone_time_limit(${MARLSTONE_QUICK_LIMIT} sanitizer_reports_clear sanitizer_reports_check)
set_tests_properties(sanitizer_reports_check PROPERTIES FIXTURES_CLEANUP sanitizer_reports)

set(_ubsan_options "halt_on_error=1:print_stacktrace=1")
set(_asan_options "halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1")

foreach(name unit unit_d)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=${_asan_options}:detect_leaks=1:log_path=${MARLSTONE_SANITIZER_REPORTS}/${name}.asan"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=${_ubsan_options}:log_path=${MARLSTONE_SANITIZER_REPORTS}/${name}.ubsan")
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED sanitizer_reports)
endforeach()

foreach(name ${MARLSTONE_E2E_TESTS} install)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=${_asan_options}:detect_leaks=0:allocator_may_return_null=1:log_path=${MARLSTONE_SANITIZER_REPORTS}/${name}.asan"
    "UBSAN_OPTIONS=${_ubsan_options}:log_path=${MARLSTONE_SANITIZER_REPORTS}/${name}.ubsan"
    "MARLSTONE_CHILD_PRELOAD=${_asan_runtime}"
    "MARLSTONE_SANITIZER_REPORTS=${MARLSTONE_SANITIZER_REPORTS}"
    "PYTEST_ADDOPTS=-m 'not slow and not nodes'")
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED sanitizer_reports)
endforeach()
# A file whose every case is slow (test_scale.py) or on the nodes
# (test_shards_shared.py) selects none here, which
# pytest ends with 5: that entry shows as skipped, not failed.
set_tests_properties(${MARLSTONE_E2E_TESTS} PROPERTIES SKIP_RETURN_CODE 5)

if(TEST instructions_per_pair)
  set_property(TEST instructions_per_pair APPEND PROPERTY ENVIRONMENT
    "MARLSTONE_CHILD_PRELOAD=${_asan_runtime}")
endif()

# The launcher's unit tests run the job in children of the host, which load
# the instrumented module: the ASan runtime comes first in them, leak
# checking off as for the e2e children.
foreach(name ${MARLSTONE_LAUNCHER_UNIT_TESTS})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "LD_PRELOAD=${_asan_runtime}"
    "ASAN_OPTIONS=${_asan_options}:detect_leaks=0:log_path=${MARLSTONE_SANITIZER_REPORTS}/${name}.asan"
    "UBSAN_OPTIONS=${_ubsan_options}:log_path=${MARLSTONE_SANITIZER_REPORTS}/${name}.ubsan")
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED sanitizer_reports)
endforeach()
