"""How much of the seeded stress a run of the suite takes: one setting,
MARLSTONE_STRESS, a count that bounds every stress table's rounds (the
signals at random moments of each command, the kills of a run, the power
cuts).  Unset, each table runs in full; the passes of the test command
that only need the stress to reach their host set a small count, and a
developer can run the full stress under any host by leaving it unset."""
import os

VARIABLE = "MARLSTONE_STRESS"


def rounds(full):
    """The rounds a stress table of `full` rounds takes in this run: full,
    or the count MARLSTONE_STRESS gives where that is fewer (at least 1)."""
    given = os.environ.get(VARIABLE, "")
    if not given:
        return full
    try:
        count = int(given)
    except ValueError:
        raise ValueError("%s must be a count of rounds, not %r" % (VARIABLE, given))
    return max(1, min(full, count))
