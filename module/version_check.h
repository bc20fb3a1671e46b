// The start-up version check: the host version this module is built for
// against the running host's version text.
#pragma once

namespace marlstone {

// Compares the build version 2.7 with the running host's version text.
// Returns 0 when they agree or the warning was shown or ignored, -1 when
// the host's warning filters turned the warning into an exception.
int check_host_version(const char* runtime_version);

}  // namespace marlstone
