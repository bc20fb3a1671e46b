"""How a command ended: one value for every kind of end, made where the run
ends and rendered once.  Its kind says which end it is; its facts are what
that end reports, each under one name:

    command     the command that ran: "run", "resume", "shard",
                "join-shards", "verify" (with check_only: "check")
    pairs, bytes, seconds, list_path
                what a run that succeeded copied, and its rename list
    findings    [(path, problem)] the check or --verify found
    refusal     the words of why the command did not start
    stop        the Stop of a job that failed (outcome/stop.py)
    recorded    (the rename list, the pairs it records) after a failure
    signal      the name of the signal that stopped the run
    phase       where a signal stopped it, in words
    made        what a stop before the job had made, in words
    unwritten   the words of a standard output that could not be written
    traceback   the failing job's traceback, as text
    shares      [{"share": k, "pairs": n, "failed": bool, "stop": {...}}]
    shard       (k, n) of a shard; join: the Outcome of its join
    all_shards, records, done_shards
                the shards of a join, the records it joined, those done
    verified    (records, bytes compared) of --verify
    plan        what a --dry-run would do (run/dry_run.py's words)
"""
from marlstone_copy.outcome import exit_codes

# The kinds of end, each with the exit code it has unless a signal's.
DONE = "done"                       # a run that copied what it had to
NOTHING_TO_COPY = "nothing to copy"  # a resume that found every pair recorded
CHECK_PASSED = "check passed"
CHECK_FAILED = "check failed"
NOT_STARTED = "not started"         # the check or the list refused the run
REFUSED = "refused"                 # a command that could not begin (refusal's words)
FAILED = "failed"                   # a job that stopped at a step
STOPPED = "stopped"                 # a signal outside the job's steps
UNWRITTEN = "output unwritten"      # standard output failed after the job
VERIFY_PASSED = "verify passed"
VERIFY_FAILED = "verify failed"
SHARD_DONE = "shard done"           # a shard whose copy is whole; its join follows
JOINED = "joined"
JOIN_WAITS = "join waits"           # shards not done yet: the last one joins
JOINED_ELSEWHERE = "joined elsewhere"   # the join claimed by another run, which joins
SHARD_JOIN_FAILED = "shard join failed"     # a shard whose copy is whole, its join refused or failed
JOINED_ALREADY = "joined already"   # --join-shards after the shards' join
NOTHING_TO_JOIN = "nothing to join"
DRY_RUN = "dry run"

_EXIT = {DONE: exit_codes.DONE, NOTHING_TO_COPY: exit_codes.DONE, CHECK_PASSED: exit_codes.DONE,
         VERIFY_PASSED: exit_codes.DONE, SHARD_DONE: exit_codes.DONE, JOINED: exit_codes.DONE,
         JOIN_WAITS: exit_codes.DONE, JOINED_ELSEWHERE: exit_codes.DONE, JOINED_ALREADY: exit_codes.DONE, DRY_RUN: exit_codes.DONE}


class Outcome(object):
    """One end of a command: its kind, its exit code and its facts."""

    def __init__(self, command, kind, exit_code=None, **facts):
        self.command, self.kind = command, kind
        self.exit_code = exit_code if exit_code is not None else _EXIT.get(kind, exit_codes.FAILED)
        self.facts = facts

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return self.facts.get(name)

    def with_facts(self, **facts):
        """This outcome with more facts."""
        return Outcome(self.command, self.kind, self.exit_code, **dict(self.facts, **facts))
