#!/usr/bin/env bash
# The test command's 32-bit Windows pass (docs/platforms.md): builds the
# win32 preset (scripts/build_win32.sh) and runs its tests: the .pyd's
# format, exports and imports, and that no C runtime object crosses
# between it and the host; where this kernel runs 32-bit programs, also
# the unit tests, the job on sample/ and the launcher's unit tests under
# the 32-bit Windows host, and its end-to-end files of what Windows does
# otherwise with the job's own file (test_windows_*.py, test_job.py, with
# the seeded stress rounds capped: MARLSTONE_STRESS, set by the build).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build_win32.sh
ctest --preset win32 -j"$(nproc)"
