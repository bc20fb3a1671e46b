"""Whether the SRC a command is given is the source of the run it goes on
with (its resume, a shard of it, their join), judged against the listing
the run kept when it began (formats/source_identity.py) before anything
is changed.  The same listing is the same source, whatever its path.
Another dataset shares few of the run's pairs (the same base name at the
same sizes): fewer than half of the smaller listing's; it is refused,
naming both.  Otherwise the source changed since the run began: the pairs
added, removed and edited (another size) are named, and the run goes on
with the source as it stands."""
from marlstone_copy.formats.words import counted

SHOWN = 5   # the names a line gives of each kind of change


class AnotherSource(Exception):
    """SRC is another dataset than the run's source: the refusal's words."""


def _names(bases):
    shown = ", ".join(bases[:SHOWN])
    return shown + (" and %d more" % (len(bases) - SHOWN) if len(bases) > SHOWN else "")


class Change(object):
    """How a source's listing now differs from the run's: the bases added,
    removed and edited, in listing order, and those the same."""

    def __init__(self, kept, now):
        self.kept, self.now = kept, now
        self.added = [b for b in now.bases if b not in kept.sizes]
        self.removed = [b for b in kept.bases if b not in now.sizes]
        self.edited = [b for b in now.bases if b in kept.sizes and kept.sizes[b] != now.sizes[b]]
        self.same = len(now.sizes) - len(self.added) - len(self.edited)

    def none(self):
        return not (self.added or self.removed or self.edited)

    def another_dataset(self):
        return self.same * 2 < min(len(self.kept.sizes), len(self.now.sizes))

    def words(self, given):
        """The line that says how the source given changed."""
        parts = ["%s (%s)" % (counted(len(bases), "pair"), _names(bases)) + " " + what
                 for bases, what in ((self.added, "added"), (self.removed, "removed"),
                                     (self.edited, "edited: another size"))
                 if bases]
        return "%s changed since the run in it began: %s" % (given, "; ".join(parts))


def compare(kept, now, given, where):
    """The Change of the listing now (of SRC, as given) from kept, the one
    the run in where began with (None: a run that kept none, as older
    launchers' runs, taken as it comes), or None where nothing changed.
    Raises AnotherSource for another dataset."""
    if kept is None or kept.same_as(now):
        return None
    change = Change(kept, now)
    if change.another_dataset():
        raise AnotherSource(
            "%s is not the source of the run in %s, which began with %s (%s); %s holds %s, %d of them the "
            "same (name and sizes): give the run's source, or another DST or prefix for a run of %s"
            % (given, where, kept.path, counted(len(kept.sizes), "pair"), given,
               counted(len(now.sizes), "pair"), change.same, given))
    return change
