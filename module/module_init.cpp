// Start-up: steps 1 to 14 that make the module, its namespace and its
// tables, resolve the cached builtins and slice, run the job, and the one
// failure exit every failing step leaves through.
#include "module/module_init.h"

#include "job/copy_rename_job.h"
#include "module/failure_report.h"
#include "module/name_table.h"
#include "runtime/ref.h"
#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

namespace marlstone {
namespace {

// The host's API version for 2.7, passed to module creation.
constexpr int host_api_version = 1013;
static_assert(host_api_version == PYTHON_API_VERSION);

// The module defines no functions: only the terminating entry.
PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

// Takes a reference of start-up's own to an object a host call lent.
PyObject* keep(PyObject* lent) {
    return ref::borrow(lent).release();
}

bool make_constants() {
    startup.int_one = PyInt_FromLong(1);
    if (!startup.int_one) MS_FAIL(1);
    startup.int_eight = PyInt_FromLong(8);
    if (!startup.int_eight) MS_FAIL(1);
    return true;
}

bool run_steps() {
    if (check_host_version(Py_GetVersion()) < 0) MS_FAIL(1);
    startup.frame_locals_offset = PyFrame_Type.tp_basicsize - static_cast<Py_ssize_t>(sizeof(PyObject*));
    startup.empty_tuple = PyTuple_New(0);
    if (!startup.empty_tuple) MS_FAIL(1);
    startup.empty_bytes = PyString_FromStringAndSize(nullptr, 0);
    if (!startup.empty_bytes) MS_FAIL(1);
    // In the debug host the macro names the reference-tracing variant.
    startup.module = keep(Py_InitModule4("marlstone", no_methods, nullptr, nullptr, host_api_version));
    if (!startup.module) MS_FAIL(1);
    startup.ns = keep(PyModule_GetDict(startup.module));
    if (!startup.ns) MS_FAIL(1);
    startup.builtins = keep(PyImport_AddModule("__builtin__"));
    if (!startup.builtins) MS_FAIL(1);
    // Taken as found, with whatever attributes it already holds.
    startup.options = keep(PyImport_AddModule("marlstone_runtime"));
    if (!startup.options) MS_FAIL(1);
    if (PyObject_SetAttrString(startup.module, "__builtins__", startup.builtins) < 0) MS_FAIL(1);
    if (!make_name_table()) MS_FAIL(1);
    if (!make_constants()) return false;
    startup.open = get_builtin(names.open).release();
    if (!startup.open) MS_FAIL(27);
    startup.range = get_builtin(names.range).release();
    if (!startup.range) MS_FAIL(32);
    startup.slice_to_8 = PySlice_New(Py_None, startup.int_eight, Py_None);
    if (!startup.slice_to_8) MS_FAIL(35);
    return run_copy_rename_job();
}

// Leaves the host's exception pending for the importer. Only start-up's
// module reference is dropped; the module stays in the host's module table
// and every other start-up value stays held.
void failure_exit() {
    if (startup.module) {
        if (startup.ns) {
            add_traceback_entry("init marlstone", failure.impl_file, failure.impl_line,
                                failure.step_line, failure.file_name);
        }
        ref::steal(startup.module).reset();
        startup.module = nullptr;
        return;
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init marlstone");
}

}  // namespace

void run_startup() noexcept {
    if (!run_steps()) failure_exit();
}

}  // namespace marlstone
