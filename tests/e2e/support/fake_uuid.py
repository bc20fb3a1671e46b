"""Stand-ins for the uuid module, put in place by a prelude before the
import, so that a test chooses the new names the job draws: given time-low
fields, texts that are no UUIDs at all, or draws at random from a small
range.  The counting stand-ins count their calls in uuid.calls, which the
epilogue CALLS reports; hexname() is the name the job makes of a
time-low field."""


def hexname(time_low):
    """The new name (without a prefix) that the job makes of a UUID with
    this time-low field: its first 8 hex digits."""
    return "%08x" % time_low


# The epilogue that reports how often uuid1() was called.
CALLS = "report['calls'] = sys.modules['uuid'].calls\n"

# Python 2 source: uuid1() gives real uuid.UUID objects with the chosen
# time-low fields, then fresh ones.
_TIME_LOWS = r'''
def _marlstone_fake_uuid(time_lows):
    import sys, types, uuid as real
    fake = types.ModuleType("uuid")
    fake.__dict__.update(real.__dict__)
    fake.calls = 0
    given = list(time_lows)
    state = {"next": (max(given) + 1) if given else 0x10000000}
    def uuid1(node=None, clock_seq=None):
        n = fake.calls
        fake.calls = n + 1
        if n < len(given):
            low = given[n]
        else:
            low = state["next"]
            state["next"] = low + 1
        return real.UUID(fields=(low & 0xffffffff, n & 0xffff, 0x1000 | ((n >> 16) & 0x0fff),
                                 0x80 | ((n >> 8) & 0x3f), n & 0xff, 0x0242ac110002))
    fake.uuid1 = uuid1
    sys.modules["uuid"] = fake
_marlstone_fake_uuid(%r)
del _marlstone_fake_uuid
'''


def uuid_prelude(time_lows):
    """Prelude text: uuid.uuid1() returns UUIDs whose first 8 hex digits are the
    given ints in order (repeats kept), then max+1, max+2, ...; the fake module
    counts its calls in uuid.calls."""
    lows = [int(v) for v in time_lows]
    if any(not 0 <= v <= 0xffffffff for v in lows):
        raise ValueError("time-low fields are 32-bit")
    return _TIME_LOWS % (lows,)


# Python 2 source: uuid1() gives objects whose text is the next of the given
# texts, then "<8 hex digits of the call number>-fresh".
_TEXTS = r'''
def _marlstone_uuid_texts(texts):
    import sys, types
    fake = types.ModuleType("uuid")
    fake.calls = 0
    class Drawn(object):
        def __init__(self, text): self.text = text
        def __str__(self): return self.text
    def uuid1():
        n = fake.calls
        fake.calls = n + 1
        return Drawn(texts[n] if n < len(texts) else "%%08x-fresh" %% n)
    fake.uuid1 = uuid1
    sys.modules["uuid"] = fake
_marlstone_uuid_texts(%r)
del _marlstone_uuid_texts
'''


def uuid_texts_prelude(texts):
    """Prelude text: str(uuid.uuid1()) is each of `texts` in turn, then a
    fresh text; whatever is not 8 lowercase hex digits the job must check
    on disk."""
    return _TEXTS % (list(texts),)


# Python 2 source: uuid1() draws its time-low field at random from a small
# range, from a seed of its own.
_RANDOM = r'''
def _marlstone_random_uuid(seed):
    import random, sys, types, uuid as real
    rng = random.Random(seed)
    fake = types.ModuleType("uuid")
    fake.__dict__.update(real.__dict__)
    def uuid1(node=None, clock_seq=None):
        return real.UUID(fields=(0x5e000000 + rng.randrange(2048), 0, 0x1000, 0x80, 0, 0x0242ac110002))
    fake.uuid1 = uuid1
    sys.modules["uuid"] = fake
_marlstone_random_uuid(%d)
del _marlstone_random_uuid
'''


def random_uuid_prelude(seed):
    """Prelude text: uuid1() draws one of 2048 time-low fields at random, so
    that runs started together draw each other's names often."""
    return _RANDOM % seed
