// Shared pieces of the copy-rename job's steps.
#include "job/job_steps.h"

#include "job/job_names.h"
#include "runtime/runtime_services.h"

namespace marlstone {

// Looks up names through the module globals at call time, and reads the errno of a pending
// exception without consuming it. The lookups stop at the first failure and leave its exception
// for the caller.
ref global_attr(PyObject* global, PyObject* attr) {
    ref owner = get_global(global);
    if (!owner) return ref();
    return get_attr(owner.get(), attr);
}

ref os_path_attr(PyObject* attr) {
    ref path = global_attr(names.os, names.path);
    if (!path) return ref();
    return get_attr(path.get(), attr);
}

int has_prefix() {
    ref prefix = get_global(names.prefix);
    if (!prefix) return -1;
    return prefix.get() != Py_None ? 1 : 0;
}

bool bind_sum(PyObject* target, PyObject* left_global, PyObject* right_global) {
    ref left = get_global(left_global);
    if (!left) return false;
    ref right = get_global(right_global);
    if (!right) return false;
    ref sum = ref::steal(PyNumber_Add(left.get(), right.get()));
    return sum && bind(target, sum);
}

int pending_errno() {
    PyObject* raw_type = nullptr;
    PyObject* raw_value = nullptr;
    PyObject* raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    // The fetched value may still be a bare argument or tuple; normalizing makes it an instance,
    // which the field read below needs.
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    ref type = ref::steal(raw_type);
    ref value = ref::steal(raw_value);
    ref traceback = ref::steal(raw_traceback);
    int code = 0;
    // The type check must precede the cast, since myerrno belongs to the EnvironmentError layout.
    // An IOError with errno 17 gives 17; a ValueError, or an errno of None, gives 0.
    if (value && PyObject_TypeCheck(value.get(), reinterpret_cast<PyTypeObject*>(PyExc_EnvironmentError))) {
        PyObject* number = reinterpret_cast<PyEnvironmentErrorObject*>(value.get())->myerrno;
        if (number && PyInt_Check(number)) code = static_cast<int>(PyInt_AS_LONG(number));
    }
    // Handed back whole: PyErr_Restore takes over the three references.
    PyErr_Restore(type.release(), value.release(), traceback.release());
    return code;
}

}  // namespace marlstone
