// Item access, slicing and unpacking: exact lists and tuples in place with
// an unsigned bounds test, everything else through the type's own slots or
// the host's generic operations.
#include "runtime/runtime_services.h"

#include <longintrepr.h>

namespace marlstone {
namespace {

// Item k of an exact list or tuple, or null when it is neither or too short.
PyObject* item_in_place(PyObject* obj, Py_ssize_t k) {
    if (PyList_CheckExact(obj)) {
        if (static_cast<size_t>(k) < static_cast<size_t>(PyList_GET_SIZE(obj))) return PyList_GET_ITEM(obj, k);
    } else if (PyTuple_CheckExact(obj)) {
        if (static_cast<size_t>(k) < static_cast<size_t>(PyTuple_GET_SIZE(obj))) return PyTuple_GET_ITEM(obj, k);
    }
    return nullptr;
}

ref generic_item(PyObject* obj, Py_ssize_t k) {
    ref index = ref::steal(PyInt_FromSsize_t(k));
    if (!index) return ref();
    return ref::steal(PyObject_GetItem(obj, index.get()));
}

ssizeargfunc sequence_item_slot(PyObject* obj) {
    PySequenceMethods* seq = Py_TYPE(obj)->tp_as_sequence;
    return seq ? seq->sq_item : nullptr;
}

binaryfunc subscript_slot(PyObject* obj) {
    PyMappingMethods* map = Py_TYPE(obj)->tp_as_mapping;
    return map ? map->mp_subscript : nullptr;
}

// The key as a size; -1 with an exception pending on failure.
Py_ssize_t key_as_size(PyObject* key) {
    if (PyInt_CheckExact(key)) return PyInt_AS_LONG(key);
    if (PyLong_CheckExact(key)) {
        auto* digits = reinterpret_cast<PyLongObject*>(key)->ob_digit;
        const Py_ssize_t size = Py_SIZE(key);
        switch (size) {
            case 0: return 0;
            case 1: return static_cast<Py_ssize_t>(digits[0]);
            case -1: return -static_cast<Py_ssize_t>(digits[0]);
            case 2:
            case -2: {
                const Py_ssize_t value =
                    (static_cast<Py_ssize_t>(digits[1]) << PyLong_SHIFT) | static_cast<Py_ssize_t>(digits[0]);
                return size < 0 ? -value : value;
            }
            default: return PyLong_AsSsize_t(key);
        }
    }
    ref index = ref::steal(PyNumber_Index(key));
    if (!index) return -1;
    return PyInt_AsSsize_t(index.get());
}

}  // namespace

ref get_item_at(PyObject* obj, Py_ssize_t k) {
    if (PyObject* item = item_in_place(obj, k)) return ref::borrow(item);
    // A list or tuple too short goes to the generic path, which raises the
    // host's own index error.
    if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) {
        if (ssizeargfunc item = sequence_item_slot(obj)) return ref::steal(item(obj, k));
    }
    return generic_item(obj, k);
}

ref get_item(PyObject* obj, PyObject* key) {
    if (binaryfunc subscript = subscript_slot(obj)) return ref::steal(subscript(obj, key));
    ssizeargfunc item = sequence_item_slot(obj);
    if (!item) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable", Py_TYPE(obj)->tp_name);
        return ref();
    }
    Py_ssize_t index = key_as_size(key);
    if (index == -1 && PyErr_Occurred()) {
        if (PyErr_GivenExceptionMatches(PyErr_Occurred(), PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_IndexError, "cannot fit '%.200s' into an index-sized integer",
                         Py_TYPE(key)->tp_name);
        }
        return ref();
    }
    if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
        const Py_ssize_t wrapped = index < 0 ? index + Py_SIZE(obj) : index;
        if (PyObject* found = item_in_place(obj, wrapped)) return ref::borrow(found);
        return generic_item(obj, index);
    }
    if (index < 0) {
        PySequenceMethods* seq = Py_TYPE(obj)->tp_as_sequence;
        if (seq->sq_length) {
            const Py_ssize_t length = seq->sq_length(obj);
            if (length < 0) {
                // Too long to measure: the item slot sees the index as given.
                if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return ref();
                PyErr_Clear();
            } else {
                index += length;
            }
        }
    }
    return ref::steal(item(obj, index));
}

ref slice_to(PyObject* obj, Py_ssize_t stop, PyObject* cached_slice) {
    PySequenceMethods* seq = Py_TYPE(obj)->tp_as_sequence;
    if (seq && seq->sq_slice) return ref::steal(seq->sq_slice(obj, 0, stop));
    if (binaryfunc subscript = subscript_slot(obj)) return ref::steal(subscript(obj, cached_slice));
    PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj)->tp_name);
    return ref();
}

namespace {

// The counts are formatted with %d, which both the host's formatter and the
// compiler's printf checking accept on every platform: Microsoft's printf
// rules, which mingw-w64 checks PyErr_Format against, know no %zd. Both
// counts are below 3.
void raise_too_many() {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", 2);
}

void raise_need_more(Py_ssize_t got) {
    PyErr_Format(PyExc_ValueError, "need more than %d value%.1s to unpack", static_cast<int>(got),
                 got == 1 ? "" : "s");
}

// An exact tuple or list of exactly two items.
int unpack_in_place(Py_ssize_t size, PyObject* const* items, ref& first, ref& second) {
    if (size == 2) {
        first = ref::borrow(items[0]);
        second = ref::borrow(items[1]);
        return 0;
    }
    if (size > 2) {
        raise_too_many();
    } else {
        raise_need_more(size);
    }
    return -1;
}

}  // namespace

int unpack_two(ref obj, ref& first, ref& second) {
    PyObject* o = obj.get();
    if (PyTuple_CheckExact(o)) {
        return unpack_in_place(PyTuple_GET_SIZE(o), reinterpret_cast<PyTupleObject*>(o)->ob_item, first, second);
    }
    if (PyList_CheckExact(o)) {
        return unpack_in_place(PyList_GET_SIZE(o), reinterpret_cast<PyListObject*>(o)->ob_item, first, second);
    }

    ref iterator = ref::steal(PyObject_GetIter(o));
    obj.reset();
    if (!iterator) return -1;
    iternextfunc next = Py_TYPE(iterator.get())->tp_iternext;
    ref a = ref::steal(next(iterator.get()));
    ref b = a ? ref::steal(next(iterator.get())) : ref();
    if (!b) {
        iterator.reset();
        if (finish_iteration() < 0) return -1;
        raise_need_more(a ? 1 : 0);
        return -1;
    }
    ref extra = ref::steal(next(iterator.get()));
    if (extra) {
        raise_too_many();
        return -1;
    }
    if (finish_iteration() < 0) return -1;
    first = std::move(a);
    second = std::move(b);
    return 0;
}

}  // namespace marlstone
