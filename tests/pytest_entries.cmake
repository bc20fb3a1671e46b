# The ctest entries that run pytest, for every host alike (the Linux
# variants in tests/CMakeLists.txt, the Windows host in
# tests/win64/win64_host_tests.cmake). Each entry keeps pytest's
# temporaries in a folder of its own, pytest-tmp/<entry> of this build's
# tests/ folder, which pytest empties when that entry starts again; pytest
# makes that folder but not its parent, which a fixture entry makes first.
#
#   marlstone_pytest_temporaries(<fixture>)
#     the entry <fixture>, which makes the parent folder, as the fixture
#     every later pytest entry requires.
#   marlstone_pytest_entry(<name> <what>... TIMEOUT <seconds>
#                          [WORKING_DIRECTORY <dir>]
#                          [PYTEST_ARGS <arg>...] [ENVIRONMENT <var=value>...]
#                          [LABELS <label>...] [FIXTURES <fixture>...])
#     one entry running pytest on <what> (files, folders) from <dir> (tests/e2e
#     by default), with the temporaries' fixture and the given ones, ended
#     after <seconds> (tests/time_limits.cmake).
#   marlstone_e2e_entries(<name> HOST <host> PYTHON <interpreter> MODULE_DIR <folder>
#                         [PYTEST_ARGS ...] [ENVIRONMENT ...] [FIXTURES ...])
#     one entry per end-to-end file that the host <host> runs (the table
#     below), of tests/e2e/test_*.py as pytest would collect them, found
#     when the build configures (so a new file gets its entries at the next
#     build): <name>.<file> (e2e.test_job, e2e_win64_host.test_job, ...),
#     labelled <name>, running the file with the host <interpreter> on the
#     module and launcher in <folder>, at the host's stress.
#     test_install.py is left out: it installs this machine's build, and runs
#     in the entry `install` alone. A file of MARLSTONE_E2E_SPREAD, whose
#     many cases each wait on a launcher of their own, is spread over
#     MARLSTONE_E2E_SPREAD_JOBS pytest workers. The entries' names are
#     appended to MARLSTONE_E2E_TESTS.

set(MARLSTONE_E2E_DIR ${CMAKE_CURRENT_LIST_DIR}/e2e)
set(MARLSTONE_PYTEST_TMP ${CMAKE_CURRENT_BINARY_DIR}/pytest-tmp)
set(MARLSTONE_E2E_TESTS "")
set(MARLSTONE_E2E_SPREAD test_launcher_stops.py)
set(MARLSTONE_E2E_SPREAD_JOBS 4)

# What each host runs of the end-to-end suite, and at which stress (the
# count MARLSTONE_STRESS gives the seeded stress tables, e2e/support/
# stress.py; empty: in full). The whole suite at full stress runs once,
# under the machine's release host; every other host runs the files its
# own kind of fault can break (docs/development.md, "What each pass runs").
# The debug interpreter: the references counted, and the failure paths,
# where a reference is most easily dropped twice or kept.
set(MARLSTONE_E2E_FILES_release ALL)
set(MARLSTONE_E2E_STRESS_release "")
set(MARLSTONE_E2E_FILES_debug test_reference_counts.py test_fault_matrix.py test_faults.py test_traceback_option.py
    test_bad_input.py test_differential.py test_staged_copies.py test_taken_names.py test_mends.py test_job.py)
set(MARLSTONE_E2E_STRESS_debug 2)
# A 32-bit host integer: the job's numbers and the fault matrix's overflows,
# and the launcher's counts of pairs and bytes.
set(MARLSTONE_E2E_FILES_i386 test_job.py test_fault_matrix.py test_differential.py test_bad_input.py
    test_taken_names.py test_faults.py test_scale.py test_launcher_runs.py)
set(MARLSTONE_E2E_STRESS_i386 2)
set(MARLSTONE_E2E_FILES_i386_debug "")
# The sanitizers: every file, since every one runs the module.
set(MARLSTONE_E2E_FILES_asan ALL)
set(MARLSTONE_E2E_STRESS_asan 2)
set(MARLSTONE_E2E_FILES_asan_debug "")
# The Windows host: its own paths, files, names and console, and the job,
# the check, the resume and the runs of shares, where its files, processes
# and paths differ from POSIX.
set(MARLSTONE_E2E_FILES_win64_host test_windows_paths.py test_windows_files.py test_windows_console.py
    test_host_names.py test_job.py test_launcher_check.py test_launcher_resume.py test_launcher_jobs.py
    test_launcher_plans.py)
set(MARLSTONE_E2E_STRESS_win64_host 2)
# The 32-bit Windows host: its own files and the job, where its widths
# differ from the 64-bit host's.
set(MARLSTONE_E2E_FILES_win32_host test_windows_paths.py test_windows_files.py test_windows_console.py
    test_job.py)
set(MARLSTONE_E2E_STRESS_win32_host 2)

function(marlstone_pytest_temporaries fixture)
  add_test(NAME ${fixture} COMMAND ${CMAKE_COMMAND} -E make_directory ${MARLSTONE_PYTEST_TMP})
  set_tests_properties(${fixture} PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT ${MARLSTONE_QUICK_LIMIT})
  set(MARLSTONE_PYTEST_TMP_FIXTURE ${fixture} PARENT_SCOPE)
endfunction()

function(marlstone_pytest_entry name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TIMEOUT" "PYTEST_ARGS;ENVIRONMENT;LABELS;FIXTURES")
  if(NOT arg_TIMEOUT)
    message(FATAL_ERROR "marlstone_pytest_entry(${name}): no TIMEOUT")
  endif()
  if(NOT MARLSTONE_PYTEST_TMP_FIXTURE)
    message(FATAL_ERROR "marlstone_pytest_entry(${name}): marlstone_pytest_temporaries() comes first")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${MARLSTONE_E2E_DIR})
  endif()
  add_test(NAME ${name}
           COMMAND ${PYTHON3} -m pytest -q ${arg_PYTEST_ARGS} -p no:cacheprovider
                   --basetemp=${MARLSTONE_PYTEST_TMP}/${name} ${arg_UNPARSED_ARGUMENTS}
           WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  set(fixtures ${MARLSTONE_PYTEST_TMP_FIXTURE} ${arg_FIXTURES})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}" ENVIRONMENT "${arg_ENVIRONMENT}"
                       TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# The end-to-end files that make the shared-file-system test bed's nodes
# (tests/e2e/support/ssh_nodes.py).
set(MARLSTONE_E2E_NODE_FILES test_ssh_nodes.py test_shared_file_system.py test_shards_shared.py)

function(marlstone_e2e_entries name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HOST;PYTHON;MODULE_DIR" "PYTEST_ARGS;ENVIRONMENT;FIXTURES")
  if(NOT DEFINED MARLSTONE_E2E_FILES_${arg_HOST})
    message(FATAL_ERROR "marlstone_e2e_entries(${name}): the table names no files for the host ${arg_HOST}")
  endif()
  file(GLOB found CONFIGURE_DEPENDS RELATIVE ${MARLSTONE_E2E_DIR} ${MARLSTONE_E2E_DIR}/test_*.py)
  list(REMOVE_ITEM found test_install.py)
  set(files ${MARLSTONE_E2E_FILES_${arg_HOST}})
  if(files STREQUAL "ALL")
    set(files ${found})
  endif()
  foreach(file IN LISTS files)
    if(NOT file IN_LIST found)
      message(FATAL_ERROR "marlstone_e2e_entries(${name}): the host ${arg_HOST}'s files name ${file}, "
                          "which is no end-to-end file")
    endif()
  endforeach()
  set(stress "MARLSTONE_STRESS=${MARLSTONE_E2E_STRESS_${arg_HOST}}")
  set(tests ${MARLSTONE_E2E_TESTS})
  foreach(file IN LISTS files)
    get_filename_component(stem ${file} NAME_WE)
    set(spread "")
    if(file IN_LIST MARLSTONE_E2E_SPREAD)
      set(spread -n ${MARLSTONE_E2E_SPREAD_JOBS})
    endif()
    marlstone_e2e_time_limit(${file} ${arg_HOST} limit)
    marlstone_pytest_entry(${name}.${stem} ${file} PYTEST_ARGS ${arg_PYTEST_ARGS} ${spread} LABELS ${name}
                           FIXTURES ${arg_FIXTURES} TIMEOUT ${limit}
                           ENVIRONMENT "MARLSTONE_PYTHON=${arg_PYTHON}" "MARLSTONE_MODULE_DIR=${arg_MODULE_DIR}"
                                       ${stress} ${arg_ENVIRONMENT})
    if(spread)
      set_tests_properties(${name}.${stem} PROPERTIES PROCESSORS ${MARLSTONE_E2E_SPREAD_JOBS})
    endif()
    if(file IN_LIST MARLSTONE_E2E_NODE_FILES)
      # One test bed of nodes at a time: a node made while another test's
      # bed stands copies that bed's mounts as they are at that moment.
      set_tests_properties(${name}.${stem} PROPERTIES RESOURCE_LOCK marlstone_test_bed_nodes)
    endif()
    list(APPEND tests ${name}.${stem})
  endforeach()
  set(MARLSTONE_E2E_TESTS ${tests} PARENT_SCOPE)
endfunction()
