// The process-wide values that start-up makes once and everything else
// reads: the module and its namespace, the builtins and runtime-options
// modules, a few constants, the cached builtins and slice, and the name
// table. Declared here, at the bottom of the include graph, so that the
// runtime services, the job and start-up can all read them without cycles;
// only start-up (and the unit-test fixture) fills them.
//
// Every pointer here is an owned reference that is held for the rest of the
// process and deliberately never released (releasing at process exit would
// run after the host has finalized). The one exception is `module`, which
// the failure exit releases and clears.
#pragma once

#include "runtime/host.h"

namespace marlstone {

struct startup_values {
    PyObject* module = nullptr;       // the module object
    PyObject* ns = nullptr;           // the module's dictionary
    PyObject* builtins = nullptr;     // the host's __builtin__ module
    PyObject* options = nullptr;      // the "marlstone_runtime" module
    PyObject* empty_tuple = nullptr;
    PyObject* empty_bytes = nullptr;
    Py_ssize_t frame_locals_offset = 0;  // byte offset of f_localsplus
    PyObject* int_one = nullptr;
    PyObject* int_eight = nullptr;
    PyObject* open = nullptr;         // cached builtin `open`
    PyObject* range = nullptr;        // cached builtin `range`
    PyObject* slice_to_8 = nullptr;   // slice(None, 8, None)
};

// The name table: interned identifiers and the job's string constants,
// made once at start-up with their hashes computed. Fields are in table
// order; the comment gives the text where the field name differs from it.
struct name_table {
    PyObject* fmt_record = nullptr;    // "{:30} -> {}\n" (plain)
    PyObject* fmt_progress = nullptr;  // "{}/{} {:30} -> {}" (plain)
    PyObject* Annotations = nullptr;
    PyObject* JPEGImages = nullptr;
    PyObject* argv = nullptr;
    PyObject* basename = nullptr;
    PyObject* cline_in_traceback = nullptr;
    PyObject* close = nullptr;
    PyObject* copy = nullptr;
    PyObject* exists = nullptr;
    PyObject* ext = nullptr;
    PyObject* file_name = nullptr;
    PyObject* format = nullptr;
    PyObject* from_dir = nullptr;
    PyObject* from_file = nullptr;
    PyObject* from_jpg_dir = nullptr;
    PyObject* from_xml_dir = nullptr;
    PyObject* i = nullptr;
    PyObject* import_ = nullptr;       // "__import__"
    PyObject* join = nullptr;
    PyObject* dot_jpg = nullptr;       // ".jpg" (plain)
    PyObject* listdir = nullptr;
    PyObject* makedirs = nullptr;
    PyObject* name = nullptr;
    PyObject* names = nullptr;
    PyObject* num = nullptr;
    PyObject* open = nullptr;
    PyObject* os = nullptr;
    PyObject* path = nullptr;
    PyObject* prefix = nullptr;
    PyObject* range = nullptr;
    PyObject* rename_file = nullptr;
    PyObject* rename_txt = nullptr;    // "rename.txt" (plain)
    PyObject* shutil = nullptr;
    PyObject* splitext = nullptr;
    PyObject* sys = nullptr;
    PyObject* test_ = nullptr;         // "__test__"
    PyObject* to_dir = nullptr;
    PyObject* to_file = nullptr;
    PyObject* to_jpg_dir = nullptr;
    PyObject* to_name = nullptr;
    PyObject* to_xml_dir = nullptr;
    PyObject* uuid = nullptr;
    PyObject* uuid1 = nullptr;
    PyObject* w = nullptr;             // "w"
    PyObject* write = nullptr;
    PyObject* dot_xml = nullptr;       // ".xml" (plain)

    // Names the job's safeguards need beyond the table above: flushing each
    // record, checking the prefix, and testing new names on disk.
    PyObject* flush = nullptr;
    PyObject* sep = nullptr;
    PyObject* altsep = nullptr;
    PyObject* splitdrive = nullptr;
    PyObject* lexists = nullptr;
};

inline startup_values startup;
inline name_table names;

}  // namespace marlstone
