// Name lookup, attribute fetch and import: how start-up and the job reach
// globals, builtins, attributes and modules.
#include "runtime/runtime_services.h"

namespace marlstone {

ref get_attr(PyObject* obj, PyObject* name) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_getattro) return ref::steal(type->tp_getattro(obj, name));
    if (type->tp_getattr) return ref::steal(type->tp_getattr(obj, PyString_AS_STRING(name)));
    return ref::steal(PyObject_GetAttr(obj, name));
}

ref get_builtin(PyObject* name) {
    ref value = get_attr(startup.builtins, name);
    if (!value) {
        // Whatever the attribute fetch raised gives way to the NameError a
        // script would see.
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", PyString_AS_STRING(name));
    }
    return value;
}

ref import_module(PyObject* name, PyObject* fromlist, int level) {
    // Fetched anew at every import, so a replaced __import__ is honoured;
    // its absence is the builtins' own attribute error.
    ref import = get_attr(startup.builtins, service_names.import_);
    if (!import) return ref();
    ref list = fromlist ? ref::borrow(fromlist) : ref::steal(PyList_New(0));
    if (!list) return ref();
    PyObject* globals = PyModule_GetDict(startup.module);
    if (!globals) return ref();
    ref locals = ref::steal(PyDict_New());
    if (!locals) return ref();
    ref level_obj = ref::steal(PyInt_FromLong(level));
    if (!level_obj) return ref();
    return ref::steal(PyObject_CallFunctionObjArgs(import.get(), name, globals, locals.get(),
                                                   list.get(), level_obj.get(), nullptr));
}

}  // namespace marlstone
