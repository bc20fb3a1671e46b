// Matching the pending exception against a class or a tuple of classes,
// reading its errno, and finishing an iteration that ended with or without
// StopIteration.
#include "runtime/pending_exception_aside.h"
#include "runtime/runtime_services.h"

namespace marlstone {
namespace {

// Whether `pending` is a subclass of the exception class `cls`, with the
// pending exception set aside for the test. A failing test is reported as
// unraisable and counts as no match.
int is_subclass_aside(PyObject* pending, PyObject* cls) {
    const pending_exception_aside aside(PyThreadState_GET());
    int result = PyObject_IsSubclass(pending, cls);
    if (result < 0) {
        PyErr_WriteUnraisable(pending);
        result = 0;
    }
    return result;
}

}  // namespace

int exception_matches(PyObject* type_or_tuple) {
    PyObject* pending = PyThreadState_GET()->curexc_type;
    if (pending == type_or_tuple) return 1;
    if (pending && PyExceptionClass_Check(pending)) {
        if (PyExceptionClass_Check(type_or_tuple)) return is_subclass_aside(pending, type_or_tuple);
        if (PyTuple_Check(type_or_tuple)) {
            const Py_ssize_t n = PyTuple_GET_SIZE(type_or_tuple);
            for (Py_ssize_t k = 0; k < n; ++k) {
                PyObject* member = PyTuple_GET_ITEM(type_or_tuple, k);
                if (member == pending) return 1;
                if (PyExceptionClass_Check(member) && is_subclass_aside(pending, member)) return 1;
            }
            return 0;
        }
    }
    return PyErr_GivenExceptionMatches(pending, type_or_tuple);
}

int pending_errno() {
    PyObject* raw_type = nullptr;
    PyObject* raw_value = nullptr;
    PyObject* raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    ref type = ref::steal(raw_type);
    ref value = ref::steal(raw_value);
    ref traceback = ref::steal(raw_traceback);
    int code = 0;
    if (value && PyObject_TypeCheck(value.get(), reinterpret_cast<PyTypeObject*>(PyExc_EnvironmentError))) {
        PyObject* number = reinterpret_cast<PyEnvironmentErrorObject*>(value.get())->myerrno;
        if (number && PyInt_Check(number)) code = static_cast<int>(PyInt_AS_LONG(number));
    }
    // Handed back whole: PyErr_Restore takes over the three references.
    PyErr_Restore(type.release(), value.release(), traceback.release());
    return code;
}

int finish_iteration() {
    if (!PyErr_Occurred()) return 0;
    if (!exception_matches(PyExc_StopIteration)) return -1;
    PyErr_Clear();
    return 0;
}

}  // namespace marlstone
