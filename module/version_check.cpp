// The start-up version check: the host version this module is built for
// against the running host's version text.
#include "module/version_check.h"

#include "runtime/host.h"

namespace marlstone {

int check_host_version(const char* runtime_version) {
    // Four bytes keep "M.m" and its terminator; only characters 0 and 2 are
    // compared, so "2.7.18 (...)", "2.7" and "2.70" all pass.  Zeroed first:
    // a version text shorter than three characters ("2") leaves character
    // 2 unwritten, and it then reads as the end of the text, never as
    // whatever the stack held.
    char build_text[4] = {};
    char runtime_text[4] = {};
    PyOS_snprintf(build_text, sizeof build_text, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    PyOS_snprintf(runtime_text, sizeof runtime_text, "%s", runtime_version);
    if (build_text[0] == runtime_text[0] && build_text[2] == runtime_text[2]) return 0;

    char message[200];
    PyOS_snprintf(message, sizeof message,
                  "compiletime version %s of module '%.100s' does not match runtime version %s",
                  build_text, "marlstone", runtime_text);
    // No category: the host issues it as a RuntimeWarning.
    return PyErr_WarnEx(nullptr, message, 1);
}

}  // namespace marlstone
