// The values that only start-up and the failure report read, made once by
// start-up (module/module_init.cpp): the shared options module, and the
// empty string that a failure report's code object is made with. Held as
// the start-up values are (runtime/startup_values.h): never released at
// exit, replaced by a start-up that runs again.
#pragma once

#include "runtime/ref.h"

namespace marlstone {

struct module_value_table {
    process_lifetime_ref options;      // the shared module "marlstone_runtime"
    process_lifetime_ref empty_bytes;

    // Releases every value.
    void clear() noexcept {
        options.clear();
        empty_bytes.clear();
    }
};

inline module_value_table module_values;

}  // namespace marlstone
