#!/usr/bin/env bash
# The test command's packaging pass (docs/packaging.md): builds the wheels
# and the sdist (scripts/wheels.sh, which installs and builds what it needs
# first), then
# - checks each wheel's tags against the module it carries, and that a pip
#   which takes manylinux1 wheels alone, or runs under a narrow host, takes
#   the Linux one (tests/packaging/test_wheel_tags.py);
# - installs, runs and uninstalls the x86_64 and win_amd64 wheels as pip
#   users do, installs a checkout and the sdist with pip, and shows the
#   root that stands for Debian 11 running the module on its own glibc 2.31
#   (tests/packaging);
# - runs the job's and the launcher's end-to-end files on the Linux
#   build's release module under that root's python2.7, on glibc 2.31:
#   what an older C library can break (the rest runs under the machine's
#   own host).
# The i686 and win32 wheels are tried by scripts/test_wheels_32bit.sh, the
# narrow host by scripts/test_narrow.sh. All always run, each within its
# time limit; any failing fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/wheels.sh
# pytest makes each run's folder, but not their parent.
mkdir -p build/packaging-tmp
status=0
(cd tests/packaging && timeout --kill-after=30 1800 /usr/bin/python3 -m pytest -q -p no:cacheprovider -n 3 \
    --dist loadfile --basetemp="$repo/build/packaging-tmp/wheels" -k "not (test_wheels and (i686 or win32 or narrow))" \
    test_wheel_tags.py test_wheels.py test_pip_install.py test_old_system.py) \
    || status=1
(cd tests/e2e && MARLSTONE_PYTHON="$repo/build/bullseye-root/usr/bin/python2.7" \
    MARLSTONE_MODULE_DIR="$repo/build/py/release" timeout --kill-after=30 1800 /usr/bin/python3 -m pytest -q \
    -p no:cacheprovider -n "$(nproc)" --basetemp="$repo/build/packaging-tmp/e2e" test_job.py test_launcher_runs.py) \
    || status=1
exit "$status"
