// The names that start-up and the failure report use themselves, interned
// once at start-up with their hashes (module/name_table.cpp makes them from
// the list below, which gives the fields too).
#pragma once

#include "runtime/ref.h"

// NAME(field, text): one interned name, in the order in which it is made.
#define MARLSTONE_MODULE_NAMES(NAME) \
    NAME(cline_in_traceback, "cline_in_traceback")

namespace marlstone {

struct module_name_table {
#define MARLSTONE_NAME_FIELD(field, text) process_lifetime_ref field;
    MARLSTONE_MODULE_NAMES(MARLSTONE_NAME_FIELD)
#undef MARLSTONE_NAME_FIELD
};

inline module_name_table module_names;

}  // namespace marlstone
