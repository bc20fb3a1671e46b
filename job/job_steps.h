// Small pieces that the copy-rename job's steps and its safeguards share:
// fetching a module attribute by a fresh lookup, the prefix test, a sum
// bound to a global, and the errno of a pending exception.
// Each returns an empty ref / false with the host's exception pending and
// leaves the failure point (and its step line) to its caller.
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

// The errno of the pending exception, which stays pending (normalized); 0
// when it has none, is no EnvironmentError, or carries no integer errno, so
// that a test against a non-zero errno also tests the exception's kind.
int pending_errno();

}  // namespace marlstone
