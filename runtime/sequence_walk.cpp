// Walking the loop's sequence: exact lists and tuples in place by position,
// anything else through its iterator.
#include "runtime/runtime_services.h"

namespace marlstone {

sequence_walk::sequence_walk(ref seq) {
    PyObject* s = seq.get();
    if (PyList_CheckExact(s) || PyTuple_CheckExact(s)) {
        in_place_ = true;
        seq_ = std::move(seq);
        return;
    }
    seq_ = ref::steal(PyObject_GetIter(s));
}

int sequence_walk::next(ref& item) {
    if (!seq_) return 0;
    PyObject* s = seq_.get();
    if (in_place_) {
        // The size is read before every turn: the sequence may change while
        // it is walked.
        const Py_ssize_t size = Py_SIZE(s);
        if (pos_ >= size) {
            seq_.reset();
            return 0;
        }
        PyObject* found = PyList_CheckExact(s) ? PyList_GET_ITEM(s, pos_) : PyTuple_GET_ITEM(s, pos_);
        ++pos_;
        item = ref::borrow(found);
        return 1;
    }
    item = ref::steal(Py_TYPE(s)->tp_iternext(s));
    if (item) return 1;
    seq_.reset();
    if (!PyErr_Occurred()) return 0;
    if (exception_matches(PyExc_StopIteration)) {
        PyErr_Clear();
        return 0;
    }
    return -1;
}

}  // namespace marlstone
