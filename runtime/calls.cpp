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

// Keyword pairs, in the dictionary's order, flattened into one tuple whose
// items serve as the keyword array of PyEval_EvalCodeEx.
ref keyword_pairs(PyObject* kwargs) {
    ref pairs = ref::steal(PyTuple_New(2 * PyDict_Size(kwargs)));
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
    return pairs;
}

// The host's full evaluation of a plain function's code: defaults with
// arguments, closures, generators, keywords. Kept out of the fast call.
MARLSTONE_NOINLINE ref eval_code(PyObject* func, PyObject* const* args, Py_ssize_t n, PyObject* kwargs) {
    ref pairs;
    if (!is_empty_dict(kwargs)) {
        pairs = keyword_pairs(kwargs);
        if (!pairs) return ref();
    }
    PyObject** keywords = pairs ? &PyTuple_GET_ITEM(pairs.get(), 0) : nullptr;
    const int keyword_count = pairs ? static_cast<int>(PyTuple_GET_SIZE(pairs.get()) / 2) : 0;
    PyObject* defaults = PyFunction_GET_DEFAULTS(func);
    PyObject** default_items = defaults ? &PyTuple_GET_ITEM(defaults, 0) : nullptr;
    const int default_count = defaults ? static_cast<int>(PyTuple_GET_SIZE(defaults)) : 0;
    return ref::steal(PyEval_EvalCodeEx(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func)),
                                        PyFunction_GET_GLOBALS(func), nullptr, const_cast<PyObject**>(args),
                                        static_cast<int>(n), keywords, keyword_count, default_items,
                                        default_count, PyFunction_GET_CLOSURE(func)));
}

// A plain function (exact type) called with n arguments and optional keywords.
ref fast_call(PyObject* func, PyObject* const* args, Py_ssize_t n, PyObject* kwargs) {
    recursion_guard guard;
    if (!guard.entered()) return ref();
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(func));
    PyObject* defaults = PyFunction_GET_DEFAULTS(func);
    if (is_empty_dict(kwargs) && code->co_flags == simple_code_flags) {
        if (!defaults && code->co_argcount == n) {
            return eval_in_new_frame(code, PyFunction_GET_GLOBALS(func), args, n);
        }
        if (n == 0 && defaults && code->co_argcount == PyTuple_GET_SIZE(defaults)) {
            return eval_in_new_frame(code, PyFunction_GET_GLOBALS(func), &PyTuple_GET_ITEM(defaults, 0),
                                     PyTuple_GET_SIZE(defaults));
        }
    }
    return eval_code(func, args, n, kwargs);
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

bool is_bound_method(PyObject* callable) {
    return PyMethod_Check(callable) && PyMethod_GET_SELF(callable);
}

// A bound method with a self, split: new references to its function and
// its self, the method released as soon as they are taken.
struct split_method {
    explicit split_method(ref method)
        : function(ref::borrow(PyMethod_GET_FUNCTION(method.get()))),
          self(ref::borrow(PyMethod_GET_SELF(method.get()))) {}
    ref function;
    ref self;
};

// `call` with a new tuple of the n lent arguments. Kept out of the shapes
// that test for their fast paths first.
MARLSTONE_NOINLINE ref call_with_tuple(PyObject* callable, PyObject* const* args, Py_ssize_t n,
                                       PyObject* kwargs) {
    ref tuple = ref::steal(PyTuple_New(n));
    if (!tuple) return ref();
    for (Py_ssize_t k = 0; k < n; ++k) {
        Py_INCREF(args[k]);
        PyTuple_SET_ITEM(tuple.get(), k, args[k]);
    }
    return call(callable, tuple.get(), kwargs);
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
    return call_with_tuple(callable, &arg, 1, nullptr);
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
    return call_with_tuple(callable, args, n, kwargs);
}

ref call_tuple(PyObject* callable, ref a, ref b) {
    ref tuple = ref::steal(PyTuple_New(2));
    if (!tuple) return ref();
    PyTuple_SET_ITEM(tuple.get(), 0, a.release());
    PyTuple_SET_ITEM(tuple.get(), 1, b.release());
    return call(callable, tuple.get(), nullptr);
}

ref call_method_no_arg(ref callable) {
    if (!is_bound_method(callable.get())) return call_no_arg(callable.get());
    const split_method method(std::move(callable));
    return call_one_arg(method.function.get(), method.self.get());
}

ref call_method_one_arg(ref callable, PyObject* arg) {
    if (!is_bound_method(callable.get())) return call_one_arg(callable.get(), arg);
    const split_method method(std::move(callable));
    return call_two_args(method.function.get(), method.self.get(), arg);
}

ref call_method_args(ref callable, PyObject** args, Py_ssize_t n) {
    if (!is_bound_method(callable.get())) return call_args(callable.get(), args + 1, n, nullptr);
    const split_method method(std::move(callable));
    // The self goes into the room before the arguments: one array, no copy.
    args[0] = method.self.get();
    return call_args(method.function.get(), args, n + 1, nullptr);
}

}  // namespace marlstone
