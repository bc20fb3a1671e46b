"""`pip install .` of a checkout, as a Python 2.7 user of Debian 11 does it:
Debian 11's pip 20.3.4, with setuptools and wheel installed for the user
first (as get-pip.py leaves them), has setup.py build the module with CMake
for that interpreter and installs it for one user with the launcher and the
command. The module it built keeps to the Linux wheel's tag too, the command
runs from another folder on the sample set, and `pip uninstall marlstone`
takes away all it put down. Run by scripts/test_wheels.sh."""
import os
import shutil
import subprocess

import manylinux
from installs import LINUX_SITE, check_run, run_from_elsewhere
from pip_hosts import DEBIAN_PIP, DEBIAN_WHEELS, OFFLINE, REPO, environment, run
from sample_copies import files_under, sample_copy


def checkout(folder):
    """The working tree's files that git knows or would add, copied to `folder`."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=REPO,
                            check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in filter(None, listed):
        if os.path.isfile(os.path.join(REPO, name)):
            os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(os.path.join(REPO, name), os.path.join(folder, name))
    return folder


def test_pip_install_of_a_checkout_builds_and_installs_for_one_user(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = environment(HOME=str(home), CMAKE_BUILD_PARALLEL_LEVEL="4")
    run(DEBIAN_PIP + ["install", "--user"] + OFFLINE + ["--find-links", DEBIAN_WHEELS,
                                                        "setuptools", "pkg_resources", "wheel"], env=env)
    tools = files_under(str(home))

    run(DEBIAN_PIP + ["install", "--user"] + OFFLINE + [checkout(str(tmp_path / "checkout"))], env=env)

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
