"""The Linux wheel's platform tag, and the rule a module must keep to carry
it: PEP 599's manylinux2014 policy for x86_64, which auditwheel checks. A
module may need only the system libraries the policy names, and of each
versioned symbol set only versions up to the policy's highest (glibc 2.17,
the C++ runtime's of GCC 4.8). The module's needs are read as the loader
reads them: its dynamic section's NEEDED entries and its version needs
(objdump -p), with the symbols that need each version (objdump -T).

Usage: manylinux.py tag             prints the tag (scripts/wheels.sh)
       manylinux.py check MODULE... prints what each module needs at the
                                    most, or every need the tag does not
                                    allow, and exits 1 then
Python 3, on the build machine.
"""
import re
import subprocess
import sys

TAG = "manylinux2014_x86_64"
LIBRARIES = frozenset([
    "libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libc.so.6",
    "libnsl.so.1", "libutil.so.1", "libpthread.so.0", "libresolv.so.2", "libX11.so.6", "libXext.so.6",
    "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1", "libgobject-2.0.so.0",
    "libgthread-2.0.so.0", "libglib-2.0.so.0",
])
HIGHEST = {"GLIBC": (2, 17), "CXXABI": (1, 3, 7), "GLIBCXX": (3, 4, 19), "GCC": (4, 8, 0)}

VERSION = re.compile(r"^([A-Z]+)_([0-9]+(?:\.[0-9]+)*)$")
NEEDED = re.compile(r"^\s+NEEDED\s+(\S+)$", re.MULTILINE)
REQUIRED_FROM = re.compile(r"^\s+required from (\S+):$")
VERSION_NEED = re.compile(r"^\s+0x[0-9a-f]+ 0x[0-9a-f]+ [0-9]+ (\S+)$")
SYMBOL_VERSION = re.compile(r"\s\(?([A-Za-z_]+_[0-9.]+)\)?\s+(\S+)$")


def objdump(flag, path):
    return subprocess.run(["objdump", flag, path], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def needs(path):
    """(the libraries `path` needs, [(library, version name)] of its version needs)."""
    private = objdump("-p", path)
    versions = []
    library = None
    for line in private.splitlines():
        found = REQUIRED_FROM.match(line)
        if found:
            library = found.group(1)
            continue
        found = VERSION_NEED.match(line)
        if found and library:
            versions.append((library, found.group(1)))
    return NEEDED.findall(private), versions


def symbols_of(path):
    """{version name: the undefined symbols bound to it}."""
    bound = {}
    for line in objdump("-T", path).splitlines():
        found = SYMBOL_VERSION.search(line)
        if found and "*UND*" in line:
            bound.setdefault(found.group(1), []).append(found.group(2))
    return bound


def parse(name):
    """(set, version tuple) of a version name such as GLIBC_2.17, or None."""
    found = VERSION.match(name)
    if not found:
        return None
    return found.group(1), tuple(int(n) for n in found.group(2).split("."))


def findings(path):
    """Each need of the module at `path` that the tag does not allow."""
    libraries, versions = needs(path)
    out = ["needs %s, which %s does not allow" % (lib, TAG) for lib in libraries if lib not in LIBRARIES]
    bound = symbols_of(path)
    for library, name in versions:
        parsed = parse(name)
        if parsed and parsed[0] in HIGHEST and parsed[1] <= HIGHEST[parsed[0]]:
            continue
        limit = "above %s_%s" % (parsed[0], ".".join(map(str, HIGHEST[parsed[0]]))) \
            if parsed and parsed[0] in HIGHEST else "a version set %s does not allow" % TAG
        out.append("needs %s of %s (%s), %s" % (name, library, ", ".join(sorted(bound.get(name, []))) or "no symbol",
                                                limit))
    return out


def highest(path):
    """The highest version of each symbol set the module needs, as names."""
    top = {}
    for _, name in needs(path)[1]:
        parsed = parse(name)
        if parsed and (parsed[0] not in top or parsed[1] > parse(top[parsed[0]])[1]):
            top[parsed[0]] = name
    return [top[k] for k in sorted(top)]


def main(argv):
    if argv[:1] == ["tag"] and len(argv) == 1:
        print(TAG)
        return 0
    if argv[:1] != ["check"] or len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    status = 0
    for path in argv[1:]:
        found = findings(path)
        if found:
            status = 1
            for line in found:
                print("%s: %s" % (path, line))
        else:
            print("%s: within %s; needs %s, at the most %s" % (
                path, TAG, ", ".join(needs(path)[0]), ", ".join(highest(path)) or "no versioned symbol"))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
