# The tests that run under the Windows host itself, built from its sources
# (cmake/win64_host.cmake), under wine; included by win64_tests.cmake:
# the unit tests that embed the host, as a Windows program linked to the
# real python27.dll, and the module's job on sample/ under python.exe. The
# entries are named after the host's width (unit_win64_host,
# unit_win32_host, ...).
set(_host win${MARLSTONE_WINDOWS_BITS}_host)
set(_host_dir ${MARLSTONE_WIN64_HOST_DIR})
string(REPLACE "/" "\\" _host_dir_windows "Z:${_host_dir}")
# python27.dll is found on the Windows PATH, the standard library through
# the host's home.
set(MARLSTONE_WIN64_HOST_ENV ${MARLSTONE_WINE_ENV} "WINEPATH=${_host_dir_windows}"
    "PYTHONHOME=${_host_dir_windows}")

add_executable(marlstone_unit_win64 ${MARLSTONE_UNIT_SOURCES} ${MARLSTONE_HOST_FREE_UNIT_SOURCES})
target_link_libraries(marlstone_unit_win64 PRIVATE marlstone_module ${MARLSTONE_WIN64_HOST_IMPORT} GTest::gtest)
target_compile_options(marlstone_unit_win64 PRIVATE ${MARLSTONE_WARNINGS})
target_link_options(marlstone_unit_win64 PRIVATE ${MARLSTONE_PROGRAM_LINK_OPTIONS})
target_precompile_headers(marlstone_unit_win64 PRIVATE <Python.h> <gtest/gtest.h>)
add_dependencies(marlstone_unit_win64 marlstone_win64_host)
add_test(NAME unit_${_host} COMMAND marlstone_unit_win64)
set_tests_properties(unit_${_host} PROPERTIES ENVIRONMENT "${MARLSTONE_WIN64_HOST_ENV}"
                     FIXTURES_REQUIRED wine)

# The unchanged .pyd under the real host: the job on sample/.
add_test(NAME ${_host}_runs_sample
         COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_sample_job.py ${MARLSTONE_WIN64_HOST_COMMAND}
                 ${MARLSTONE_PY_release_DIR} ${CMAKE_SOURCE_DIR}/sample)
set_tests_properties(${_host}_runs_sample PROPERTIES FIXTURES_REQUIRED wine)

# The launcher's own functions under the Windows host, from the staged
# package beside the module.
string(REPLACE "/" "\\" _package_windows "Z:${MARLSTONE_PY_release_DIR}")
add_test(NAME launcher_unit_${_host}
         COMMAND ${MARLSTONE_WIN64_HOST_COMMAND} ${CMAKE_SOURCE_DIR}/tests/launcher/run_tests.py)
set_tests_properties(launcher_unit_${_host} PROPERTIES FIXTURES_REQUIRED wine
                     ENVIRONMENT "PYTHONPATH=${_package_windows}")

# The whole end-to-end suite under the 64-bit Windows host, one entry per
# file as on Linux (e2e_win64_host.test_job, ...), with the module, the
# reference script, the launcher and the harness's children all run by
# python.exe under wine64; each case that cannot run there skips with its
# reason (harness.WINDOWS_CANNOT, listed in docs/platforms.md). The entries
# are made as the Linux hosts' are (tests/pytest_entries.cmake), with the
# files each host runs, and its stress, from the table there (the 32-bit
# host, which differs from the 64-bit one in its width alone, runs the files
# of what Windows does otherwise and the job's own file).
marlstone_pytest_temporaries(win64_pytest_tmp)
marlstone_e2e_entries(e2e_${_host} HOST ${_host} PYTHON ${MARLSTONE_WIN64_HOST_COMMAND}
                      MODULE_DIR ${MARLSTONE_PY_release_DIR} PYTEST_ARGS -rs FIXTURES wine)
# The unit binary and the job on sample/ start the host under wine once or
# a few times; the launcher's unit tests start it for many children.
marlstone_time_limit(${MARLSTONE_QUICK_LIMIT} unit_${_host} ${_host}_runs_sample)
marlstone_time_limit(${MARLSTONE_SLOW_LIMIT} launcher_unit_${_host})
