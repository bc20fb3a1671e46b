// Module entry and start-up: the steps that make the module, its namespace
// and its tables, then run the job, and the single failure exit.
#pragma once

#include "runtime/failure_record.h"
#include "runtime/host.h"

namespace marlstone {

// Releases what an earlier start-up made, then makes every start-up value,
// the module named `module_name` among them. The module's start-up and the
// unit tests' host both make them here. A failed result:
// the host's exception is pending and the failure record is filled.
step_result make_startup_values(const char* module_name) noexcept;

// Runs start-up: the version check, the start-up values, then the job;
// the body of `initmarlstone`. Nothing in it throws, and no C++ exception
// may reach the host. On failure the host's exception is pending and
// start-up's module reference is released.
void run_startup() noexcept;

}  // namespace marlstone
