// The host interpreter of a host that is unpacked into a folder rather than
// installed (the i386 host of the 32-bit run, scripts/i386_root.sh): the
// host's own main, with that folder as the host's home, so that it finds
// its standard library and extension modules there whatever the
// environment holds. The end-to-end tests run their children with it.
#include <Python.h>

int main(int argc, char** argv) {
    static char home[] = MARLSTONE_HOST_HOME;
    Py_SetPythonHome(home);
    return Py_Main(argc, argv);
}
