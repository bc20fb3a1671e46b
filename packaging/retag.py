"""Gives a wheel that bdist_wheel made the whole set of tags its module
keeps to, as one file with a compressed tag set (PEP 425): the Linux
wheels' ABI tags cp27m.cp27mu and platform tags manylinux1_*.manylinux2014_*
(packaging/unicode_width.py, packaging/manylinux.py). Its WHEEL file lists
every tag the set expands to, one Tag line each, and its RECORD holds the
new WHEEL file's hash and size; the file is renamed after the set, and
nothing else in it changes. Python 3.
"""
import base64
import hashlib
import itertools
import os
import zipfile

WHEEL_NAME_PARTS = 5  # name-version-python-abi-platform.whl


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def retag(wheel, abis, platforms):
    """Replaces the wheel file `wheel` by one tagged with the ABI tags `abis`
    and the platform tags `platforms` (lists); returns its path."""
    folder, name = os.path.split(wheel)
    parts = name[:-len(".whl")].split("-")
    if len(parts) != WHEEL_NAME_PARTS:
        raise ValueError("%s: not a wheel name of the form name-version-python-abi-platform.whl" % name)
    distribution, version, pythons = parts[0], parts[1], parts[2].split(".")
    target = os.path.join(folder, "-".join([distribution, version, ".".join(pythons), ".".join(abis),
                                            ".".join(platforms)]) + ".whl")
    dist_info = "%s-%s.dist-info/" % (distribution, version)
    with zipfile.ZipFile(wheel) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    texts = {info.filename: data for info, data in entries}
    metadata = [line for line in texts[dist_info + "WHEEL"].decode().splitlines()
                if line and not line.startswith("Tag: ")]
    metadata += ["Tag: %s-%s-%s" % tag for tag in itertools.product(pythons, abis, platforms)]
    wheel_file = ("\n".join(metadata) + "\n").encode()
    record = []
    for line in texts[dist_info + "RECORD"].decode().splitlines():
        if line.startswith(dist_info + "WHEEL,"):
            line = "%sWHEEL,%s,%d" % (dist_info, record_hash(wheel_file), len(wheel_file))
        record.append(line)
    replaced = {dist_info + "WHEEL": wheel_file, dist_info + "RECORD": ("\n".join(record) + "\n").encode()}
    partial = target + ".part"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as out:
        for info, data in entries:
            out.writestr(info, replaced.get(info.filename, data))
    os.remove(wheel)
    os.replace(partial, target)
    return target
