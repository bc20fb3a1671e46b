// The process-wide values that start-up makes once and everything else
// reads: the module and its namespace, the builtins and runtime-options
// modules, a few constants, the cached builtins and slice, and the name
// table. Declared here, at the bottom of the include graph, so that the
// runtime services, the job and start-up can all read them without cycles;
// only start-up (and the unit-test fixture) fills them.
//
// Every value here is an owned reference held for the rest of the process
// and never released at exit (that would run after the host has
// finalized). The failure exit releases and clears `module`; a start-up
// that runs again (the module imported anew after a failed import)
// replaces each value, releasing the one it held.
#pragma once

#include "runtime/host.h"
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

// The name table: interned identifiers and the job's string constants,
// made once at start-up with their hashes computed. Fields are in table
// order; the comment gives the text where the field name differs from it.
struct name_table {
    held_ref fmt_record;    // "{:30} -> {}\n" (plain)
    held_ref fmt_progress;  // "{}/{} {:30} -> {}" (plain)
    held_ref Annotations;
    held_ref JPEGImages;
    held_ref argv;
    held_ref basename;
    held_ref cline_in_traceback;
    held_ref close;
    held_ref copy;
    held_ref exists;
    held_ref ext;
    held_ref file_name;
    held_ref format;
    held_ref from_dir;
    held_ref from_file;
    held_ref from_jpg_dir;
    held_ref from_xml_dir;
    held_ref i;
    held_ref import_;       // "__import__"
    held_ref join;
    held_ref dot_jpg;       // ".jpg" (plain)
    held_ref listdir;
    held_ref makedirs;
    held_ref name;
    held_ref names;
    held_ref num;
    held_ref open;
    held_ref os;
    held_ref path;
    held_ref prefix;
    held_ref range;
    held_ref rename_file;
    held_ref rename_txt;    // "rename.txt" (plain)
    held_ref shutil;
    held_ref splitext;
    held_ref sys;
    held_ref test_;         // "__test__"
    held_ref to_dir;
    held_ref to_file;
    held_ref to_jpg_dir;
    held_ref to_name;
    held_ref to_xml_dir;
    held_ref uuid;
    held_ref uuid1;
    held_ref w;             // "w"
    held_ref write;
    held_ref dot_xml;       // ".xml" (plain)

    // Names the job's safeguards need beyond the table above: flushing each
    // record, checking the prefix, testing new names on disk, and claiming
    // them there before the copies.
    held_ref flush;
    held_ref sep;
    held_ref altsep;
    held_ref splitdrive;
    held_ref lexists;
    held_ref O_WRONLY;
    held_ref O_CREAT;
    held_ref O_EXCL;
    held_ref O_BINARY;
    held_ref getsize;
    held_ref remove;
};

inline startup_values startup;
inline name_table names;

}  // namespace marlstone
