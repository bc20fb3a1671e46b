// The steps of one pair inside the job's loop: take the entry, split off its
// extension, give it a new name, copy the annotation and the image, record
// the pair in the rename list and print its progress line.
#pragma once

#include "job/name_guard.h"
#include "module/failure_record.h"

namespace marlstone {

// Runs lines 33 to 49 for the current `i`. false: the host's exception is
// pending and the failure record is filled.
[[nodiscard]] bool run_pair(name_guard& guard);

}  // namespace marlstone
