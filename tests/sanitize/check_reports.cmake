# Fails when the sanitizer runtimes wrote any report under DIR (the tests
# send them there through log_path): a report from a child process that a
# test did not look at still fails the run. Prints every report it found.
#   cmake -DDIR=<folder> -P check_reports.cmake
if(NOT DEFINED DIR)
  message(FATAL_ERROR "check_reports.cmake: DIR is not set")
endif()
file(GLOB reports "${DIR}/*")
if(reports)
  foreach(report IN LISTS reports)
    file(READ "${report}" text)
    message("==== ${report}\n${text}")
  endforeach()
  list(LENGTH reports count)
  message(FATAL_ERROR "${count} sanitizer report(s) under ${DIR}")
endif()
message(STATUS "no sanitizer reports under ${DIR}")
