"""The tags of the wheels in build/wheels, and what each tag promises,
checked on the files themselves, without running a host: the WHEEL file
lists every tag the file name's compressed set expands to; the module
inside is the CMake build's, byte for byte; a Linux module keeps to each
manylinux policy its wheel is tagged with and imports no name that follows
the unicode width (so cp27m beside cp27mu); a Windows module is a DLL of
its platform's width with the one export and the imports it may have.
Then the promise as a pip keeps it: Debian 11's pip told that the system
takes manylinux1 wheels alone (as pips from 8.1 to 19.2 know no newer
tag), or that the host is narrow, takes the x86_64 wheel, and refuses the
same wheel tagged manylinux2014 alone. Run by scripts/test_wheels.sh."""
import glob
import itertools
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

import manylinux
import unicode_width
from pip_hosts import BUILD, DEBIAN_PIP, I386_BUILD, OFFLINE, REPO, WHEELS, WINDOWS_WHEELS, environment, run
from retag import retag

WINDOWS_FORMATS = {"win_amd64": "pei-x86-64", "win32": "pei-i386"}

WHEELS_MADE = [
    # id, the CMake build, the module, its ABI tags, its platform tags
    ("linux-x86_64", BUILD, "marlstone.so", ["cp27m", "cp27mu"], ["manylinux1_x86_64", "manylinux2014_x86_64"]),
    ("linux-i686", I386_BUILD, "marlstone.so", ["cp27m", "cp27mu"], ["manylinux1_i686", "manylinux2014_i686"]),
] + [("windows-" + platform, build, "marlstone.pyd", ["cp27m"], [platform]) for platform, build in WINDOWS_WHEELS]


def wheel_of(abis, platforms):
    name = os.path.join(WHEELS, "marlstone-*-cp27-%s-%s.whl" % (".".join(abis), ".".join(platforms)))
    found = glob.glob(name)
    assert len(found) == 1, "build/wheels holds %r" % sorted(os.listdir(WHEELS))
    return found[0]


@pytest.mark.parametrize("build,module,abis,platforms", [w[1:] for w in WHEELS_MADE], ids=[w[0] for w in WHEELS_MADE])
def test_each_wheel_s_tags_hold_for_the_module_it_carries(tmp_path, build, module, abis, platforms):
    with zipfile.ZipFile(wheel_of(abis, platforms)) as wheel:
        wheel_file, = [n for n in wheel.namelist() if n.endswith(".dist-info/WHEEL")]
        tags = [line[len("Tag: "):] for line in wheel.read(wheel_file).decode().splitlines()
                if line.startswith("Tag: ")]
        wheel.extract(module, str(tmp_path))
    packed = str(tmp_path / module)

    assert sorted(tags) == sorted("cp27-%s-%s" % t for t in itertools.product(abis, platforms))
    with open(os.path.join(build, "py", "release", module), "rb") as a, open(packed, "rb") as b:
        assert a.read() == b.read()
    if module.endswith(".so"):
        assert manylinux.findings(packed) == []
        assert manylinux.tags(packed) == platforms
        assert unicode_width.width_named_imports(packed) == []
    else:
        # The .def the build's import library was made from.
        definition = os.path.join(build, "host", "python27.def")
        if not os.path.isfile(definition):
            definition = os.path.join(REPO, "platform", "win64", "python27.def")
        objdump = {"pei-x86-64": "x86_64-w64-mingw32-objdump", "pei-i386": "i686-w64-mingw32-objdump"}
        pe_format = WINDOWS_FORMATS[platforms[0]]
        done = subprocess.run([sys.executable, os.path.join(REPO, "tests", "win64", "check_pe.py"), objdump[pe_format],
                               pe_format, packed, definition], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=120)
        assert done.returncode == 0, done.stderr


PIP_SYSTEMS = [
    # id, what pip is told of the system, the platform tags of the wheel it
    # is offered, it takes the wheel
    ("manylinux1-only-takes-both-tags", ["--platform", "manylinux1_x86_64"],
     ["manylinux1_x86_64", "manylinux2014_x86_64"], True),
    ("manylinux1-only-refuses-manylinux2014", ["--platform", "manylinux1_x86_64"], ["manylinux2014_x86_64"], False),
    ("narrow-host-takes-cp27m", ["--platform", "manylinux2014_x86_64", "--implementation", "cp", "--python-version",
                                 "27", "--abi", "cp27m"], ["manylinux1_x86_64", "manylinux2014_x86_64"], True),
]


@pytest.mark.parametrize("system,platforms,taken", [p[1:] for p in PIP_SYSTEMS], ids=[p[0] for p in PIP_SYSTEMS])
def test_a_pip_of_an_older_or_narrow_system_takes_the_linux_wheel(tmp_path, system, platforms, taken):
    offered = tmp_path / "offered"
    offered.mkdir()
    made = wheel_of(["cp27m", "cp27mu"], ["manylinux1_x86_64", "manylinux2014_x86_64"])
    copy = str(offered / os.path.basename(made))
    shutil.copy(made, copy)
    retag(copy, ["cp27m", "cp27mu"], platforms)
    target = tmp_path / "target"

    command = DEBIAN_PIP + ["install"] + OFFLINE + ["--find-links", str(offered), "--only-binary=:all:", "--target",
                                                    str(target)] + system + ["marlstone"]
    if taken:
        run(command, env=environment())
        assert (target / "marlstone.so").is_file()
    else:
        with pytest.raises(RuntimeError, match="No matching distribution found for marlstone"):
            run(command, env=environment())
        assert not target.exists()
