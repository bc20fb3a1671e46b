/* What libffi's configure finds for x86_64-w64-mingw32, which the Windows
   host's _ctypes is built for (cmake/win64_host.cmake) without running
   configure: its bundled libffi's win64 port, assembled by gcc. */
#define HAVE_MEMCPY 1
#define STDC_HEADERS 1
#define SIZEOF_DOUBLE 8
#define SIZEOF_LONG_DOUBLE 16
#define SIZEOF_SIZE_T 8
#define EH_FRAME_FLAGS "a"
#ifdef LIBFFI_ASM
#define FFI_HIDDEN(name)
#else
#define FFI_HIDDEN
#endif
