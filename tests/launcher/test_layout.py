"""The names runs give on disk, read back by the rules that made them."""
import os
import uuid

from cases import TableTest
from marlstone_copy.formats import layout


class HiddenNamesTest(TableTest):

    def test_the_owner_of_a_hidden_name(self):
        # (case, entry, its owner's pid, or None)
        table = [
            ("the temporaries' folder", layout.temporaries_name(4242, 0), 4242),
            ("a later one of the same run", layout.temporaries_name(4242, 17), 4242),
            ("the check's trial writes", layout.probe_name(77), 77),
            ("trial writes of an earlier version", ".marlstone-check-77", 77),
            ("a stage belongs to a prefix", layout.stage_name("p_"), None),
            ("a hidden name of the user's", ".marlstone-notes", None),
            ("something after the number", layout.temporaries_name(1, 2) + "x", None),
            ("an ordinary file", "4242-0", None),
        ]
        self.each_case(table, lambda entry, pid: self.assertEqual(layout.hidden_owner(entry), pid))

    def test_trial_writes_of_one_pid_never_share_a_name(self):
        # An earlier process of the same pid may have left its own.
        names = set(layout.probe_name(77) for _ in range(50))
        self.assertEqual(len(names), 50)

    def test_every_hidden_name_is_hidden(self):
        for entry in (layout.temporaries_name(1, 0), layout.probe_name(1), layout.stage_name("")):
            self.assertTrue(layout.is_hidden(entry), entry)
        self.assertTrue(layout.is_stage(layout.stage_name("p_")))
        self.assertFalse(layout.is_stage(layout.temporaries_name(1, 0)))


class NewNamesTest(TableTest):

    def test_a_new_name_is_the_prefix_and_eight_lowercase_hex_digits(self):
        # (case, prefix, name, whether it is a new name of that prefix)
        table = [
            ("drawn", "", layout.new_name_of("", uuid.uuid1()), True),
            ("drawn with a prefix", "p_", layout.new_name_of("p_", uuid.uuid1()), True),
            ("upper case", "", "1A2B3C4D", False),
            ("seven digits", "", "1a2b3c4", False),
            ("nine digits", "", "1a2b3c4d5", False),
            ("another prefix", "p_", "q_1a2b3c4d", False),
            ("a prefix with pattern characters", "a.b", "aXb1a2b3c4d", False),
        ]
        self.each_case(table, lambda prefix, name, new: self.assertEqual(
            bool(layout.new_name_pattern(prefix).match(name)), new))

    def test_copies_are_found_by_their_folder_and_its_extension(self):
        for folder in layout.PAIR_FOLDERS:
            os.makedirs(os.path.join(self.scratch, folder))
        made = ["Annotations/1a2b3c4d.xml", "JPEGImages/1a2b3c4d.jpg", "JPEGImages/2b3c4d5e.jpg",
                "Annotations/3c4d5e6f.jpg", "Annotations/old_name.xml", "JPEGImages/4d5e6f70.jpg.part"]
        for name in made:
            open(os.path.join(self.scratch, *name.split("/")), "wb").close()
        found = layout.copies_in(self.scratch, "")
        self.assertEqual(found, {
            "1a2b3c4d": list(layout.pair_paths(self.scratch, "1a2b3c4d")),
            "2b3c4d5e": [layout.JPG.path(self.scratch, "2b3c4d5e")],
        })
