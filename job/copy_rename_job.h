// The copy-rename job: the module body that copies every annotation/image
// pair of the source root into the destination root under a new name,
// records it in the rename list and prints a progress line.
#pragma once

#include "runtime/failure_record.h"

namespace marlstone {

// Runs the job in the module namespace. A failed result: the host's
// exception is pending, the failure record is filled and the job's own
// temporary references are released.
step_result run_copy_rename_job();

}  // namespace marlstone
