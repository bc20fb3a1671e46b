// Start-up: the version check, the steps that make the module, its
// namespace and its tables and resolve the cached builtins and slice, then
// the job, and the one failure exit every failing step leaves through.
// Start-up's failure points stand near the top of this file, above the
// first of the job's (job/copy_rename_job.cpp): no two may share a line
// number (impl_lines_distinct).
#include "module/module_init.h"

#include "job/copy_rename_job.h"
#include "job/job_names.h"
#include "job/job_values.h"
#include "job/steps.h"
#include "module/failure_report.h"
#include "module/module_values.h"
#include "module/name_table.h"
#include "module/version_check.h"
#include "runtime/ref.h"
#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

namespace marlstone {
namespace {

// The module defines no functions: only the terminating entry.
PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

step_result make_constants() {
    if (!job_values.int_one.set(ref::steal(PyInt_FromLong(1)))) MARLSTONE_FAIL(start_up);
    if (!job_values.int_eight.set(ref::steal(PyInt_FromLong(8)))) MARLSTONE_FAIL(start_up);
    return step_result::carry_on();
}

}  // namespace

step_result make_startup_values(const char* module_name) noexcept {
    // A start-up that runs again (the module imported anew after a failed
    // import) first releases what the one before made.
    job_values.clear();
    module_values.clear();
    startup.clear();
    startup.frame_locals_offset = PyFrame_Type.tp_basicsize - static_cast<Py_ssize_t>(sizeof(PyObject*));
    if (!startup.empty_tuple.set(ref::steal(PyTuple_New(0)))) MARLSTONE_FAIL(start_up);
    if (!module_values.empty_bytes.set(ref::steal(PyString_FromStringAndSize(nullptr, 0)))) MARLSTONE_FAIL(start_up);
    // In the debug host the macro names the reference-tracing variant.
    if (!startup.module.set(ref::borrow(Py_InitModule4(module_name, no_methods, nullptr, nullptr, PYTHON_API_VERSION)))) MARLSTONE_FAIL(start_up);
    if (!startup.ns.set(ref::borrow(PyModule_GetDict(startup.module)))) MARLSTONE_FAIL(start_up);
    if (!startup.builtins.set(ref::borrow(PyImport_AddModule("__builtin__")))) MARLSTONE_FAIL(start_up);
    // Taken as found, with whatever attributes it already holds.
    if (!module_values.options.set(ref::borrow(PyImport_AddModule("marlstone_runtime")))) MARLSTONE_FAIL(start_up);
    if (PyObject_SetAttrString(startup.module, "__builtins__", startup.builtins) < 0) MARLSTONE_FAIL(start_up);
    if (!make_name_table()) MARLSTONE_FAIL(start_up);
    if (const step_result made = make_constants(); !made) return made;
    if (!job_values.open.set(get_builtin(names.open))) MARLSTONE_FAIL(resolve_open);
    if (!job_values.range.set(get_builtin(names.range))) MARLSTONE_FAIL(resolve_range);
    if (!job_values.slice_to_8.set(ref::steal(PySlice_New(Py_None, job_values.int_eight, Py_None)))) MARLSTONE_FAIL(make_slice);
    return step_result::carry_on();
}

namespace {

step_result run_steps() {
    if (check_host_version(Py_GetVersion()) < 0) MARLSTONE_FAIL(start_up);
    if (const step_result made = make_startup_values("marlstone"); !made) return made;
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
        startup.module.clear();
        return;
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init marlstone");
}

}  // namespace

void run_startup() noexcept {
    if (!run_steps()) failure_exit();
}

}  // namespace marlstone
