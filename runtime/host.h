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

// Keeps a path that is rarely taken out of the function that tests for it,
// so that the common path does not pay for its registers and stack.
#if defined(_MSC_VER)
#define MARLSTONE_NOINLINE __declspec(noinline)
#else
#define MARLSTONE_NOINLINE __attribute__((noinline))
#endif

namespace marlstone {

// The host integer is the C `long` of the host build: 64 bits on Linux
// x86_64, 32 bits on 64-bit Windows (and on i386). Arithmetic that must
// match the host's own overflow rule is written against this type, never a
// fixed width.
using host_int = long;

// The host's configuration and this compiler agree on the widths.
static_assert(sizeof(long) == SIZEOF_LONG, "the host's long is the compiler's");
static_assert(sizeof(Py_ssize_t) == SIZEOF_SIZE_T && sizeof(void*) == SIZEOF_VOID_P,
              "the host's Py_ssize_t and pointers are the compiler's");

#if defined(MS_WIN64)
// The 64-bit Windows host is LLP64: a 32-bit host integer beside 64-bit
// sizes and pointers.
static_assert(sizeof(host_int) == 4, "the Windows host integer is 32 bits");
static_assert(sizeof(Py_ssize_t) == 8, "the Windows host's Py_ssize_t is 64 bits");
#endif

}  // namespace marlstone
