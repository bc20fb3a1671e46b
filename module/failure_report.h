// Failure reports: the traceback entry ("marlstone.py", the step line,
// "init marlstone") that a failed import carries, and the per-process cache
// of the code objects built for those entries.
#pragma once

#include "runtime/host.h"

namespace marlstone {

// Adds one entry to the pending exception's traceback. `impl_file` and
// `impl_line` name the failing call in this project's source; they appear
// in the entry's function name only when the option `cline_in_traceback`
// of "marlstone_runtime" is on. Raises nothing of its own.
void add_traceback_entry(const char* function_name, const char* impl_file, int impl_line,
                         int step_line, const char* file_name);

}  // namespace marlstone
