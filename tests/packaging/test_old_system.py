"""The root that stands for an older system (scripts/bullseye_root.sh):
its python2.7, and the build's Linux module that it imports, run on that
root's glibc 2.31, never on this machine's; so the end-to-end suite that
scripts/test_wheels.sh runs under it runs the module there. The job on the
sample set is what the import runs; the probe after it asks the C library
its version and reads the shared objects the process maps."""
import os
import subprocess

from pip_hosts import BUILD, BULLSEYE_PYTHON, BULLSEYE_ROOT, DEADLINE, environment
from sample_copies import check_copied, sample_copy

PROBE = """import marlstone, ctypes, sys
version = ctypes.CDLL(None).gnu_get_libc_version
version.restype = ctypes.c_char_p
maps = set(line.split()[-1] for line in open('/proc/self/maps') if '/' in line)
sys.stderr.write('glibc %s\\n' % version())
sys.stderr.write(''.join(p + '\\n' for p in sorted(maps) if '.so' in p))
"""


def test_the_root_s_host_runs_the_module_on_glibc_2_31(tmp_path):
    src = sample_copy(tmp_path)
    release = os.path.join(BUILD, "py", "release")

    done = subprocess.run([BULLSEYE_PYTHON, "-c", PROBE, str(src), str(tmp_path / "my data" / "dst")],
                          env=environment(PYTHONPATH=release), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE)

    assert done.returncode == 0, done.stderr.decode(errors="replace")
    check_copied(str(src), str(tmp_path / "my data" / "dst"), done.stdout, b"\n")
    lines = done.stderr.decode().splitlines()
    assert lines[0] == "glibc 2.31"
    # Every shared object the process maps is the root's, but the module.
    module = os.path.join(release, "marlstone.so")
    assert module in lines[1:]
    assert [p for p in lines[1:] if p != module and not p.startswith(BULLSEYE_ROOT + "/")] == []
    libs = os.path.join(BULLSEYE_ROOT, "lib", "x86_64-linux-gnu")
    assert {os.path.join(libs, "ld-2.31.so"), os.path.join(libs, "libc-2.31.so")} <= set(lines[1:])
