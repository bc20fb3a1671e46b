"""The job at scale: 20,000 pairs of small files in one run.

It completes, every pair gets a name of its own, and the job's peak memory
stays within a bound over a baseline child.

The baseline child imports os, shutil and uuid, lists the source
annotations folder and makes the position list range(num), holding both:
what the job holds by design for every pair (the listing, and the list that
its loop walks). Bound: the job child's peak resident size is at most the
baseline's plus 16 bytes a pair plus 1.5 MiB. The 16 bytes are the
new-name registry (4 bytes a slot, in one table sized before the first
pair to hold every name three quarters full: under 6 bytes a name); the
1.5 MiB is what the job adds once (the loaded module, its
tables, the destination listings, the open rename list, shutil's copy
buffers). Anything kept per pair beyond that (a reference to a name or a
path, a buffer) would add at least 24 bytes 20,000 times and cross it.

The peak is the child's own VmHWM, the high-water mark of the address
space the host runs in. Its ru_maxrss would not do: Linux carries the
high-water mark of the address space replaced by exec into it, so a child
of the pytest process starts with that process's size, and job and
baseline came out equal to the byte.
"""
import os

import pytest

from harness import HOST, run_job
from nothing_lost import listing, rename_records
from on_disk import make_dataset

PAIRS = 20000
PER_PAIR_BYTES = 16
ONCE_KIB = 1536

PEAK = r'''
for _line in open("/proc/self/status"):
    if _line.startswith("VmHWM:"):
        report["peak_kib"] = int(_line.split()[1])
'''

# The import finds a plain module in sys.modules and runs nothing; the
# epilogue then holds what the job holds by design.
BASELINE_PRELUDE = r'''
import types
sys.modules["marlstone"] = types.ModuleType("marlstone")
'''
BASELINE_EPILOGUE = r'''
import os, shutil, uuid
listing = os.listdir(os.path.join(sys.argv[1], "Annotations"))
positions = range(len(listing))
report["listed"] = len(positions)
''' + PEAK


@pytest.mark.slow
def test_twenty_thousand_pairs(tmp_path):
    names = ["img_%06d" % k for k in range(PAIRS)]
    source = make_dataset(str(tmp_path / "src"), names)
    dest = str(tmp_path / "dst")

    base = run_job(["marlstone", source, str(tmp_path / "unused")], prelude=BASELINE_PRELUDE,
                   epilogue=BASELINE_EPILOGUE).expect_ok()
    assert base.report["listed"] == PAIRS
    job = run_job(["marlstone", source, dest], epilogue=PEAK, timeout=1800).expect_ok()

    records = rename_records(os.path.join(dest, "rename.txt"), listing(source))
    assert sorted(old for old, _ in records) == names
    new_names = [new for _, new in records]
    assert len(set(new_names)) == PAIRS
    for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
        assert sorted(os.listdir(os.path.join(dest, folder))) == sorted(n + ext for n in new_names)
    assert job.stdout.count(b"\n") == PAIRS

    bound = base.report["peak_kib"] + PAIRS * PER_PAIR_BYTES // 1024 + ONCE_KIB
    assert job.report["peak_kib"] <= bound, (
        "peak %d KiB, baseline %d KiB, bound %d KiB (%s)"
        % (job.report["peak_kib"], base.report["peak_kib"], bound, HOST.python))
