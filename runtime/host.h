// The one place that includes the host interpreter's headers, and the
// platform facts the rest of the code depends on.
#pragma once

#include <Python.h>
#include <frameobject.h>

#include <climits>

// The module's shared library is built with hidden symbols; its init entry
// point alone must be visible to the host's loader. On Windows the host's
// PyMODINIT_FUNC already exports it.
#if defined(_WIN32)
#define MARLSTONE_VISIBLE
#else
#define MARLSTONE_VISIBLE __attribute__((visibility("default")))
#endif

namespace marlstone {

// The host integer is the C `long` of the host build: 64 bits on Linux
// x86_64, 32 bits on 64-bit Windows. Arithmetic that must match the host's
// own overflow rule is written against this type, never a fixed width.
using host_int = long;

}  // namespace marlstone
