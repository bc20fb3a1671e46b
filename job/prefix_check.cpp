// Refuses a prefix that is a path rather than a plain name.
#include "job/prefix_check.h"

#include "job/global_access.h"
#include "job/job_names.h"
#include "job/job_texts.h"
#include "runtime/runtime_services.h"

namespace marlstone {

namespace {

// 1: `text` holds the separator named by os.<sep_name>; 0: it does not, or
// the host has no such separator (None); -1: failure.
int holds_separator(PyObject* text, PyObject* sep_name) {
    ref sep = global_attr(names.os, sep_name);
    if (!sep) return -1;
    if (sep.get() == Py_None) return 0;
    return PySequence_Contains(text, sep.get());
}

// 1: os.path.splitdrive gives `text` a non-empty drive; 0: no drive; -1: failure.
int has_drive(PyObject* text) {
    ref splitdrive = os_path_attr(names.splitdrive);
    if (!splitdrive) return -1;
    ref parts = call_one_arg(splitdrive.get(), text);
    if (!parts) return -1;
    ref drive = get_item_at(parts.get(), 0);
    if (!drive) return -1;
    return is_true(drive.get());
}

// 1: the host's path module is ntpath, whose file systems take the ':' of
// a name "file:stream" as the start of an alternate data stream of `file`;
// 0: another one; -1: failure.
int path_module_is_ntpath() {
    ref name = os_path_attr(names.module_name);
    if (!name) return -1;
    return PyObject_RichCompareBool(name.get(), names.ntpath, Py_EQ);
}

// 1: `text` holds ':' on a host whose path module is ntpath; 0: it does
// not, or the host is another one; -1: failure.
int holds_stream_separator(PyObject* text) {
    int found = PySequence_Contains(text, texts.colon);
    if (found <= 0) return found;
    return path_module_is_ntpath();
}

bool refuse(PyObject* prefix) {
    ref shown = ref::steal(PyObject_Repr(prefix));
    if (!shown) return false;
    PyErr_Format(PyExc_ValueError, "prefix must be a plain name, not a path: %s",
                 PyString_Check(shown.get()) ? PyString_AS_STRING(shown.get()) : "?");
    return false;
}

}  // namespace

bool check_plain_name(PyObject* prefix) {
    if (!PyString_Check(prefix) && !PyUnicode_Check(prefix)) return true;
    int found = holds_separator(prefix, names.sep);
    if (found < 0) return false;
    if (found == 0) found = holds_separator(prefix, names.altsep);
    if (found < 0) return false;
    if (found == 0) found = has_drive(prefix);
    if (found < 0) return false;
    if (found == 0) found = holds_stream_separator(prefix);
    if (found < 0) return false;
    return found == 0 || refuse(prefix);
}

}  // namespace marlstone
