"""The Windows import library's .def must list exactly the host API that the
module uses, each data symbol marked DATA.

The Linux module's undefined dynamic symbols that the host library defines
are the host symbols it uses; a function there is a function in
python27.dll, anything else is data. The Linux host stores Unicode in 4
bytes and the Windows host in 2, and the host's headers rename its Unicode
API after that width: PyUnicodeUCS4_X here is PyUnicodeUCS2_X there.

Fails on a host symbol the .def lacks (the module has started to use it: add
it), on one the .def lists beyond them (the module no longer uses it: drop
it), and on a DATA mark that does not match the symbol's kind.

Usage: check_host_def.py PYTHON27.DEF MODULE.so LIBPYTHON.so
"""
import subprocess
import sys

FUNCTION_TYPES = set("TtWiI")  # nm: text (code), weak and indirect functions


def dynamic_symbols(path, *flags):
    """{name: nm type letter} of a shared object's dynamic symbols."""
    out = subprocess.run(["nm", "-D", *flags, path], check=True, stdout=subprocess.PIPE,
                         universal_newlines=True, timeout=120).stdout
    symbols = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            name = parts[-1].split("@")[0]
            symbols[name] = parts[-2]
    return symbols


def windows_name(name):
    return name.replace("PyUnicodeUCS4_", "PyUnicodeUCS2_", 1)


def read_def(path):
    """{name: is_data} of the EXPORTS of a .def file."""
    entries = {}
    in_exports = False
    with open(path) as f:
        for raw in f:
            line = raw.split(";", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] in ("LIBRARY", "NAME"):
                continue
            if words[0] == "EXPORTS":
                in_exports = True
                continue
            if not in_exports:
                raise SystemExit("%s: unexpected line %r" % (path, raw))
            entries[words[0]] = "DATA" in words[1:]
    return entries


def main(def_path, module, host_library):
    undefined = dynamic_symbols(module, "--undefined-only")
    host = dynamic_symbols(host_library, "--defined-only")
    used = {windows_name(name): host[name] not in FUNCTION_TYPES
            for name in undefined if name in host}
    listed = read_def(def_path)

    problems = []
    for name in sorted(set(used) - set(listed)):
        problems.append("missing from the .def: %s%s" % (name, " DATA" if used[name] else ""))
    for name in sorted(set(listed) - set(used)):
        problems.append("listed in the .def but not used by the module: %s" % name)
    for name in sorted(set(used) & set(listed)):
        if used[name] != listed[name]:
            problems.append("%s must %sbe marked DATA" % (name, "" if used[name] else "not "))
    for problem in problems:
        print(problem, file=sys.stderr)
    data = sum(1 for is_data in used.values() if is_data)
    print("%d host symbols used (%d functions, %d data); the .def lists %d"
          % (len(used), len(used) - data, data, len(listed)))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
