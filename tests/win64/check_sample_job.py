"""The module's job on sample/ under the Windows host (python.exe under
wine, of either width): the import succeeds, every pair is copied byte for byte under the
new name its record gives, the progress lines name them, and the rename
list is a text-mode file of the host, every line ended by "\\r\\n".

Usage: check_sample_job.py HOST_COMMAND MODULE_DIR SAMPLE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

RECORD = re.compile(rb"^(.{30}) -> ([0-9a-f]{8})\r\n$")


def main(host, module_dir, sample):
    names = sorted(n[:-4] for n in os.listdir(os.path.join(sample, "Annotations")))
    with tempfile.TemporaryDirectory(prefix="marlstone-win64-sample-") as scratch:
        dst = os.path.join(scratch, "out")
        env = dict(os.environ, PYTHONPATH=module_dir, PYTHONDONTWRITEBYTECODE="1")
        run = subprocess.run([host, "-c", "import marlstone", sample, dst], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        if run.returncode != 0:
            sys.exit("the job failed (%d):\n%s" % (run.returncode, run.stderr.decode(errors="replace")))
        with open(os.path.join(dst, "rename.txt"), "rb") as f:
            lines = f.read().splitlines(True)
        records = {}
        for line in lines:
            found = RECORD.match(line)
            if not found:
                sys.exit("not a record ended by \\r\\n: %r" % line)
            records[found.group(1).decode().rstrip()] = found.group(2).decode()
        if sorted(records) != names:
            sys.exit("records %r, pairs %r" % (sorted(records), names))
        for old, new in records.items():
            for folder, ext in (("Annotations", ".xml"), ("JPEGImages", ".jpg")):
                with open(os.path.join(sample, folder, old + ext), "rb") as a, \
                        open(os.path.join(dst, folder, new + ext), "rb") as b:
                    if a.read() != b.read():
                        sys.exit("%s/%s%s is not a copy of %s%s" % (folder, new, ext, old, ext))
        progress = run.stdout.decode().splitlines()
        shown = sorted(line.split()[1] for line in progress)
        if len(progress) != len(names) or shown != names:
            sys.exit("progress lines %r" % progress)
    print("%d pairs copied under the Windows host; the rename list's lines end with \\r\\n" % len(names))


if __name__ == "__main__":
    main(*sys.argv[1:])
