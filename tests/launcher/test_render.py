"""The one rendering of how a command ended: each kind of Outcome gives the
lines a user reads, exactly, and the report document its facts; a passing
line that standard output refuses turns the exit code into a failure."""
import json
import StringIO

from cases import TableTest
from marlstone_copy.cli.render import render
from marlstone_copy.formats import report
from marlstone_copy.outcome import outcome
from marlstone_copy.outcome.outcome import Outcome
from marlstone_copy.outcome.stop import Stop
from marlstone_copy.steps import COPY_IMAGE, STEP_TEXTS

FINDINGS = [("s/JPEGImages/a.jpg", "no such image"), ("s/Annotations/x", "not a .xml file")]
JOINED = Outcome("join-shards", outcome.JOINED, all_shards=2, records=7, list_path="d/rename.txt")

# (case, the Outcome, the lines on standard error, the passing line on standard output or None)
ENDS = [
    ("done", Outcome("run", outcome.DONE, pairs=3, bytes=120, seconds=0.5, list_path="d/rename.txt"),
     ["copied 3 pairs, 120 bytes, in 0.50 s; the rename list is d/rename.txt"], None),
    ("a resume with nothing to copy", Outcome("resume", outcome.NOTHING_TO_COPY, pairs=0), [], None),
    ("the check passed", Outcome("check", outcome.CHECK_PASSED, pairs=1, bytes=9), [],
     "check passed: 1 pair, 9 bytes to copy"),
    ("the check found, the list refused",
     Outcome("check", outcome.CHECK_FAILED, findings=FINDINGS, refusals=["d/rename.txt holds records"]),
     ["s/JPEGImages/a.jpg: no such image", "s/Annotations/x: not a .xml file", "d/rename.txt holds records",
      "check failed: 3 problems found"], None),
    ("not started", Outcome("run", outcome.NOT_STARTED, findings=FINDINGS[:1], refusals=[]),
     ["s/JPEGImages/a.jpg: no such image", "not started, nothing was made: 1 problem found"], None),
    ("refused", Outcome("resume", outcome.REFUSED, refusal="cannot resume: d: no"), ["cannot resume: d: no"], None),
    ("a failure at a step", Outcome("run", outcome.FAILED, stop=Stop(COPY_IMAGE, "IOError: x", 2, 5),
                                    recorded=("d/rename.txt", 2)),
     ["stopped at step %d (%s) after 2 of 5 pairs: IOError: x; 2 pairs are recorded in d/rename.txt"
      % (COPY_IMAGE, STEP_TEXTS[COPY_IMAGE])], None),
    ("a job that did not start", Outcome("run", outcome.FAILED, stop=Stop(None, "OSError: y", 0, None)),
     ["the job did not start: OSError: y"], None),
    ("a share that said nothing", Outcome("run", outcome.FAILED, stop=Stop(None, "share 2 ended", 1, 4),
                                          recorded=("d/rename.txt", 1)),
     ["stopped after 1 of 4 pairs: share 2 ended; 1 pair is recorded in d/rename.txt"], None),
    ("stopped before the job", Outcome("run", outcome.STOPPED, phase="in the check", signal="SIGTERM",
                                       made="nothing was made"),
     ["stopped in the check: SIGTERM; nothing was made"], None),
    ("stopped after the job", Outcome("run", outcome.STOPPED, phase="in --carry-splits", signal="SIGHUP",
                                      recorded=("d/rename.txt", 5)),
     ["stopped in --carry-splits: SIGHUP; 5 pairs are recorded in d/rename.txt"], None),
    ("stopped in --verify", Outcome("verify", outcome.STOPPED, phase="in --verify", signal="KeyboardInterrupt"),
     ["stopped in --verify: KeyboardInterrupt; nothing was changed"], None),
    ("output unwritten", Outcome("run", outcome.UNWRITTEN, unwritten="Broken pipe"),
     ["standard output could not be written: Broken pipe; the job itself finished"], None),
    ("verify passed", Outcome("verify", outcome.VERIFY_PASSED, verified=(4, 80)), [],
     "verify passed: 4 records, 80 bytes compared"),
    ("verify failed", Outcome("verify", outcome.VERIFY_FAILED, findings=FINDINGS),
     ["s/JPEGImages/a.jpg: no such image", "s/Annotations/x: not a .xml file", "verify failed: 2 findings"], None),
    ("a shard, then its join", Outcome("shard", outcome.SHARD_DONE, shard=(2, 2), pairs=4, bytes=8, seconds=1,
                                       list_path="d/rename.txt", join=JOINED),
     ["shard 2/2: copied 4 pairs, 8 bytes, in 1.00 s; its records join d/rename.txt once every shard is done",
      "joined the 2 shards: 7 records in d/rename.txt"], None),
    ("a shard whose join failed", Outcome("shard", outcome.SHARD_JOIN_FAILED, shard=(1, 2), pairs=4, bytes=8,
                                          seconds=1, list_path="d/rename.txt",
                                          join=Outcome("join-shards", outcome.REFUSED, refusal="cannot join")),
     ["shard 1/2: copied 4 pairs, 8 bytes, in 1.00 s; its records join d/rename.txt once every shard is done",
      "cannot join"], None),
    ("a shard whose join another claimed", Outcome("shard", outcome.SHARD_DONE, shard=(1, 2), pairs=4, bytes=8,
                                                   seconds=1, list_path="d/rename.txt",
                                                   join=Outcome("shard", outcome.JOINED_ELSEWHERE,
                                                                joiner="pid 9 on node-2")),
     ["shard 1/2: copied 4 pairs, 8 bytes, in 1.00 s; its records join d/rename.txt once every shard is done",
      "the join is claimed by pid 9 on node-2, which joins the shards where every shard is done; else the last "
      "to finish, or --join-shards, joins them"], None),
    ("a join that waits", Outcome("join-shards", outcome.JOIN_WAITS, done_shards=1, all_shards=3),
     ["1 of 3 shards are done; the last to finish, or --join-shards, joins them"], None),
    ("a join after the join", Outcome("join-shards", outcome.JOINED_ALREADY, all_shards=2, records=7,
                                      list_path="d/rename.txt"),
     ["the 2 shards are joined already: 7 records in d/rename.txt"], None),
]


class Output(object):
    """A standard output that takes lines, or refuses them."""

    def __init__(self, refuses=False):
        self.refuses, self.lines = refuses, []

    def write(self, text):
        if self.refuses:
            raise IOError(28, "No space left on device")
        self.lines.append(text)

    def flush(self):
        pass


class RenderTest(TableTest):

    def test_each_end_gives_its_lines(self):
        def check(ended, lines, passing):
            said, out = [], Output()
            code = render(ended, said.append, out)
            self.assertEqual(said, lines)
            self.assertEqual(out.lines, ["marlstone-copy: %s\n" % passing] if passing else [])
            self.assertEqual(code, ended.exit_code)
        self.each_case(ENDS, check)

    def test_a_shard_ends_one_only_where_its_join_failed(self):
        # An engine reads the exit code alone: another shard's join is this
        # shard's success too.
        codes = dict((case, ended.exit_code) for case, ended, _, _ in ENDS if ended.command == "shard")
        self.assertEqual(codes, {"a shard, then its join": 0, "a shard whose join failed": 1,
                                 "a shard whose join another claimed": 0})

    def test_findings_past_twenty_are_counted_unless_all_are_asked(self):
        many = Outcome("verify", outcome.VERIFY_FAILED, findings=[("f%02d" % k, "gone") for k in range(23)])
        cut, whole = [], []
        render(many, cut.append, Output())
        render(many, whole.append, Output(), all_findings=True)
        self.assertEqual(cut[19:], ["f19: gone", "and 3 more (--all-findings lists them all)",
                                    "verify failed: 23 findings"])
        self.assertEqual(len(whole), 24)

    def test_a_passing_line_that_cannot_be_written_fails(self):
        said = []
        code = render(Outcome("check", outcome.CHECK_PASSED, pairs=2, bytes=5), said.append, Output(refuses=True))
        self.assertEqual(code, 1)
        self.assertEqual(said, ["check passed: 2 pairs, 5 bytes to copy, but standard output could not be "
                                "written: No space left on device"])

    def test_a_traceback_goes_first_where_asked(self):
        said, traced = [], StringIO.StringIO()
        ended = Outcome("run", outcome.FAILED, stop=Stop(None, "e", 0, None), traceback="Traceback: e\n")
        render(ended, said.append, Output(), traceback_out=traced)
        self.assertEqual((traced.getvalue(), said), ("Traceback: e\n", ["the job did not start: e"]))


class ReportTest(TableTest):

    def test_every_end_is_one_document_with_every_field(self):
        fields = None
        for _, ended, _, _ in ENDS:
            document = json.loads(json.dumps(report.document(ended)))
            self.assertEqual(document["status"], ended.kind)
            self.assertEqual(document["exit_code"], ended.exit_code)
            fields = fields or set(document)
            self.assertEqual(set(document), fields, ended.kind)

    def test_a_failure_names_its_step_and_a_shard_its_join(self):
        failed = report.document(ENDS[6][1])
        self.assertEqual(failed["step"], {"number": COPY_IMAGE, "text": STEP_TEXTS[COPY_IMAGE]})
        self.assertEqual((failed["done"], failed["count"], failed["recorded"]), (2, 5, 2))
        shard = report.document(ENDS[15][1])
        self.assertEqual((shard["shard"], shard["join"]["status"]), ({"k": 2, "n": 2}, "joined"))

    def test_a_name_that_is_no_utf8_is_shown_and_the_document_still_made(self):
        ended = Outcome("verify", outcome.VERIFY_FAILED, findings=[("d/\xff.jpg", "gone")])
        self.assertEqual(json.loads(json.dumps(report.document(ended)))["findings"][0]["path"], u"d/\ufffd.jpg")

    def test_a_join_tells_its_shards_and_records(self):
        # (case, the Outcome, the document's "joined")
        table = [
            ("joined", JOINED, {"shards": 2, "records": 7, "done": None}),
            ("joined already", ENDS[-1][1], {"shards": 2, "records": 7, "done": None}),
            ("a join that waits", ENDS[-2][1], {"shards": 3, "records": None, "done": 1}),
            ("no join", ENDS[0][1], None),
        ]
        self.each_case(table, lambda ended, joined: self.assertEqual(report.document(ended)["joined"], joined))
