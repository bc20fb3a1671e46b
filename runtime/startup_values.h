// The process-wide values that start-up makes once and everything else
// reads: the module and its namespace, the builtins and runtime-options
// modules, a few constants, the cached builtins and slice; and, through
// runtime/names.h, the name table. Declared here, at the bottom of the
// include graph, so that the runtime services, the job and start-up can all
// read them; only start-up fills them.
//
// Every value here is an owned reference held for the rest of the process
// and never released at exit (that would run after the host has
// finalized). The failure exit releases and clears `module`; a start-up
// that runs again (the module imported anew after a failed import)
// replaces each value, releasing the one it held.
#pragma once

#include "runtime/host.h"
#include "runtime/names.h"
#include "runtime/ref.h"

namespace marlstone {

struct startup_values {
    held_ref module;       // the module object
    held_ref ns;           // the module's dictionary
    held_ref builtins;     // the host's __builtin__ module
    held_ref options;      // the "marlstone_runtime" module
    held_ref empty_tuple;
    held_ref empty_bytes;
    Py_ssize_t frame_locals_offset = 0;  // byte offset of f_localsplus
    held_ref int_one;
    held_ref int_eight;
    held_ref open;         // cached builtin `open`
    held_ref range;        // cached builtin `range`
    held_ref slice_to_8;   // slice(None, 8, None)

    // Releases every value, the last made first, so that a start-up that
    // runs again begins as the first one did. The names stay: they are
    // made anew at their step, and equal texts give equal strings.
    void clear() noexcept {
        slice_to_8.clear();
        range.clear();
        open.clear();
        int_eight.clear();
        int_one.clear();
        options.clear();
        builtins.clear();
        ns.clear();
        module.clear();
        empty_bytes.clear();
        empty_tuple.clear();
        frame_locals_offset = 0;
    }
};

inline startup_values startup;

}  // namespace marlstone
