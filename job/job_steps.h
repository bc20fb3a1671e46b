// Small pieces that several steps of the copy-rename job share: fetching a
// module attribute by a fresh lookup, a sum bound to a global, the path
// join inside the loop, and the errno of a pending exception.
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

// Inside the loop: os.path.join(<dir_global>, <base_global> + ext), with the
// join fetched first, then its arguments left to right, and the call made
// through the bound-method split.
ref join_in_loop(PyObject* dir_global, PyObject* base_global, PyObject* ext);

// The errno of the pending exception, which stays pending (normalized); 0
// when it has none, is no EnvironmentError, or carries no integer errno, so
// that a test against a non-zero errno also tests the exception's kind.
int pending_errno();

}  // namespace marlstone
