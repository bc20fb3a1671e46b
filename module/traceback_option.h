// The implementation-line option: whether a failure report names the
// failing place in this project's source, read from the attribute
// `cline_in_traceback` of the shared module "marlstone_runtime".
#pragma once

#include "runtime/host.h"

namespace marlstone {

// The implementation line to report: `impl_line` when the option is on,
// 0 when it is off. An absent option is created as False. The pending
// exception of `tstate` is set aside while the option is read and put back
// afterwards; whatever the reading raised is discarded. Without the
// options module or its name (start-up failed before making them) the
// option cannot be read and `impl_line` is returned unchanged.
int implementation_line_to_report(PyThreadState* tstate, int impl_line);

}  // namespace marlstone
