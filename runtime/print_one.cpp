// The print statement with one item, on the host's sys.stdout.
#include "runtime/runtime_services.h"

namespace marlstone {

int print_one(PyObject* obj) {
    PyObject* lent = PySys_GetObject(const_cast<char*>("stdout"));
    if (!lent) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        return -1;
    }
    // Held for the whole statement: writing may rebind sys.stdout.
    const ref stream = ref::borrow(lent);
    if (PyFile_SoftSpace(stream.get(), 0) && PyFile_WriteString(" ", stream.get()) < 0) return -1;
    if (PyFile_WriteObject(obj, stream.get(), Py_PRINT_RAW) < 0) return -1;
    if (PyFile_WriteString("\n", stream.get()) < 0) return -1;
    return 0;
}

}  // namespace marlstone
