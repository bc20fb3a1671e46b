#!/usr/bin/python3
"""Checks that every entry of a build's ctest has a time limit (TIMEOUT,
tests/time_limits.cmake): an entry without one that hangs would hold the
test command for good.

Usage: check_time_limits.py CTEST BUILD_DIR
Exit 0 when every entry has a limit, 1 otherwise (each such entry named),
2 when ctest cannot list the entries.
"""
import json
import subprocess
import sys


def entries_without_limit(listing):
    """The names of the entries of ctest's JSON listing that have no
    TIMEOUT above 0."""
    missing = []
    for test in listing.get("tests", []):
        limits = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
        if not limits or not float(limits[0]) > 0:
            missing.append(test["name"])
    return missing


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    ctest, build = argv[1:]
    listed = subprocess.run([ctest, "--show-only=json-v1", "--test-dir", build], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    if listed.returncode != 0:
        sys.stderr.write("ctest could not list the entries of %s:\n%s" % (build, listed.stderr))
        return 2
    listing = json.loads(listed.stdout)
    missing = entries_without_limit(listing)
    for name in missing:
        sys.stderr.write("%s: no time limit (TIMEOUT); give it one in tests/time_limits.cmake's terms\n" % name)
    if missing:
        return 1
    print("%d entries, each with a time limit" % len(listing.get("tests", [])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
