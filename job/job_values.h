// The values that only the job reads, made once by start-up after the
// names (module/module_init.cpp): the integer constants, the builtins it
// calls, and the slice that cuts a new name to eight characters. Held as
// the start-up values are (runtime/startup_values.h): never released at
// exit, replaced by a start-up that runs again.
#pragma once

#include "runtime/ref.h"

namespace marlstone {

struct job_value_table {
    process_lifetime_ref int_one;
    process_lifetime_ref int_eight;
    process_lifetime_ref open;         // cached builtin `open`
    process_lifetime_ref range;        // cached builtin `range`
    process_lifetime_ref slice_to_8;   // slice(None, 8, None)

    // Releases every value, the last made first.
    void clear() noexcept {
        slice_to_8.clear();
        range.clear();
        open.clear();
        int_eight.clear();
        int_one.clear();
    }
};

inline job_value_table job_values;

}  // namespace marlstone
