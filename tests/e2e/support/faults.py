"""The one library of faults: the ways in through the host by which a test
makes the job meet a failing, odd or watched host.

HELPERS is Python 2 source that a job child runs as its prelude, after the
fake uuid module and before the case's own lines: fault() makes one call of
a host function raise (or run an action), after_call() watches calls,
install() puts anything in place, and the small classes stand in for the
listing, sys.argv, sys.stdout, the rename list and the like.  Everything
put in place is saved in _saved, so that an epilogue can put it back
(RESTORE) before it looks at the job's globals.
"""

HELPERS = r'''
import sys as _sys, os as _os, shutil as _shutil, __builtin__ as _bi
_saved = []

class Injected(Exception):
    pass

def job_globals():
    # The namespace the job binds in: the module's, or the reference
    # script's (its frame is the nearest one named marlstone).
    m = _sys.modules.get("marlstone")
    if m is not None:
        return m.__dict__
    f = _sys._getframe(1)
    while f.f_globals.get("__name__") != "marlstone":
        f = f.f_back
    return f.f_globals

def drop(name):
    return lambda *args: job_globals().pop(name, None)

def install(owner, attr, value):
    _saved.append((owner, attr, getattr(owner, attr)))
    setattr(owner, attr, value)

def fault(owner, attr, match=None, nth=1, action=None, error=None):
    # owner.attr, at the nth call whose arguments `match` accepts (at every
    # such call when nth is None), runs action(*args) where one is given,
    # then raises error(*args) where one is given; with neither it raises
    # Injected. Other calls, and calls after an action alone, pass through.
    real = getattr(owner, attr)
    seen = [0]
    def fake(*args):
        if match is None or match(*args):
            seen[0] += 1
            if nth is None or seen[0] == nth:
                if action is not None:
                    action(*args)
                if error is not None:
                    raise error(*args)
                if action is None:
                    raise Injected("%s call %d" % (attr, seen[0]))
        return real(*args)
    install(owner, attr, fake)

def after_call(owner, attr, match, action):
    # owner.attr runs action(*args) after each call whose arguments `match`
    # accepts, and gives what the real call gave.
    real = getattr(owner, attr)
    def watched(*args):
        given = real(*args)
        if match(*args):
            action(*args)
        return given
    install(owner, attr, watched)

def args_are(*expected):
    return lambda *args: args == expected

def ends_with(suffix):
    # A call whose first argument ends with suffix.
    return lambda first, *rest: str(first).endswith(suffix)

def listdir_gives(listing):
    real = _os.listdir
    listed = _os.path.join("src", "Annotations")
    install(_os, "listdir", lambda p: listing if p == listed else real(p))

class Sized(object):
    def __init__(self, n):
        self.n = n
    def __len__(self):
        return self.n

class Unsized(object):
    pass

class RaisingItems(Sized):
    def __getitem__(self, k):
        raise Injected("item %r" % (k,))

class Argv(object):
    # sys.argv stand-in: items 0 to 2 as usual; `length` and `item3` decide
    # the rest.
    def __init__(self, length, item3=None):
        self.length = length
        self.item3 = item3
    def __len__(self):
        if self.length is None:
            raise Injected("argv length")
        return self.length
    def __getitem__(self, k):
        if k == 3:
            raise Injected("argv item 3")
        return ["prog", "src", "dst"][k]

class Truthless(object):
    def __nonzero__(self):
        raise Injected("truth")

class Unprintable(object):
    def __str__(self):
        raise Injected("str")

class Unsliceable(str):
    def __getslice__(self, i, j):
        raise Injected("slice %r %r" % (i, j))

class SliceText(object):
    # A UUID whose text is a string that cannot be sliced.
    def __str__(self):
        return Unsliceable("0123456789")

class Prefix(object):
    # Adds to the rename list's name, refuses every other addition.
    def __add__(self, other):
        if other == "rename.txt":
            return "p_rename.txt"
        raise Injected("prefix + %r" % (other,))

class Base(object):
    # A base name that joins as "a" but cannot be formatted.
    def __add__(self, other):
        return "a" + other
    def __format__(self, wanted):
        raise Injected("format %r" % (wanted,))

class Position(object):
    # A loop position that indexes but cannot be added to.
    def __init__(self, k):
        self.k = k
    def __index__(self):
        return self.k
    def __add__(self, other):
        raise Injected("position + %r" % (other,))

class Out(object):
    # sys.stdout stand-in that keeps nothing: a write that `refuses` accepts
    # (every write, when it is None) runs `action`, or else raises
    # error(text) (Injected when None); other writes are dropped.
    softspace = 0
    def __init__(self, action=None, error=None, refuses=None):
        self.action = action
        self.error = error
        self.refuses = refuses
    def write(self, text):
        if self.refuses is not None and not self.refuses(text):
            return
        if self.action is not None:
            self.action()
            return
        if self.error is not None:
            raise self.error(text)
        raise Injected("stdout write")

class ListFile(object):
    # The rename list, with the operations named in `bad` raising
    # error(*args) (Injected when it is None).
    def __init__(self, f, bad, error=None):
        self.f = f
        self.bad = bad
        self.error = error
    def _op(self, op, *args):
        if op in self.bad:
            if self.error is not None:
                raise self.error(*args)
            raise Injected(op)
        return getattr(self.f, op)(*args)
    def write(self, text):
        return self._op("write", text)
    def flush(self):
        return self._op("flush")
    def close(self):
        return self._op("close")

def rename_list_fails(*bad, **how):
    # The rename list is opened as a ListFile whose operations named in
    # `bad` raise how["error"](*args) (Injected when not given), and which
    # has none of the operations named in how["missing"].
    kind = ListFile
    missing = how.get("missing", ())
    if missing:
        kind = type("ListFile", (object,), dict(
            (k, v) for k, v in vars(ListFile).items()
            if k not in missing and k not in ("__dict__", "__weakref__")))
    real = open
    def wrapped_open(path, *rest):
        f = real(path, *rest)
        return kind(f, bad, how.get("error")) if path.endswith("rename.txt") else f
    install(_bi, "open", wrapped_open)

def block_import(blocked):
    real = _bi.__import__
    def blocking_import(name, *rest):
        if name == blocked:
            raise Injected("import of %s refused" % name)
        return real(name, *rest)
    install(_bi, "__import__", blocking_import)
'''

# Python 2 source for an epilogue: puts back what the prelude replaced.
RESTORE = r'''
for _owner, _attr, _value in reversed(_saved):
    setattr(_owner, _attr, _value)
'''


def prelude(*lines):
    """Prelude text: the helpers, then the case's own lines (Python 2
    source that uses them)."""
    return HELPERS + "".join(line.rstrip("\n") + "\n" for line in lines)
