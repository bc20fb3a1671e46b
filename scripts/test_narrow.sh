#!/usr/bin/env bash
# The test command's narrow-host pass (docs/packaging.md): builds a host
# with 2-byte unicode from the host's own sources (scripts/narrow_host.sh,
# cp27m, as a source build and pyenv make it by default), then
# - installs, runs and uninstalls the x86_64 Linux wheel with Debian 11's
#   pip under it (tests/packaging/test_wheels.py), which takes the wheel by
#   its cp27m tag;
# - runs the end-to-end files that give the module unicode text (a unicode
#   prefix or destination, names drawn against unicode listings, the
#   reference script's own unicode cases) on the Linux build's release
#   module under it.
# Both always run; either failing fails.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/bullseye_root.sh build/bullseye-root
bash scripts/narrow_host.sh build/narrow-host
if ! ls build/wheels/marlstone-*-cp27m.cp27mu-manylinux1_x86_64.*.whl > /dev/null 2>&1; then
    bash scripts/wheels.sh
fi
mkdir -p build/packaging-tmp
status=0
(cd tests/packaging && /usr/bin/python3 -m pytest -q -p no:cacheprovider \
    --basetemp="$repo/build/packaging-tmp/wheels-narrow" -k narrow test_wheels.py) || status=1
(cd tests/e2e && MARLSTONE_PYTHON="$repo/build/narrow-host/usr/bin/python2.7" \
    MARLSTONE_MODULE_DIR="$repo/build/py/release" /usr/bin/python3 -m pytest -q -p no:cacheprovider -n 4 \
    --basetemp="$repo/build/packaging-tmp/e2e-narrow" test_taken_names.py test_job.py test_host_names.py \
    test_differential.py test_bad_input.py) || status=1
exit "$status"
