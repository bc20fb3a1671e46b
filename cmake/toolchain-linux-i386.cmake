# Linux i386 with the machine's compiler and its 32-bit multilib
# (g++-multilib): a 32-bit C long and Py_ssize_t. Used with
# MARLSTONE_HOST_ROOT naming the i386 host that scripts/i386_root.sh
# unpacks (cmake/platform.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Debian's multiarch tuple of i386, where its i386 packages put their
# libraries and configuration headers (the multilib compiler names none).
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
