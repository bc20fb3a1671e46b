# Every ctest entry's time limit (TIMEOUT), in one table, so that no entry
# can wait for good: past its limit ctest ends it and it fails. Each limit
# is many times the entry's time as measured on a machine of 2 cores with
# nothing else running (docs/development.md, "Time limits"); the check
# `every_entry_has_a_time_limit` fails any entry that has none.
#
#   marlstone_time_limit(<seconds> <entry>...)
#     the limit of the given entries.
#   marlstone_e2e_time_limit(<file> <host> <out-var>)
#     the limit of the end-to-end file <file> (test_job.py) under the host
#     <host> (a key of the table of tests/pytest_entries.cmake).

# Entries that take at most half a minute: the checks, the unit binaries,
# the launcher's unit tests, the fixtures.
set(MARLSTONE_QUICK_LIMIT 300)
# An end-to-end file, unless the table below names it: measured at most a
# minute under the machine's release host at full stress.
set(MARLSTONE_E2E_LIMIT 900)
# The end-to-end files that take longer (up to 90 s measured).
set(MARLSTONE_E2E_LIMITS
    test_launcher_jobs.py 2400
    test_launcher_stops.py 1800
    test_launcher_resume.py 1800
    test_launcher_check.py 1200
    test_power_cuts.py 1200
    test_scale.py 1200
    # Ten rounds of 4 and 8 shards on the sshfs test bed, and ten tries of
    # one share on two nodes: about 30 s on 2 cores while the shards fail
    # at once, minutes once they copy.
    test_shards_shared.py 1800)
# How many times as long as the machine's release host a host takes over
# the same cases (the debug interpreter, the sanitizers' instrumented
# module, the Windows host, whose every process wine starts).
set(MARLSTONE_HOST_SLOWDOWN_release 1)
set(MARLSTONE_HOST_SLOWDOWN_debug 2)
set(MARLSTONE_HOST_SLOWDOWN_i386 2)
set(MARLSTONE_HOST_SLOWDOWN_asan 3)
set(MARLSTONE_HOST_SLOWDOWN_win64_host 4)
set(MARLSTONE_HOST_SLOWDOWN_win32_host 4)
# The install, the instruction guard under valgrind, the Windows host's
# CMake install and its runs under wine.
set(MARLSTONE_SLOW_LIMIT 900)

function(marlstone_time_limit seconds)
  set_tests_properties(${ARGN} PROPERTIES TIMEOUT ${seconds})
endfunction()

function(marlstone_e2e_time_limit file host out)
  set(limit ${MARLSTONE_E2E_LIMIT})
  list(FIND MARLSTONE_E2E_LIMITS ${file} at)
  if(at GREATER_EQUAL 0)
    math(EXPR at "${at} + 1")
    list(GET MARLSTONE_E2E_LIMITS ${at} limit)
  endif()
  if(NOT DEFINED MARLSTONE_HOST_SLOWDOWN_${host})
    message(FATAL_ERROR "marlstone_e2e_time_limit: no slowdown for the host ${host}")
  endif()
  math(EXPR limit "${limit} * ${MARLSTONE_HOST_SLOWDOWN_${host}}")
  set(${out} ${limit} PARENT_SCOPE)
endfunction()
