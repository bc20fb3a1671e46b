// The names that the runtime services themselves use, interned once at
// start-up with their hashes (module/name_table.cpp makes them from the
// list below, which gives the fields too). The job's names are the job's
// own (job/job_names.h).
#pragma once

#include "runtime/ref.h"

// NAME(field, text): one interned name, in the order in which it is made.
#define MARLSTONE_SERVICE_NAMES(NAME) \
    NAME(import_, "__import__")

namespace marlstone {

struct service_name_table {
#define MARLSTONE_NAME_FIELD(field, text) process_lifetime_ref field;
    MARLSTONE_SERVICE_NAMES(MARLSTONE_NAME_FIELD)
#undef MARLSTONE_NAME_FIELD
};

inline service_name_table service_names;

}  // namespace marlstone
