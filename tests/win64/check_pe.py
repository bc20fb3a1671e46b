"""The Windows module, read with mingw-w64's objdump: a DLL of the host's
width (PE32+ for x86-64, PE32 for x86) that exports initmarlstone and
nothing else, and imports only from
python27.dll (the host), KERNEL32.dll and msvcrt.dll (the C runtime), so
that it needs no DLL beside the host. From python27.dll it imports exactly
the symbols that the .def lists.

Prints the module's size, its exports and, per DLL, the number of names it
imports.

Usage: check_pe.py OBJDUMP FORMAT MODULE.pyd PYTHON27.DEF
  FORMAT  objdump's name of the format: pei-x86-64 or pei-i386
"""
import os
import re
import subprocess
import sys

ALLOWED_DLLS = ("python27.dll", "KERNEL32.dll", "msvcrt.dll")
# The optional header's magic of each format.
MAGIC = {"pei-x86-64": ("020b", "PE32+"), "pei-i386": ("010b", "PE32")}


def def_names(path):
    names = set()
    in_exports = False
    with open(path) as f:
        for raw in f:
            line = raw.split(";", 1)[0].strip()
            if line == "EXPORTS":
                in_exports = True
            elif line and in_exports:
                names.add(line.split()[0])
    return names


def characteristics(text):
    """The names objdump -p lists under the file header's Characteristics."""
    names = []
    lines = text.splitlines()
    for k, line in enumerate(lines):
        if line.startswith("Characteristics "):
            for following in lines[k + 1:]:
                if not following.startswith("\t") or not following.strip():
                    break
                names.append(following.strip())
            break
    return names


def parse(text):
    """(magic line, {dll: [names]}, [exported names]) of objdump -p output."""
    magic = re.search(r"^Magic\s+(.*)$", text, re.M)
    imports = {}
    current = None
    exports = []
    in_export_names = False
    for line in text.splitlines():
        found = re.match(r"^\s*DLL Name: (\S+)", line)
        if found:
            current = imports.setdefault(found.group(1), [])
            continue
        if current is not None:
            if not line.strip():
                current = None
                continue
            entry = re.match(r"^\s*[0-9a-fA-F]+\s+\d+\s+(\S+)", line)
            if entry:
                current.append(entry.group(1))
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_export_names = True
            continue
        if in_export_names:
            entry = re.match(r"^\s*\[\s*\d+\]\s+(\S+)", line)
            if entry:
                exports.append(entry.group(1))
            elif not line.strip():
                in_export_names = False
    return (magic.group(1).strip() if magic else ""), imports, exports


def main(objdump, pe_format, module, def_path):
    headers = subprocess.run([objdump, "-f", module], check=True, stdout=subprocess.PIPE,
                             universal_newlines=True, timeout=120).stdout
    text = subprocess.run([objdump, "-p", module], check=True, stdout=subprocess.PIPE,
                          universal_newlines=True, timeout=120).stdout
    magic, imports, exports = parse(text)
    problems = []
    number, name = MAGIC[pe_format]
    if ("file format %s" % pe_format) not in headers or not magic.startswith(number) or \
            ("(%s)" % name) not in magic:
        problems.append("not a %s image (%s): %r, magic %r" % (name, pe_format, headers.strip(), magic))
    if "DLL" not in characteristics(text):
        problems.append("not a DLL: characteristics %s" % (characteristics(text),))
    if exports != ["initmarlstone"]:
        problems.append("exports %s, not initmarlstone alone" % (exports,))
    allowed = {dll.lower(): dll for dll in ALLOWED_DLLS}
    for dll in imports:
        if dll.lower() not in allowed:
            problems.append("imports from %s (names: %s)" % (dll, ", ".join(imports[dll][:10])))
    host = next((names for dll, names in imports.items() if dll.lower() == "python27.dll"), None)
    if host is None:
        problems.append("imports nothing from python27.dll")
    else:
        listed = def_names(def_path)
        for name in sorted(set(host) - listed):
            problems.append("imports %s from python27.dll, which the .def lacks" % name)
        for name in sorted(listed - set(host)):
            problems.append("the .def lists %s, which the module does not import" % name)

    print("%s: %d bytes; %s" % (os.path.basename(module), os.path.getsize(module), magic))
    print("exports: %s" % ", ".join(exports))
    for dll, names in imports.items():
        print("imports from %s: %d names" % (dll, len(names)))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[2] not in MAGIC:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
