// The script runtime services: the small operations through which start-up
// and the job work on host objects, with fast paths for the exact host
// types the job meets and the host's generic entry points for everything
// else, so that a fast path never changes a result.
//
// Ownership: a service returns an owned `ref` (empty on failure, with the
// host's exception set) or an int status (negative on failure). Arguments
// passed as `PyObject*` are lent; arguments passed as `ref` are taken over
// and released by the service whether it succeeds or fails. A service that
// fails leaves behind no reference that it made.
#pragma once

#include "runtime/host.h"
#include "runtime/ref.h"
#include "runtime/startup_values.h"

namespace marlstone {

// --- the module namespace: reading and writing globals -------------------
// Attribute of the builtins module; NameError "name '%.200s' is not defined"
// in place of whatever the attribute fetch raised.
ref get_builtin(PyObject* name);
// Module namespace first, then the builtins; NameError when neither has it.
// Inline: the job looks up some thirty globals a pair.
inline ref get_global(PyObject* name) {
    // A miss in the namespace raises nothing.
    if (PyObject* value = PyDict_GetItem(startup.ns, name)) return ref::borrow(value);
    return get_builtin(name);
}
// Binds `name` in the module namespace, which takes its own reference.
// false: the host's exception is pending.
[[nodiscard]] inline bool bind(PyObject* name, PyObject* value) {
    return PyDict_SetItem(startup.ns, name, value) == 0;
}
[[nodiscard]] inline bool bind(PyObject* name, const ref& value) { return bind(name, value.get()); }

// --- names and modules ------------------------------------------------------
// The builtins' __import__ called with (name, namespace, {}, fromlist or [],
// level); with an empty from-list, the top-level module.
ref import_module(PyObject* name, PyObject* fromlist, int level);
ref get_attr(PyObject* obj, PyObject* name);

// --- calls ---------------------------------------------------------------
ref call(PyObject* callable, PyObject* args, PyObject* kwargs);
ref call_no_arg(PyObject* callable);
ref call_one_arg(PyObject* callable, PyObject* arg);
ref call_two_args(PyObject* callable, PyObject* a, PyObject* b);
// The n arguments in `args` are lent: a plain function gets them as they
// are, anything else a tuple that takes references of its own.
ref call_args(PyObject* callable, PyObject* const* args, Py_ssize_t n, PyObject* kwargs);
// Takes over both arguments; always packs a tuple.
ref call_tuple(PyObject* callable, ref a, ref b);

// Calls of an attribute fetched inside the job's loop: a bound method with a
// self is split and its function called with the self first; anything else
// is called as fetched. The callable is taken over.
ref call_method_no_arg(ref callable);
ref call_method_one_arg(ref callable, PyObject* arg);
// The n lent arguments stand in args[1] to args[n]; args[0] is room that
// the call fills with the self of a split method, so that the function
// gets self and arguments as one array.
ref call_method_args(ref callable, PyObject** args, Py_ssize_t n);

// --- items, slices, unpacking ---------------------------------------------
ref get_item_at(PyObject* obj, Py_ssize_t k);
ref get_item(PyObject* obj, PyObject* key);
// obj[:stop]; `cached_slice` is slice(None, stop, None).
ref slice_to(PyObject* obj, Py_ssize_t stop, PyObject* cached_slice);
// Takes over `obj`. On success both targets are filled; on failure (-1)
// both are left empty.
int unpack_two(ref obj, ref& first, ref& second);

// --- tests and arithmetic ---------------------------------------------------
// 1, 0, or -1 on failure.
int is_true(PyObject* obj);
// obj + b, where `b_obj` is the host integer b.
ref add_int_const(PyObject* obj, PyObject* b_obj, host_int b);

// Matches the pending exception's type against a class or a tuple of
// classes. Never fails; 1 or 0.
int exception_matches(PyObject* type_or_tuple);
// The errno of the pending exception, which stays pending (normalized); 0
// when it has none, is no EnvironmentError, or carries no integer errno, so
// that a test against a non-zero errno also tests the exception's kind.
int pending_errno();
// After a missing item: 0 when no exception is pending or a StopIteration
// was pending (and is now cleared), -1 when another exception is pending.
int finish_iteration();

// --- output -------------------------------------------------------------------
// The print statement with one item on sys.stdout. 0, or -1 on failure.
int print_one(PyObject* obj);

// --- walking a sequence ---------------------------------------------------------
// An exact list or tuple is walked in place by position (its size read
// before every turn); anything else through its iterator.
class sequence_walk {
public:
    // Takes over `seq`. Check ok() before walking: an object that cannot be
    // iterated fails here.
    explicit sequence_walk(ref seq);
    bool ok() const noexcept { return static_cast<bool>(seq_); }
    // 1: `item` holds the next item; 0: the walk has ended; -1: failure.
    int next(ref& item);

private:
    ref seq_;
    bool in_place_ = false;
    Py_ssize_t pos_ = 0;
};

}  // namespace marlstone
