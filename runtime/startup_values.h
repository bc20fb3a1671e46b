// The process-wide values that start-up makes once and the runtime services
// read: the module and its namespace, the builtins module, the empty tuple
// and the frame layout; and, through runtime/service_names.h,
// the names the services use. Declared here, at the bottom of the include
// graph, so that the runtime services, the job and start-up can all read
// them; only start-up fills them. What only the job reads is the job's
// (job/job_values.h, job/job_names.h).
//
// Every value here is an owned reference held for the rest of the process
// and never released at exit (that would run after the host has
// finalized). The failure exit releases and clears `module`; a start-up
// that runs again (the module imported anew after a failed import)
// replaces each value, releasing the one it held.
#pragma once

#include "runtime/host.h"
#include "runtime/ref.h"
#include "runtime/service_names.h"

namespace marlstone {

struct startup_values {
    process_lifetime_ref module;       // the module object
    process_lifetime_ref ns;           // the module's dictionary
    process_lifetime_ref builtins;     // the host's __builtin__ module
    process_lifetime_ref empty_tuple;
    Py_ssize_t frame_locals_offset = 0;  // byte offset of f_localsplus

    // Releases every value, the last made first, so that a start-up that
    // runs again begins as the first one did. The names stay: they are
    // made anew at their step, and equal texts give equal strings.
    void clear() noexcept {
        builtins.clear();
        ns.clear();
        module.clear();
        empty_tuple.clear();
        frame_locals_offset = 0;
    }
};

inline startup_values startup;

}  // namespace marlstone
