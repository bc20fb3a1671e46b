# Checks that a step's result cannot be dropped: the compiler, with the
# project's own warning flags, must refuse a snippet that ignores a
# step_result and one that makes a failed result from a bool, and must
# accept the same snippet that tests the result.
#
# Usage: cmake -DCXX=<compiler> -DSOURCE_ROOT=<root> -DWORK_DIR=<folder>
#              "-DFLAGS=<flag;...>" -P check_step_result.cmake
set(head "#include \"runtime/failure_record.h\"\nmarlstone::step_result step() { return marlstone::step_result::carry_on(); }\n")
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
# One snippet: its name, what the compiler must do with it, its body, and
# for a refusal a word that its message must hold, so that a snippet
# refused for another reason (a typo, a missing header) fails the check.
function(expect name expected body reason)
  set(source ${WORK_DIR}/${name}.cpp)
  file(WRITE ${source} "${head}${body}\n")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${FLAGS} -I${SOURCE_ROOT} ${source}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(got accepted)
  elseif(out MATCHES "${reason}")
    set(got refused)
  else()
    set(got "refused for another reason than '${reason}'")
  endif()
  if(got STREQUAL expected)
    message(STATUS "${name}: ${got}, as expected")
  else()
    set(failures "${failures}${name}: expected ${expected}, the compiler ${got} it\n${out}\n" PARENT_SCOPE)
  endif()
endfunction()
expect(kept accepted "void caller() { if (!step()) return; }" "")
expect(ignored refused "void caller() { step(); }" "nodiscard")
expect(false_returned refused "marlstone::step_result caller() { return false; }" "convert")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
