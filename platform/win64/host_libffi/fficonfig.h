/* What libffi's configure finds for x86_64-w64-mingw32 and
   i686-w64-mingw32, which the Windows host's _ctypes is built for
   (cmake/win64_host.cmake) without running configure: its bundled
   libffi's win64 or win32 port, assembled by gcc. */
#define HAVE_MEMCPY 1
#define STDC_HEADERS 1
#define SIZEOF_DOUBLE 8
#ifdef _WIN64
#define SIZEOF_LONG_DOUBLE 16
#define SIZEOF_SIZE_T 8
#else
#define SIZEOF_LONG_DOUBLE 12
#define SIZEOF_SIZE_T 4
/* 32-bit Windows names C functions with a leading underscore. */
#define SYMBOL_UNDERSCORE 1
#endif
#define EH_FRAME_FLAGS "a"
#ifdef LIBFFI_ASM
#define FFI_HIDDEN(name)
#else
#define FFI_HIDDEN
#endif
