"""Files replaced whole through the launcher's temporaries: every new file
is on disk before it is renamed over the old one, so that a power cut
leaves each file old or new; one sync serves a batch of files."""
import os
import stat

from cases import TableTest
from marlstone_copy import host
from marlstone_copy.host import durability
from marlstone_copy.formats.temporaries import OwnTemporaries, Replacements


class ReplacementsTest(TableTest):

    def files(self, count, name="f"):
        paths = [os.path.join(self.scratch, "%s%d.xml" % (name, k)) for k in range(count)]
        for path in paths:
            with open(path, "wb") as f:
                f.write("old")
        return paths

    def watch(self):
        """The syncs and renames of the host, in order, each still done."""
        events = []
        sync, rename = host.make_durable, host.replace

        def durable(folders, files):
            events.append(("sync", frozenset(files)))
            sync(folders, files)

        def replace(source, target):
            events.append(("rename", source))
            rename(source, target)
        host.make_durable, host.replace = durable, replace
        self.addCleanup(setattr, host, "make_durable", sync)
        self.addCleanup(setattr, host, "replace", rename)
        return events

    def test_each_file_is_synced_before_its_rename_one_sync_a_batch(self):
        paths = self.files(7)
        events = self.watch()
        with OwnTemporaries(self.scratch) as temporaries:
            replacements = Replacements(temporaries, 3)
            done = [replacements.add(path, "new %d" % k) for k, path in enumerate(paths)]
            done.append(replacements.flush())
            left = os.listdir(temporaries.folder)

        self.assertEqual(done, [0, 0, 3, 0, 0, 3, 0, 1])
        self.assertEqual([kind for kind, _ in events], ["sync"] + ["rename"] * 3 + ["sync"] + ["rename"] * 3
                         + ["sync", "rename"])
        synced = set()
        for kind, what in events:
            if kind == "sync":
                synced |= what
            else:
                self.assertIn(what, synced)
        self.assertEqual(left, [])
        for k, path in enumerate(paths):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), "new %d" % k)

    def test_a_read_only_file_is_replaced_and_keeps_its_bits_with_syncs_file_by_file_too(self):
        for name, syncfs in (("host", durability._syncfs), ("none", lambda: None)):    # none: as on Windows
            [path] = self.files(1, name)
            os.chmod(path, stat.S_IREAD)
            self.addCleanup(os.chmod, path, stat.S_IREAD | stat.S_IWRITE)
            self.addCleanup(setattr, durability, "_syncfs", durability._syncfs)
            durability._syncfs = syncfs
            with OwnTemporaries(self.scratch) as temporaries:
                Replacements(temporaries).add(path, "new")
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode) & 0o222, 0)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), "new")
