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
#   marlstone_pytest_entry(<name> <what>... [WORKING_DIRECTORY <dir>]
#                          [PYTEST_ARGS <arg>...] [ENVIRONMENT <var=value>...]
#                          [LABELS <label>...] [FIXTURES <fixture>...])
#     one entry running pytest on <what> (files, folders) from <dir> (tests/e2e
#     by default), with the temporaries' fixture and the given ones.
#   marlstone_e2e_entries(<name> PYTHON <interpreter> MODULE_DIR <folder>
#                         [FILES <pattern>...] [PYTEST_ARGS ...]
#                         [ENVIRONMENT ...] [FIXTURES ...])
#     one entry per end-to-end file, tests/e2e/test_*.py as pytest would
#     collect them (or those the FILES patterns match), found when the build
#     configures (so a new file gets its entries at the next build): <name>.<file> (e2e.test_job,
#     e2e_win64_host.test_job, ...), labelled <name>, running the file with
#     the host <interpreter> on the module and launcher in <folder>.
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

function(marlstone_pytest_temporaries fixture)
  add_test(NAME ${fixture} COMMAND ${CMAKE_COMMAND} -E make_directory ${MARLSTONE_PYTEST_TMP})
  set_tests_properties(${fixture} PROPERTIES FIXTURES_SETUP ${fixture})
  set(MARLSTONE_PYTEST_TMP_FIXTURE ${fixture} PARENT_SCOPE)
endfunction()

function(marlstone_pytest_entry name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY" "PYTEST_ARGS;ENVIRONMENT;LABELS;FIXTURES")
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
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}" ENVIRONMENT "${arg_ENVIRONMENT}")
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

function(marlstone_e2e_entries name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PYTHON;MODULE_DIR" "FILES;PYTEST_ARGS;ENVIRONMENT;FIXTURES")
  if(NOT arg_FILES)
    set(arg_FILES test_*.py)
  endif()
  list(TRANSFORM arg_FILES PREPEND ${MARLSTONE_E2E_DIR}/)
  file(GLOB files CONFIGURE_DEPENDS RELATIVE ${MARLSTONE_E2E_DIR} ${arg_FILES})
  list(REMOVE_ITEM files test_install.py)
  set(tests ${MARLSTONE_E2E_TESTS})
  foreach(file IN LISTS files)
    get_filename_component(stem ${file} NAME_WE)
    set(spread "")
    if(file IN_LIST MARLSTONE_E2E_SPREAD)
      set(spread -n ${MARLSTONE_E2E_SPREAD_JOBS})
    endif()
    marlstone_pytest_entry(${name}.${stem} ${file} PYTEST_ARGS ${arg_PYTEST_ARGS} ${spread} LABELS ${name}
                           FIXTURES ${arg_FIXTURES}
                           ENVIRONMENT "MARLSTONE_PYTHON=${arg_PYTHON}" "MARLSTONE_MODULE_DIR=${arg_MODULE_DIR}"
                                       ${arg_ENVIRONMENT})
    if(spread)
      set_tests_properties(${name}.${stem} PROPERTIES PROCESSORS ${MARLSTONE_E2E_SPREAD_JOBS})
    endif()
    list(APPEND tests ${name}.${stem})
  endforeach()
  set(MARLSTONE_E2E_TESTS ${tests} PARENT_SCOPE)
endfunction()
