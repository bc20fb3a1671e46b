#!/usr/bin/env bash
# The loop for one change: builds what one test needs in build/ (the linux
# preset of CMakePresets.json, against the machine's own host), then runs
# that one test. The
# whole suite stays scripts/test.sh.
#
# Usage:
#   quick.sh [--debug]                     build the module and its launcher
#   quick.sh [--debug] e2e FILE[::CASE] [PYTEST_ARG...]
#                                          build them, then run one file of
#                                          tests/e2e (or one case of it)
#   quick.sh [--debug] unit FILTER [GTEST_ARG...]
#                                          build the unit binary, then run
#                                          the unit tests that FILTER selects
#                                          (--gtest_filter, e.g. 'cases/get_item_test.*')
#   quick.sh [--debug] launcher [PATTERN]  stage the launcher and build the
#                                          module, then run the launcher's
#                                          unit tests (tests/launcher) whose
#                                          id holds PATTERN (all without one)
#
# The release module and /usr/bin/python2.7 by default; --debug takes the
# debug module and /usr/bin/python2.7-dbg. FILE may be given as test_job.py,
# tests/e2e/test_job.py or test_job. The first run configures build/ when
# it holds no build yet. MARLSTONE_JOBS sets the build's and pytest's
# parallel jobs (default 4). pytest's temporaries go to
# build/tests/pytest-tmp/quick, emptied by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(/usr/bin/python3 scripts/preset.py linux)
jobs=${MARLSTONE_JOBS:-4}

usage() {
    sed -n '/^# Usage:/,/^# The release/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

variant=release suffix="" python=/usr/bin/python2.7
if [ "${1:-}" = "--debug" ]; then
    variant=debug suffix=_d python=/usr/bin/python2.7-dbg
    shift
fi
what=${1:-}
[ $# -gt 0 ] && shift
case "$what" in
    "") targets=(marlstone$suffix) ;;
    e2e) [ $# -gt 0 ] || usage; targets=(marlstone$suffix) ;;
    unit) [ $# -gt 0 ] || usage; targets=(marlstone_unit$suffix) ;;
    launcher) targets=(marlstone$suffix) ;;
    *) usage ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
    bash scripts/configure.sh linux > /dev/null
fi
# A changed launcher file or a new source is picked up here too: the build
# configures again first where its inputs changed.
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

case "$what" in
    e2e)
        test=${1#tests/e2e/}
        shift
        file=${test%%::*}
        case "$file" in *.py) ;; *) test=$file.py${test#"$file"}; file=$file.py ;; esac
        [ -f "tests/e2e/$file" ] || { echo "quick.sh: no such file: tests/e2e/$file" >&2; exit 2; }
        # A whole file is spread over the jobs; one case runs alone.
        spread=()
        if [ "$test" = "$file" ] && [ "$jobs" -gt 1 ]; then
            spread=(-n "$jobs")
        fi
        # pytest makes its --basetemp, but not the folders above it.
        mkdir -p "$build/tests/pytest-tmp"
        cd tests/e2e
        MARLSTONE_PYTHON=$python MARLSTONE_MODULE_DIR=$build/py/$variant \
            exec /usr/bin/python3 -m pytest -q -p no:cacheprovider \
            --basetemp="$build/tests/pytest-tmp/quick" "${spread[@]}" "$test" "$@"
        ;;
    launcher)
        PYTHONPATH=$build/py/$variant exec "$python" tests/launcher/run_tests.py "$@"
        ;;
    unit)
        filter=$1
        shift
        unit=$build/tests/marlstone_unit$suffix
        # GoogleTest passes a filter that selects nothing; a mistyped one
        # should not look like a green run.
        if ! MARLSTONE_PYTHON=$python "$unit" --gtest_list_tests --gtest_filter="$filter" | grep -q '^  '; then
            echo "quick.sh: no unit test matches $filter (--gtest_list_tests lists them)" >&2
            exit 2
        fi
        MARLSTONE_PYTHON=$python exec "$unit" --gtest_filter="$filter" "$@"
        ;;
esac
