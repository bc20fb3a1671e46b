/* The configuration of the host interpreter's Windows builds, 64-bit and
 * 32-bit, as the module sees it: the project's own header, written from the platform's
 * facts, for use with the host's platform-independent headers (a copy of
 * /usr/include/python2.7 without Debian's pyconfig.h; cmake/platform.cmake).
 * Debian ships no Windows build of the host, so it is the one place where
 * those facts are stated:
 *
 *   - 64-bit (_WIN64): LLP64, int and long are 32 bits; long long,
 *     pointers, size_t and so Py_ssize_t are 64 bits. 32-bit: ILP32, all
 *     but long long are 32 bits. Either way the host integer (a C long)
 *     is 32 bits.
 *   - the Windows build: MS_WINDOWS, MS_WIN32 (set for 64-bit Windows too)
 *     and, for 64-bit Windows, MS_WIN64;
 *   - the host is a shared library, python27.dll: its functions and data
 *     are imported, the module's init function exported (PyMODINIT_FUNC);
 *   - threads;
 *   - 2-byte Unicode (UCS-2, the C wchar_t of Windows): the Unicode API is
 *     the PyUnicodeUCS2_* one;
 *   - longs are stored in 30-bit digits (64-bit) or 15-bit ones (32-bit);
 *   - where size_t is wider than int (64-bit), module creation is
 *     Py_InitModule4_64, else Py_InitModule4 (modsupport.h derives it from
 *     the sizes below; the import library's names follow, cmake/platform.cmake).
 *
 * Only what the host's headers read is here; nothing of the interpreter's
 * own build (Py_BUILD_CORE) is.
 */
#ifndef MARLSTONE_WIN64_PYCONFIG_H
#define MARLSTONE_WIN64_PYCONFIG_H

#if !defined(_WIN32)
#error "this host configuration is for Windows"
#endif

/* --- the Windows build ---------------------------------------------------- */
#define MS_WINDOWS
#define MS_WIN32
#if defined(_WIN64)
#define MS_WIN64
#endif
#define WITH_THREAD

/* The host is a DLL: PyAPI_FUNC and PyAPI_DATA import, PyMODINIT_FUNC
 * exports (pyport.h). */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* --- LLP64 or ILP32 ------------------------------------------------------------ */
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#if defined(_WIN64)
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#else
#define SIZEOF_VOID_P 4
#define SIZEOF_SIZE_T 4
#endif

#define HAVE_LONG_LONG 1
#define PY_LONG_LONG long long

/* Exact-width types, from <stdint.h>, for the digits of longs and for
 * Py_intptr_t, and so Py_ssize_t. */
#define HAVE_STDINT_H 1
#define HAVE_UINTPTR_T 1
#define HAVE_UINT32_T 1
#define HAVE_INT32_T 1
#define HAVE_UINT64_T 1
#define HAVE_INT64_T 1
/* python.org's builds store longs in 30-bit digits on 64-bit Windows and
 * in 15-bit ones on 32-bit Windows, as pyport.h chooses by pointer size. */
#if defined(_WIN64)
#define PYLONG_BITS_IN_DIGIT 30
#else
#define PYLONG_BITS_IN_DIGIT 15
#endif

/* --- Unicode: 2 bytes, the platform's wchar_t -------------------------------- */
#define Py_USING_UNICODE
#define Py_UNICODE_SIZE 2
#define PY_UNICODE_TYPE wchar_t
#define HAVE_USABLE_WCHAR_T
#define HAVE_WCHAR_H 1

/* --- the C library ------------------------------------------------------------ */
#define HAVE_ERRNO_H 1
#define HAVE_STDDEF_H 1
#define HAVE_SYS_STAT_H 1
/* snprintf is the C library's own (else pyerrors.h renames it _snprintf). */
#define HAVE_SNPRINTF 1
/* C99's maths: declared by <math.h>, not by pymath.h. */
#define HAVE_COPYSIGN 1
#define HAVE_HYPOT 1
#define HAVE_ROUND 1
#define HAVE_DECL_ISINF 1
#define HAVE_DECL_ISNAN 1
#define HAVE_DECL_ISFINITE 1

/* --- the interpreter's features that its headers show ------------------------- */
#define WITH_PYMALLOC 1
#define WITH_DOC_STRINGS 1

#endif /* MARLSTONE_WIN64_PYCONFIG_H */
