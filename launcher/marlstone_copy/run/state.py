"""The state of one run, owned by the driver and passed down: the phase it
is in (for the summary of a stop there), its stop signals (the first one
taken, whether a block holds it, whether its summary was given), the holds
it has on rename lists, and its destination and prefix once known.  A
share's process has a state of its own."""
from marlstone_copy.run import phases


class Stops(object):
    """The run's stop signals: caught (the signals it handles), first (the
    exception the first one raised, or holds), holding (how many blocks
    that must be done whole run), waiting (the first came in one of them),
    reported (its summary was given)."""

    def __init__(self):
        self.caught = ()
        self.first = None
        self.holding = 0
        self.waiting = False
        self.reported = False


class RunState(object):
    """phase: where the run stands (run/phases.py); stops: its Stops;
    holds: {a rename list's key: the descriptor holding it}; dst, prefix:
    its destination, once known (None: none of its own, as --verify's);
    staging: the stage a stop removes, while a resume makes it; made: the
    list and folders that its hold made, for a refusal to remove."""

    def __init__(self):
        self.phase = phases.STARTING
        self.stops = Stops()
        self.holds = {}
        self.dst = None
        self.prefix = ""
        self.staging = None
        self.made = []

    def enter(self, phase):
        """The run is in phase from now on; a stop that a clean-up on the
        way had swallowed is raised again here."""
        from marlstone_copy.run import signals
        signals.raise_if_stopped(self)
        self.phase = phase
        return phase

    def counting(self, where, noun, items):
        """Enters a Counted pass over items; returns the items to iterate."""
        return self.enter(phases.Counted(where, noun, items)).items()
