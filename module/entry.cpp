// The module's one exported symbol: the entry point the host's loader finds
// by name when `marlstone` is imported. All of the work is start-up's.
#include "module/module_init.h"

PyMODINIT_FUNC MARLSTONE_VISIBLE initmarlstone(void) {
    marlstone::run_startup();
}
