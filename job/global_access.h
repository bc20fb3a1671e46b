// Lookups through the job's globals that its steps and safeguards share:
// an attribute of a global (or of os.path), every name looked up anew; the
// prefix test; and a sum of two globals bound to a third. Each returns an empty ref / false
// with the host's exception pending and leaves the failure point (and its
// step) to its caller.
#pragma once

#include "runtime/host.h"
#include "runtime/ref.h"

namespace marlstone {

// The global `global` looked up anew, then its attribute `attr`.
ref global_attr(PyObject* global, PyObject* attr);

// `os.path.<attr>`, every name looked up anew.
ref os_path_attr(PyObject* attr);

// 1: the global `prefix` is not None (an identity test), 0: it is None,
// -1: the lookup failed.
int has_prefix();

// Binds `target` to <left_global> + <right_global>, looked up in that order.
[[nodiscard]] bool bind_sum(PyObject* target, PyObject* left_global, PyObject* right_global);

}  // namespace marlstone
