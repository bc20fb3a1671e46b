"""`pip install` of the sources, as a Python 2.7 user of Debian 11 does it,
of a checkout and of the sdist (build/wheels/marlstone-VERSION.tar.gz):
Debian 11's pip 20.3.4, with setuptools, pkg_resources and wheel installed
for the user first (Debian 11 ships pkg_resources as a wheel of its own,
which setuptools cannot run without), has setup.py build the module with
CMake for that interpreter and installs it for one user with the launcher
and the command. The module it built keeps to the Linux wheels' tags too,
the command runs from another folder on the sample set, and `pip uninstall
marlstone` takes away all it put down. Without pkg_resources the install
fails, saying so. Run by scripts/test_wheels.sh."""
import glob
import os
import shutil
import subprocess

import pytest

import manylinux
from installs import LINUX_SITE, check_run, run_from_elsewhere
from pip_hosts import DEADLINE, DEBIAN_PIP, DEBIAN_WHEELS, OFFLINE, REPO, WHEELS, environment, run
from sample_copies import files_under, sample_copy


def checkout(tmp_path):
    """The working tree's files that git knows or would add, copied."""
    folder = str(tmp_path / "checkout")
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=REPO,
                            check=True, stdout=subprocess.PIPE, timeout=DEADLINE).stdout.decode().split("\0")
    for name in filter(None, listed):
        if os.path.isfile(os.path.join(REPO, name)):
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(os.path.join(REPO, name), os.path.join(folder, name))
    return folder


def sdist(tmp_path):
    found, = glob.glob(os.path.join(WHEELS, "marlstone-*.tar.gz"))
    return found


SOURCES = [
    # id, what pip installs
    ("checkout", checkout),
    ("sdist", sdist),
]

TOOLS = ["setuptools", "pkg_resources", "wheel"]


def home_with(tmp_path, tools):
    """A fresh home, with `tools` installed for its user; (home, its env, the files there)."""
    home = tmp_path / "home"
    home.mkdir()
    env = environment(HOME=str(home), CMAKE_BUILD_PARALLEL_LEVEL="4")
    run(DEBIAN_PIP + ["install", "--user"] + OFFLINE + ["--find-links", DEBIAN_WHEELS] + tools, env=env)
    return home, env, files_under(str(home))


@pytest.mark.parametrize("source", [s[1] for s in SOURCES], ids=[s[0] for s in SOURCES])
def test_pip_install_of_the_sources_builds_and_installs_for_one_user(tmp_path, source):
    home, env, tools = home_with(tmp_path, TOOLS)

    run(DEBIAN_PIP + ["install", "--user"] + OFFLINE + [source(tmp_path)], env=env)

    module = str(home / LINUX_SITE / "marlstone.so")
    assert manylinux.findings(module) == []
    added = files_under(str(home)) - tools
    assert {LINUX_SITE + "/marlstone.so", ".local/bin/marlstone-copy",
            LINUX_SITE + "/marlstone_copy/version.py"} <= added
    sample_copy(tmp_path)
    done = run_from_elsewhere(tmp_path, [str(home / ".local" / "bin" / "marlstone-copy")], env,
                              "../my data/src", "../my data/dst")
    check_run(done, tmp_path, True, b"\n")

    run(DEBIAN_PIP + ["uninstall", "-y", "marlstone"], env=env)
    assert files_under(str(home)) == tools


def test_without_pkg_resources_pip_install_of_the_sdist_says_it_is_missing(tmp_path):
    home, env, tools = home_with(tmp_path, [t for t in TOOLS if t != "pkg_resources"])

    with pytest.raises(RuntimeError, match="No module named pkg_resources"):
        run(DEBIAN_PIP + ["install", "--user"] + OFFLINE + [sdist(tmp_path)], env=env)

    assert files_under(str(home)) == tools
