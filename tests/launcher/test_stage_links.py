"""A stage's links, as any client of a shared file system reads them: each
holds the way from its own folder to its target, taken from where both
folders really are; a link the client does not follow is found so, and a
stage's destination folder is then one of its own, whose pairs are moved
into DST with their records kept, once, whatever a stop cut short."""
import os
import unittest

from cases import TableTest
from marlstone_copy import host
from marlstone_copy.formats import layout
from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.formats.stage import Stage
from marlstone_copy.run import staging

LINKS = hasattr(os, "symlink")

# (case, the link's path, its target's path, under the scratch folder; the
# folders the case makes first, and {a folder: the folder it is a link to})
RELATIVE = [
    ("a sibling folder's file", "a/link", "b/file", ["a", "b"], {}, "../b/file"),
    ("a file in the same folder", "a/link", "a/file", ["a"], {}, "file"),
    ("deep into a folder above", "a/b/c/link", "a/x", ["a/b/c"], {}, "../../x"),
    ("from a folder reached through a link", "via/c/link", "a/x", ["real/c", "a"], {"via": "real"},
     "../../a/x"),
    ("to a folder reached through a link", "a/link", "via/x", ["a", "real"], {"via": "real"}, "../real/x"),
]


@unittest.skipUnless(LINKS, "the host makes no symbolic links")
class StageLinkTest(TableTest):

    def at(self, relative):
        return os.path.join(self.scratch, relative)

    def test_a_link_holds_the_way_from_its_folder_to_where_its_target_really_is(self):
        def check(link, target, folders, linked, expected):
            root = os.path.join(self.scratch, str(len(os.listdir(self.scratch))))
            os.mkdir(root)
            for folder in folders:
                os.makedirs(os.path.join(root, folder))
            for name, to in linked.items():
                os.symlink(os.path.join(root, to), os.path.join(root, name))
            with open(os.path.join(root, target), "wb") as f:
                f.write("T")
            host.link_file(os.path.join(root, target), os.path.join(root, link))
            self.assertEqual(os.readlink(os.path.join(root, link)), expected)
            with open(os.path.join(root, link), "rb") as f:
                self.assertEqual(f.read(), "T")
            self.assertTrue(host.link_reads_back(os.path.join(root, link), os.path.join(root, target)))
        self.each_case(RELATIVE, check)

    def test_a_link_that_leads_elsewhere_or_nowhere_does_not_read_back(self):
        for name in ("target", "other"):
            open(self.at(name), "wb").close()
        os.symlink("other", self.at("elsewhere"))
        os.symlink("missing", self.at("nowhere"))
        self.assertFalse(host.link_reads_back(self.at("elsewhere"), self.at("target")))
        self.assertFalse(host.link_reads_back(self.at("nowhere"), self.at("target")))

    def stage(self):
        dst = self.at("dst")
        staging.make_pair_folders(dst)
        stage = Stage(dst, "", 0)
        stage.make_folder()
        return dst, stage

    def test_a_stage_whose_links_its_client_does_not_follow_has_folders_of_its_own(self):
        dst, stage = self.stage()
        real = host.link_reads_back
        host.link_reads_back = lambda link, target: False
        try:
            staging.make_destination(stage)
        finally:
            host.link_reads_back = real
        for folder in layout.pair_folders(stage.job_dst):
            self.assertTrue(os.path.isdir(folder) and not os.path.islink(folder), folder)
        self.assertTrue(stage.holds_copies())

        staging.remove(Stage(dst, "", 0), keep_folder=True)
        stage.make_folder()
        staging.make_destination(stage)     # where links are followed, they lead into DST's folders
        self.assertEqual([os.readlink(f) for f in layout.pair_folders(stage.job_dst)],
                         [os.path.join(os.pardir, os.pardir, os.pardir, f) for f in layout.PAIR_FOLDERS])
        self.assertFalse(stage.holds_copies())


@unittest.skipUnless(LINKS, "the host makes no symbolic links")
class KeptRecordsTest(TableTest):
    """keep_records(stage, draw) over a stage of folders of its own."""

    def setUp(self):
        TableTest.setUp(self)
        self.dst = os.path.join(self.scratch, "dst")
        staging.make_pair_folders(self.dst)
        self.stage = Stage(self.dst, "", 0)
        self.stage.make_folder()
        os.mkdir(self.stage.job_dst)
        for folder in layout.pair_folders(self.stage.job_dst):
            os.mkdir(folder)
        self.drawn = []

    def draw(self):
        self.drawn.append("d%07d" % len(self.drawn))
        return self.drawn[-1]

    def pair(self, root, name, text):
        for f in layout.PAIR:
            with open(f.path(root, name), "wb") as out:
                out.write(text)

    def test_pairs_are_moved_into_dst_and_their_records_kept_once(self):
        # a: in the stage; b: moved already by a stop cut short; c: its
        # name taken in DST meanwhile; d: nowhere (its copy never ended);
        # e: kept already by a stop before the job's folders went.
        new = dict((n, "0000000" + n) for n in "abcde")
        for name in "ac":
            self.pair(self.stage.job_dst, new[name], "staged " + name)
        self.pair(self.dst, new["b"], "staged b")
        self.pair(self.dst, new["c"], "another run's c")
        RenameList.read(self.stage.kept_path, "").append([("old-e", new["e"])])
        RenameList.read(self.stage.list_path(), "").append([("old-" + n, new[n]) for n in "abcde"])

        staging.keep_records(self.stage, self.draw)

        self.assertEqual(RenameList.read(self.stage.kept_path, "").records,
                         [("old-e", new["e"]), ("old-a", new["a"]), ("old-b", new["b"]), ("old-c", "d0000000")])
        for name, text in ((new["a"], "staged a"), (new["b"], "staged b"), (new["c"], "another run's c"),
                           ("d0000000", "staged c")):
            for f in layout.PAIR:
                with open(f.path(self.dst, name), "rb") as got:
                    self.assertEqual(got.read(), text, (name, f.ext))
        self.assertFalse(os.path.lexists(self.stage.job_dst))
        self.assertEqual(self.stage.records(), RenameList.read(self.stage.kept_path, "").records)

        staging.keep_records(self.stage, self.draw)     # again: nothing more is kept
        self.assertEqual(len(RenameList.read(self.stage.kept_path, "").records), 4)

    def test_a_pair_half_moved_is_made_whole_under_its_name_or_copied_again(self):
        # f: its image moved already when a stop cut the move short; g: its
        # image moved, then removed in DST as half a pair (a resume's, a
        # settling's); h: its annotation alone in the stage, never moved.
        new = dict((n, "0000000" + n) for n in "fgh")
        for name in "fgh":
            self.pair(self.stage.job_dst, new[name], "staged " + name)
            os.unlink(layout.JPG.path(self.stage.job_dst, new[name]))
        with open(layout.JPG.path(self.dst, new["f"]), "wb") as out:
            out.write("staged f")
        RenameList.read(self.stage.list_path(), "").append([("old-" + n, new[n]) for n in "fgh"])

        staging.keep_records(self.stage, self.draw)

        # Only f's record is kept, and only f stands in DST, whole: no
        # annotation stands there without its image.
        self.assertEqual(RenameList.read(self.stage.kept_path, "").records, [("old-f", new["f"])])
        self.assertEqual(sorted(os.listdir(layout.pair_folders(self.dst)[0])), [new["f"] + ".xml"])
        self.assertEqual(sorted(os.listdir(layout.pair_folders(self.dst)[1])), [new["f"] + ".jpg"])
        self.assertEqual(self.drawn, [])
