// Module entry and start-up: the steps that make the module, its namespace
// and its tables, then run the job, and the single failure exit.
#pragma once

#include "module/failure_record.h"
#include "runtime/host.h"

namespace marlstone {

// The version check of start-up: compares the build version 2.7 with the
// running host's version text. Returns 0 when they agree or the warning was
// shown or ignored, -1 when the host's warning filters turned the warning
// into an exception.
int check_host_version(const char* runtime_version);

// Runs start-up steps 1 to 14; the body of `initmarlstone`. Nothing in it
// throws, and no C++ exception may reach the host. On failure the
// host's exception is pending and start-up's module reference is released.
void run_startup() noexcept;

}  // namespace marlstone
