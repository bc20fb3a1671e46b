// Module entry and start-up: the steps that make the module, its namespace
// and its tables, then run the job, and the single failure exit.
#pragma once

#include "module/failure_record.h"
#include "runtime/host.h"

namespace marlstone {

// Runs start-up steps 1 to 14; the body of `initmarlstone`. Nothing in it
// throws, and no C++ exception may reach the host. On failure the
// host's exception is pending and start-up's module reference is released.
void run_startup() noexcept;

}  // namespace marlstone
