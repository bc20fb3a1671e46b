// Reading the implementation-line option with the pending exception set
// aside.
#include "module/traceback_option.h"

#include "runtime/pending_exception_aside.h"
#include "runtime/ref.h"
#include "module/module_names.h"
#include "module/module_values.h"

namespace marlstone {
namespace {

// The option's value as found in the options module's own dictionary,
// held for the decision (its truth test may run code that rebinds it).
ref read_option() {
    PyObject** dict = _PyObject_GetDictPtr(module_values.options);
    if (!dict || !*dict) return ref();
    return ref::borrow(PyDict_GetItem(*dict, module_names.cline_in_traceback));
}

int decide(int impl_line) {
    const ref value = read_option();
    if (!value) {
        // Created as False, so that the next report finds it.
        PyObject_SetAttr(module_values.options, module_names.cline_in_traceback, Py_False);
        return 0;
    }
    if (value.get() == Py_False) return 0;
    if (value.get() == Py_True) return impl_line;
    // A truth test that fails counts as off.
    return PyObject_Not(value.get()) == 0 ? impl_line : 0;
}

}  // namespace

int implementation_line_to_report(PyThreadState* tstate, int impl_line) {
    if (!module_values.options || !module_names.cline_in_traceback) return impl_line;

    const pending_exception_aside aside(tstate);
    return decide(impl_line);
}

}  // namespace marlstone
