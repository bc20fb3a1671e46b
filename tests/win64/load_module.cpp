// Loads marlstone.pyd with Windows' loader, beside the stand-in python27.dll
// in this program's folder, and finds its init function by name, as the
// host's import does. The function is not called: no host is here.
// Usage: load_module PATH\marlstone.pyd
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_module MODULE.pyd\n");
        return 2;
    }
    // As in the host's process, python27.dll is loaded first (here the
    // stand-in from this program's folder); the module is then loaded the
    // way the host loads an extension module, its own folder searched first
    // for what it needs, and its python27.dll import resolved to the one
    // already loaded.
    if (!LoadLibraryA("python27.dll")) {
        std::fprintf(stderr, "the stand-in python27.dll did not load: error %lu\n", GetLastError());
        return 1;
    }
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        std::fprintf(stderr, "LoadLibraryEx(%s) failed: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    FARPROC init = GetProcAddress(module, "initmarlstone");
    if (!init) {
        std::fprintf(stderr, "no initmarlstone in %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    char host[MAX_PATH] = {};
    HMODULE host_module = GetModuleHandleA("python27.dll");
    if (!host_module || !GetModuleFileNameA(host_module, host, sizeof host)) {
        std::fprintf(stderr, "python27.dll is not loaded\n");
        return 1;
    }
    std::printf("loaded %s: initmarlstone found; its python27.dll is %s\n", argv[1], host);
    FreeLibrary(module);
    return 0;
}
