// Lookups through the job's globals that its steps and safeguards share.
#include "job/global_access.h"

#include "job/job_names.h"
#include "runtime/runtime_services.h"

namespace marlstone {

// Names are resolved at call time, so a rebound global takes effect on the next call. os_path_attr
// goes through global_attr, making three lookups in a row; a failure at one returns at once with
// its exception pending.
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
    // `target` may also be an operand, as in to_name = prefix + to_name: both values are held
    // before bind replaces the global.
    ref sum = ref::steal(PyNumber_Add(left.get(), right.get()));
    return sum && bind(target, sum);
}

}  // namespace marlstone
