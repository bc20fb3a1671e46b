"""What a run of the job on sample/ leaves when it succeeds, checked from
the outside: every pair copied whole into DST under the new name its record
gives, the rename list's records ended by the host's line ending, one
progress line per pair in the same order, and nothing else in DST but, for
a run of the launcher, the listing of its source."""
import os
import re

from pip_hosts import REPO

SAMPLE = os.path.join(REPO, "sample")
RECORD = re.compile(rb"(.{30}) -> ([0-9a-f]{8})")
SOURCE = ".marlstone-source-"


def sample_copy(tmp_path):
    """A copy of sample/ under a folder whose name holds a space, as SRC."""
    src = tmp_path / "my data" / "src"
    for folder in ("Annotations", "JPEGImages"):
        (src / folder).mkdir(parents=True)
        for name in os.listdir(os.path.join(SAMPLE, folder)):
            with open(os.path.join(SAMPLE, folder, name), "rb") as f:
                (src / folder / name).write_bytes(f.read())
    return src


def check_copied(src, dst, stdout, line_end):
    """Asserts what a successful run of the job from `src` into `dst` leaves."""
    names = sorted(n[:-len(".xml")] for n in os.listdir(os.path.join(src, "Annotations")))
    with open(os.path.join(dst, "rename.txt"), "rb") as f:
        listed = f.read()
    assert listed.endswith(line_end), listed[-40:]
    records = [RECORD.fullmatch(line) for line in listed[:-len(line_end)].split(line_end)]
    assert all(records), listed
    pairs = [(m.group(1).rstrip().decode(), m.group(2).decode()) for m in records]
    assert sorted(old for old, _ in pairs) == names
    for old, new in pairs:
        for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
            with open(os.path.join(src, folder, old + ext), "rb") as a, \
                    open(os.path.join(dst, folder, new + ext), "rb") as b:
                assert a.read() == b.read(), (folder, old, new)
    # A run of the launcher keeps its source's listing beside the list.
    assert sorted(set(os.listdir(dst)) - {SOURCE}) == ["Annotations", "JPEGImages", "rename.txt"]
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
        assert sorted(os.listdir(os.path.join(dst, folder))) == sorted(new + ext for _, new in pairs)
    expected = b"".join(b"%d/%d %s -> %s" % (k + 1, len(pairs), old.encode().ljust(30), new.encode()) + line_end
                        for k, (old, new) in enumerate(pairs))
    assert stdout == expected, stdout


def files_under(folder):
    """Every file below `folder`, as paths relative to it with / between names."""
    return {os.path.relpath(os.path.join(at, name), folder).replace(os.sep, "/")
            for at, _, names in os.walk(folder) for name in names}
