// The failure report: one traceback entry for the pending exception, with
// its code object taken from, or added to, the traceback code cache.
#include "module/failure_report.h"

#include "module/traceback_code_cache.h"
#include "module/module_values.h"
#include "module/traceback_option.h"
#include "runtime/ref.h"
#include "runtime/startup_values.h"

namespace marlstone {
namespace {

// An empty code object that only names the place: file, function, line.
ref make_code(const char* function_name, const char* impl_file, int impl_line, int step_line,
              const char* file_name) {
    const ref file = ref::steal(PyString_FromString(file_name));
    if (!file) return ref();
    // A zero impl_line gives the bare name, such as "init marlstone"; any other adds the place in
    // parentheses, as in "init marlstone (FILE:LINE)".
    const ref function = ref::steal(
        impl_line == 0 ? PyString_FromString(function_name)
                       : PyString_FromFormat("%s (%s:%d)", function_name, impl_file, impl_line));
    if (!function) return ref();
    PyObject* none = startup.empty_tuple;
    // With an empty line table, the code's first line, step_line, answers for every instruction,
    // and that is the line the traceback shows.
    return ref::steal(reinterpret_cast<PyObject*>(
        PyCode_New(0, 0, 0, 0, module_values.empty_bytes, none, none, none, none, none, file.get(),
                   function.get(), step_line, module_values.empty_bytes)));
}

PyCodeObject* as_code(const ref& code) {
    return reinterpret_cast<PyCodeObject*>(code.get());
}

}  // namespace

void add_traceback_entry(const char* function_name, const char* impl_file, int impl_line,
                         int step_line, const char* file_name) {
    PyThreadState* tstate = PyThreadState_GET();
    if (impl_line != 0) impl_line = implementation_line_to_report(tstate, impl_line);
    const int key = impl_line != 0 ? -impl_line : step_line;

    ref code = code_cache.lookup(key);
    if (!code) {
        code = make_code(function_name, impl_file, impl_line, step_line, file_name);
        if (!code) return;
        // The cache takes its own reference, so `code` stays valid below even when nothing could
        // be stored.
        code_cache.insert(key, as_code(code));
    }
    // This frame is never run: it only carries the code object into the traceback. Its globals are
    // the module's namespace, so startup.ns must be set by now.
    const ref frame = ref::steal(
        reinterpret_cast<PyObject*>(PyFrame_New(tstate, as_code(code), startup.ns, nullptr)));
    if (!frame) return;
    reinterpret_cast<PyFrameObject*>(frame.get())->f_lineno = step_line;
    // The traceback takes its own reference to the frame; the local one ends on return.
    PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace marlstone
