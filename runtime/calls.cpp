// Calls: the generic call through the callable's own slot, the fast call of
// plain functions, the direct call of builtin functions taking one or no
// argument, the call shapes the job uses, and the split of bound methods.
#include "runtime/recursion_guard.h"
#include "runtime/runtime_services.h"

namespace marlstone {
namespace {

// Code flags that let a plain function run in a fresh frame with its
// arguments stored straight into the frame's local slots.
constexpr int simple_code_flags = CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE;

ref null_result_is_error(PyObject* result) {
    if (!result && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    }
    return ref::steal(result);
}

// Runs `code` in a new frame whose first n local slots are `args`.
ref eval_in_new_frame(PyCodeObject* code, PyObject* globals, PyObject* const* args, Py_ssize_t n) {
    PyThreadState* tstate = PyThreadState_GET();
    PyFrameObject* frame = PyFrame_New(tstate, code, globals, nullptr);
    if (!frame) return ref();
    auto** slots = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(frame) + startup.frame_locals_offset);
    for (Py_ssize_t k = 0; k < n; ++k) {
        Py_INCREF(args[k]);
        slots[k] = args[k];
    }
    PyObject* result = PyEval_EvalFrameEx(frame, 0);
    // Releasing the frame may run code (its locals' finalizers) one level
    // deeper, as the host's own call does.
    ++tstate->recursion_depth;
    Py_DECREF(frame);
    --tstate->recursion_depth;
    return ref::steal(result);
}

bool is_empty_dict(PyObject* kwargs) {
    return !kwargs || (PyDict_Check(kwargs) && PyDict_Size(kwargs) == 0);
}

// A plain function (exact type) called with n arguments and optional keywords.
ref fast_call(PyObject* func, PyObject* const* args, Py_ssize_t n, PyObject* kwargs) {
    recursion_guard guard;
    if (!guard.entered()) return ref();
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func));
    PyObject* globals = PyFunction_GET_GLOBALS(func);
    PyObject* defaults = PyFunction_GET_DEFAULTS(func);

    if (is_empty_dict(kwargs) && code->co_flags == simple_code_flags) {
        if (!defaults && code->co_argcount == n) return eval_in_new_frame(code, globals, args, n);
        if (n == 0 && defaults && code->co_argcount == PyTuple_GET_SIZE(defaults)) {
            return eval_in_new_frame(code, globals, &PyTuple_GET_ITEM(defaults, 0),
                                     PyTuple_GET_SIZE(defaults));
        }
    }

    // Keyword pairs, in the dictionary's order, flattened into one tuple
    // whose items serve as the keyword array.
    ref pairs;
    PyObject** keywords = nullptr;
    int keyword_count = 0;
    if (!is_empty_dict(kwargs)) {
        pairs = ref::steal(PyTuple_New(2 * PyDict_Size(kwargs)));
        if (!pairs) return ref();
        Py_ssize_t pos = 0;
        Py_ssize_t k = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            Py_INCREF(key);
            PyTuple_SET_ITEM(pairs.get(), k, key);
            Py_INCREF(value);
            PyTuple_SET_ITEM(pairs.get(), k + 1, value);
            k += 2;
        }
        keywords = &PyTuple_GET_ITEM(pairs.get(), 0);
        keyword_count = static_cast<int>(k / 2);
    }
    PyObject** default_items = defaults ? &PyTuple_GET_ITEM(defaults, 0) : nullptr;
    const int default_count = defaults ? static_cast<int>(PyTuple_GET_SIZE(defaults)) : 0;
    return ref::steal(PyEval_EvalCodeEx(code, globals, nullptr, const_cast<PyObject**>(args),
                                        static_cast<int>(n), keywords, keyword_count,
                                        default_items, default_count, PyFunction_GET_CLOSURE(func)));
}

// A builtin function whose flags hold `flag` (METH_O or METH_NOARGS).
bool takes_direct_call(PyObject* callable, int flag) {
    return PyCFunction_Check(callable) && (PyCFunction_GET_FLAGS(callable) & flag);
}

ref direct_call(PyObject* callable, PyObject* arg) {
    recursion_guard guard;
    if (!guard.entered()) return ref();
    PyCFunction native = PyCFunction_GET_FUNCTION(callable);
    return null_result_is_error(native(PyCFunction_GET_SELF(callable), arg));
}

// A bound method with a self: its function and self, the method released.
bool split_method(ref& callable, ref& self) {
    PyObject* method = callable.get();
    if (!PyMethod_Check(method) || !PyMethod_GET_SELF(method)) return false;
    self = ref::borrow(PyMethod_GET_SELF(method));
    callable = ref::borrow(PyMethod_GET_FUNCTION(method));
    return true;
}

}  // namespace

ref call(PyObject* callable, PyObject* args, PyObject* kwargs) {
    ternaryfunc slot = Py_TYPE(callable)->tp_call;
    if (!slot) return ref::steal(PyObject_Call(callable, args, kwargs));
    recursion_guard guard;
    if (!guard.entered()) return ref();
    return null_result_is_error(slot(callable, args, kwargs));
}

ref call_no_arg(PyObject* callable) {
    if (PyFunction_Check(callable)) return fast_call(callable, nullptr, 0, nullptr);
    if (takes_direct_call(callable, METH_NOARGS)) return direct_call(callable, nullptr);
    return call(callable, startup.empty_tuple, nullptr);
}

ref call_one_arg(PyObject* callable, PyObject* arg) {
    if (PyFunction_Check(callable)) return fast_call(callable, &arg, 1, nullptr);
    if (takes_direct_call(callable, METH_O)) return direct_call(callable, arg);
    ref args = ref::steal(PyTuple_Pack(1, arg));
    if (!args) return ref();
    return call(callable, args.get(), nullptr);
}

ref call_two_args(PyObject* callable, PyObject* a, PyObject* b) {
    PyObject* pair[2] = {a, b};
    if (PyFunction_Check(callable)) return fast_call(callable, pair, 2, nullptr);
    const ref held = ref::borrow(callable);
    ref args = ref::steal(PyTuple_Pack(2, a, b));
    if (!args) return ref();
    return call(held.get(), args.get(), nullptr);
}

ref call_args(PyObject* callable, PyObject* const* args, Py_ssize_t n, PyObject* kwargs) {
    if (PyFunction_Check(callable)) return fast_call(callable, args, n, kwargs);
    ref tuple = ref::steal(PyTuple_New(n));
    if (!tuple) return ref();
    for (Py_ssize_t k = 0; k < n; ++k) {
        Py_INCREF(args[k]);
        PyTuple_SET_ITEM(tuple.get(), k, args[k]);
    }
    return call(callable, tuple.get(), kwargs);
}

ref call_tuple(PyObject* callable, ref a, ref b) {
    ref tuple = ref::steal(PyTuple_New(2));
    if (!tuple) return ref();
    PyTuple_SET_ITEM(tuple.get(), 0, a.release());
    PyTuple_SET_ITEM(tuple.get(), 1, b.release());
    return call(callable, tuple.get(), nullptr);
}

ref call_method_no_arg(ref callable) {
    ref self;
    if (split_method(callable, self)) return call_one_arg(callable.get(), self.get());
    return call_no_arg(callable.get());
}

ref call_method_one_arg(ref callable, PyObject* arg) {
    ref self;
    if (split_method(callable, self)) return call_two_args(callable.get(), self.get(), arg);
    return call_one_arg(callable.get(), arg);
}

ref call_method_args(ref callable, PyObject** args, Py_ssize_t n) {
    ref self;
    if (!split_method(callable, self)) return call_args(callable.get(), args + 1, n, nullptr);
    // The self goes into the room before the arguments: one array, no copy.
    args[0] = self.get();
    return call_args(callable.get(), args, n + 1, nullptr);
}

}  // namespace marlstone
