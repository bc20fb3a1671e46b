"""The Linux wheels' platform tags, and the rules a module must keep to
carry them: the manylinux1 policy (PEP 513: glibc 2.5, which every pip
since 8.1 takes) and the manylinux2014 policy (PEP 599: glibc 2.17), for
x86_64 and i686 alike; auditwheel checks the same. A module may need only
the system libraries a policy names, and of each versioned symbol set only
versions up to the policy's highest. A wheel carries the tags of every
policy its module keeps to, all at once (one file, a compressed tag set),
so that each pip takes it by the newest tag it knows. The module's needs
are read as the loader reads them: its dynamic section's NEEDED entries and
its version needs (objdump -p), with the symbols that need each version
(objdump -T), and its machine from its ELF header (objdump -f).

Usage: manylinux.py tags MODULE     prints the module's platform tags, the
                                    compressed set (scripts/wheels.sh)
       manylinux.py check MODULE... prints what each module needs at the
                                    most, or every need a tag does not
                                    allow, and exits 1 then
Python 3, on the build machine.
"""
import re
import subprocess
import sys

# The libraries both policies allow; manylinux1 also libcrypt and the
# ncurses wide libraries its X11-era desktops had.
LIBRARIES_2014 = frozenset([
    "libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libc.so.6",
    "libnsl.so.1", "libutil.so.1", "libpthread.so.0", "libresolv.so.2", "libX11.so.6", "libXext.so.6",
    "libXrender.so.1", "libICE.so.6", "libSM.so.6", "libGL.so.1", "libgobject-2.0.so.0",
    "libgthread-2.0.so.0", "libglib-2.0.so.0",
])
LIBRARIES_1 = (LIBRARIES_2014 - {"libresolv.so.2"}) | {"libcrypt.so.1", "libpanelw.so.5", "libncursesw.so.5"}

# (tag's name before the machine, allowed libraries, highest version of
# each symbol set), oldest policy first.
POLICIES = [
    ("manylinux1", LIBRARIES_1, {"GLIBC": (2, 5), "CXXABI": (1, 3, 1), "GLIBCXX": (3, 4, 9), "GCC": (4, 2, 0)}),
    ("manylinux2014", LIBRARIES_2014,
     {"GLIBC": (2, 17), "CXXABI": (1, 3, 7), "GLIBCXX": (3, 4, 19), "GCC": (4, 8, 0)}),
]
# objdump's name of an ELF format: the tags' machine.
MACHINES = {"elf64-x86-64": "x86_64", "elf32-i386": "i686"}

VERSION = re.compile(r"^([A-Z]+)_([0-9]+(?:\.[0-9]+)*)$")
NEEDED = re.compile(r"^\s+NEEDED\s+(\S+)$", re.MULTILINE)
REQUIRED_FROM = re.compile(r"^\s+required from (\S+):$")
VERSION_NEED = re.compile(r"^\s+0x[0-9a-f]+ 0x[0-9a-f]+ [0-9]+ (\S+)$")
SYMBOL_VERSION = re.compile(r"\s\(?([A-Za-z_]+_[0-9.]+)\)?\s+(\S+)$")
FILE_FORMAT = re.compile(r"file format (\S+)")


def objdump(flag, path):
    return subprocess.run(["objdump", flag, path], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True, timeout=60).stdout


def machine(path):
    """The tags' machine of the module at `path` (x86_64, i686)."""
    found = FILE_FORMAT.search(objdump("-f", path))
    if not found or found.group(1) not in MACHINES:
        raise ValueError("%s: no manylinux machine for %s" % (path, found.group(1) if found else "an unknown format"))
    return MACHINES[found.group(1)]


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


def policy_findings(path, policy):
    """Each need of the module at `path` that one policy does not allow,
    each line naming the policy's tag."""
    name, libraries, highest_allowed = policy
    tag = "%s_%s" % (name, machine(path))
    needed, versions = needs(path)
    out = ["needs %s, which %s does not allow" % (lib, tag) for lib in needed if lib not in libraries]
    bound = symbols_of(path)
    for library, version in versions:
        parsed = parse(version)
        if parsed and parsed[0] in highest_allowed and parsed[1] <= highest_allowed[parsed[0]]:
            continue
        limit = "above %s_%s of %s" % (parsed[0], ".".join(map(str, highest_allowed[parsed[0]])), tag) \
            if parsed and parsed[0] in highest_allowed else "a version set %s does not allow" % tag
        out.append("needs %s of %s (%s), %s" % (version, library,
                                                ", ".join(sorted(bound.get(version, []))) or "no symbol", limit))
    return out


def findings(path):
    """Each need of the module at `path` that a tag of the wheel does not allow."""
    return [line for policy in POLICIES for line in policy_findings(path, policy)]


def tags(path):
    """The platform tags the module's wheel carries, oldest first."""
    return ["%s_%s" % (policy[0], machine(path)) for policy in POLICIES]


def highest(path):
    """The highest version of each symbol set the module needs, as names."""
    top = {}
    for _, name in needs(path)[1]:
        parsed = parse(name)
        if parsed and (parsed[0] not in top or parsed[1] > parse(top[parsed[0]])[1]):
            top[parsed[0]] = name
    return [top[k] for k in sorted(top)]


def main(argv):
    if argv[:1] == ["tags"] and len(argv) == 2:
        refused = findings(argv[1])
        if refused:
            sys.stderr.write("".join("%s: %s\n" % (argv[1], line) for line in refused))
            return 1
        print(".".join(tags(argv[1])))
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
                path, " and ".join(tags(path)), ", ".join(needs(path)[0]),
                ", ".join(highest(path)) or "no versioned symbol"))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
