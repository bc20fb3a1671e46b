// The truth test and the addition of an integer constant, with fast paths
// for the singletons and for exact integers, longs and floats.
#include "runtime/int_arith.h"
#include "runtime/runtime_services.h"

#include <longintrepr.h>

namespace marlstone {

int is_true(PyObject* obj) {
    if (obj == Py_True) return 1;
    if (obj == Py_False || obj == Py_None) return 0;
    return PyObject_IsTrue(obj);
}

namespace {

ref long_slot_add(PyObject* obj, PyObject* b_obj) {
    return ref::steal(PyLong_Type.tp_as_number->nb_add(obj, b_obj));
}

}  // namespace

ref add_int_const(PyObject* obj, PyObject* b_obj, host_int b) {
    if (PyInt_CheckExact(obj)) {
        host_int sum = 0;
        if (add_fits<host_int>(PyInt_AS_LONG(obj), b, sum)) return ref::steal(PyInt_FromLong(sum));
        return long_slot_add(obj, b_obj);
    }
    if (PyLong_CheckExact(obj)) {
        const digit* digits = reinterpret_cast<PyLongObject*>(obj)->ob_digit;
        const Py_ssize_t size = Py_SIZE(obj);
        if (size >= -1 && size <= 1) {
            // One digit (30 bits, or 15 in a host built with 15-bit digits)
            // plus a small constant fits any host long.
            const long value = size == 0 ? 0 : static_cast<long>(size) * static_cast<long>(digits[0]);
            return ref::steal(PyLong_FromLong(value + b));
        }
        if (size == 2 || size == -2) {
            const long long magnitude =
                (static_cast<long long>(digits[1]) << PyLong_SHIFT) | static_cast<long long>(digits[0]);
            return ref::steal(PyLong_FromLongLong((size < 0 ? -magnitude : magnitude) + b));
        }
        return long_slot_add(obj, b_obj);
    }
    if (PyFloat_CheckExact(obj)) {
        return ref::steal(PyFloat_FromDouble(static_cast<double>(b) + PyFloat_AS_DOUBLE(obj)));
    }
    return ref::steal(PyNumber_Add(obj, b_obj));
}

}  // namespace marlstone
