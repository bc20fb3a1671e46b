"""The launcher's command line: usage errors (exit 2, the usage and one error
line, nothing made), --help as docs/usage.md shows it, and --version as the
build sets it."""
import os
import re

import pytest

from harness import REPO, host_platform
from launcher_run import run_launcher
from on_disk import make_dataset
from tables import table_params

USAGE_ERRORS = [
    # id, arguments (SRC and DST stand for real folders), the error line
    ("nothing", [], b"too few arguments"),
    ("no-destination", ["SRC"], b"too few arguments"),
    ("three-folders", ["SRC", "DST", "more"], b"unrecognized arguments: more"),
    ("unknown-option", ["--force", "SRC", "DST"], b"unrecognized arguments: --force"),
    ("prefix-without-value", ["SRC", "DST", "--prefix"], b"argument --prefix: expected one argument"),
    ("check-and-no-check", ["--check", "--no-check", "SRC", "DST"],
     b"argument --no-check: not allowed with argument --check"),
    ("verify-and-check", ["--verify", "--check", "SRC", "DST"],
     b"argument --verify: not allowed with the options of a run"),
    # The module would refuse it only after making the destination folders.
    ("prefix-a-path", ["--prefix", "a/b", "SRC", "DST"],
     b"argument --prefix: must be a plain name, not a path: 'a/b'"),
    ("prefix-a-path-checked", ["--check", "--prefix", "a/b", "SRC", "DST"],
     b"argument --prefix: must be a plain name, not a path: 'a/b'"),
]


@pytest.mark.parametrize("args,error", table_params(USAGE_ERRORS))
def test_a_usage_error_exits_2_and_makes_nothing(tmp_path, args, error):
    src = make_dataset(str(tmp_path / "src"), ["a", "b"])
    dst = tmp_path / "dst"
    given = [{"SRC": src, "DST": str(dst)}.get(a, a) for a in args]

    run = run_launcher(given)

    assert run.returncode == 2, run.describe()
    assert run.stdout == b""
    assert run.stderr.startswith(b"usage: marlstone-copy [-h] [--prefix P] [--check | --no-check]\n")
    assert run.messages[-1] == b"error: " + error
    assert not dst.exists()


def doc_block(heading, doc="README.md"):
    """The indented block that follows the line `heading` in the doc."""
    text = (REPO / doc).read_text()
    at = text.index(heading + "\n")
    lines = []
    for line in text[at + len(heading) + 1:].split("\n"):
        if line.startswith("    ") or (line == "" and lines):
            lines.append(line[4:])
        elif lines:
            break
    return "\n".join(lines).rstrip("\n") + "\n"


def test_help_is_what_the_usage_shows(tmp_path):
    """docs/usage.md shows the help of POSIX hosts, and the exit codes the
    Windows host's ends with instead."""
    expected = doc_block("`marlstone-copy --help` prints:", "docs/usage.md")
    if host_platform().windows:
        expected = expected[:expected.index("exit codes:\n")] + \
            doc_block("`marlstone-copy --help` on Windows ends with these exit codes:", "docs/usage.md")

    run = run_launcher(["--help"], cwd=str(tmp_path))

    assert (run.returncode, run.stderr) == (0, b""), run.describe()
    assert run.stdout.decode() == expected
    assert os.listdir(str(tmp_path)) == []


def test_version_is_the_projects():
    cmake = (REPO / "CMakeLists.txt").read_text()
    version = re.search(r"^project\(marlstone VERSION (\S+)", cmake, re.M).group(1)

    run = run_launcher(["--version"])

    assert (run.returncode, run.stderr) == (0, b""), run.describe()
    assert run.stdout == b"marlstone-copy %s\n" % version.encode()
