"""The launcher's tie to the module, run rather than read: a job run in a
child of this interpreter binds every global the launcher reads, names its
temporaries and their hidden folder as the launcher's rules do, and a
failing job carries the traceback entry the launcher looks for."""
import json
import os
import subprocess
import sys

import marlstone_copy
from cases import TableTest, ended_within
from marlstone_copy.formats import layout

# The staged package's folder, where the module stands beside it.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(marlstone_copy.__file__)))

CHILD = r'''
import json, os, shutil, sys
from marlstone_copy.formats import job_globals, layout
from marlstone_copy.run.job import step_line
from marlstone_copy.steps import STEP_TEXTS
copied = []
real_copy = shutil.copy
def copy(source, target):
    copied.append(target)
    return real_copy(source, target)
shutil.copy = copy
failure = None
try:
    __import__(job_globals.MODULE_NAME)
except Exception:
    failure = sys.exc_info()
namespace = vars(sys.modules[job_globals.MODULE_NAME])
line = failure and step_line(failure[2])
print(json.dumps({
    "unbound": [k for k in job_globals.READ_GLOBALS if k not in namespace],
    "owners": [layout.hidden_owner(os.path.basename(os.path.dirname(t))) for t in copied],
    "temporaries": [os.path.basename(t) for t in copied],
    "pid": os.getpid(),
    "failed": failure is not None,
    "step": line,
    "step text": line in STEP_TEXTS,
}))
'''


class ModuleTieTest(TableTest):

    def run_job(self, *args):
        src = os.path.join(self.scratch, "src")
        for folder, name in ((layout.XML.folder, "a.xml"), (layout.JPG.folder, "a.jpg")):
            if not os.path.isdir(os.path.join(src, folder)):
                os.makedirs(os.path.join(src, folder))
            with open(os.path.join(src, folder, name), "wb") as f:
                f.write(name)
        env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
        child = subprocess.Popen([sys.executable, "-c", CHILD] + list(args), cwd=self.scratch, env=env,
                                 stdout=subprocess.PIPE)
        out = ended_within(child, 120)
        self.assertEqual(child.returncode, 0)
        return json.loads(out.decode("ascii").splitlines()[-1])     # after the progress lines

    def test_a_job_binds_what_the_launcher_reads_and_names_its_temporaries_by_its_rule(self):
        run = self.run_job("src", "dst", "p_")
        self.assertFalse(run["failed"], run)
        self.assertEqual(run["unbound"], [])
        self.assertEqual(len(run["owners"]), 2, run)
        self.assertEqual(run["owners"], [run["pid"]] * 2, run)
        # The check counts the paths of the job's temporaries by these names.
        self.assertEqual(run["temporaries"], [layout.job_temporary(f) for f in layout.PAIR], run)

    def test_a_failing_job_names_its_step_in_the_entry_the_launcher_reads(self):
        run = self.run_job("src")       # no destination root
        self.assertTrue(run["failed"], run)
        self.assertIsNotNone(run["step"], run)
        self.assertTrue(run["step text"], run)
