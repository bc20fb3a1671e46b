# Child side of the end-to-end harness, run by the host interpreter under test
# (Python 2.7).  It reads its orders from the JSON file named by
# MARLSTONE_HARNESS, sets sys.argv, runs the prelude, imports marlstone (or
# runs the reference script as a module body), runs the epilogue and writes
# the JSON report, whatever the import did.  Everything it needs afterwards is
# taken before the prelude runs, since the prelude may break builtins, sys.modules
# entries or os functions on purpose.
import sys

if sys.path and sys.path[0]:
    del sys.path[0]   # this file's folder is not part of the host's path

import __builtin__
import binascii
import json
import os
import types

_open = open
_rename = os.rename
_saved_builtins = dict(__builtin__.__dict__)
_import = __builtin__.__import__
_dumps = json.dumps
_hexlify = binascii.hexlify
_ExcBase = BaseException


def _encode(value):
    # JSON form of an epilogue value: byte strings are tagged so that the
    # driver gets bytes back; unicode becomes a JSON string.
    if value is None or isinstance(value, (bool, int, long, float)):
        return value
    if isinstance(value, str):
        return {"$b": _hexlify(value)}
    if isinstance(value, unicode):
        return value
    if isinstance(value, (list, tuple)):
        return [_encode(v) for v in value]
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if isinstance(k, str):
                k = k.decode("utf-8", "replace")
            elif not isinstance(k, unicode):
                k = unicode(repr(k))
            out[k] = _encode(v)
        return out
    return {"$repr": repr(value)}


def _text(value):
    try:
        return _encode(str(value))
    except _ExcBase:
        try:
            return unicode(value)
        except _ExcBase:
            return _encode(repr(value))


def _describe(exc, tb):
    entries = []
    while tb is not None:
        code = tb.tb_frame.f_code
        entries.append([_encode(code.co_filename), tb.tb_lineno, _encode(code.co_name)])
        tb = tb.tb_next
    err = {"type": type(exc).__name__, "message": _text(exc), "errno": None,
           "strerror": None, "filename": None, "traceback": entries}
    if isinstance(exc, EnvironmentError):
        err["errno"] = exc.errno
        err["strerror"] = _encode(exc.strerror) if isinstance(exc.strerror, (str, unicode)) else None
        err["filename"] = _encode(exc.filename) if isinstance(exc.filename, (str, unicode)) else None
    return err


def _harness_error(stage):
    import traceback
    return {"stage": stage, "text": traceback.format_exc()}


def _run(cfg):
    result = {"error": None, "report": {}, "harness_error": None, "in_sys_modules": False}
    ns = {"__name__": "__harness__", "__builtins__": __builtin__, "report": {}, "sys": sys, "os": os,
          "error": None, "module": None}
    sys.argv = [binascii.unhexlify(a) for a in cfg["argv"]]
    try:
        exec compile(cfg["prelude"], "<prelude>", "exec") in ns
    except _ExcBase:
        __builtin__.__dict__.update(_saved_builtins)
        result["harness_error"] = _harness_error("prelude")
        return result
    module = None
    error = None
    try:
        if cfg["reference"]:
            path = cfg["reference"]
            source = _open(path, "rb").read()
            module = types.ModuleType("marlstone")
            module.__file__ = path
            module.__dict__["__builtins__"] = __builtin__
            exec compile(source, path, "exec") in module.__dict__
        else:
            _import("marlstone")
    except _ExcBase as exc:
        error = exc
        result["error"] = _describe(exc, sys.exc_info()[2])
    __builtin__.__dict__.update(_saved_builtins)
    if not cfg["reference"]:
        module = sys.modules.get("marlstone")
        result["in_sys_modules"] = "marlstone" in sys.modules
    ns["error"] = error
    ns["module"] = module
    try:
        exec compile(cfg["epilogue"], "<epilogue>", "exec") in ns
        result["report"] = _encode(ns["report"])
    except _ExcBase:
        result["harness_error"] = _harness_error("epilogue")
    return result


def _main():
    cfg_path = os.environ.pop("MARLSTONE_HARNESS")
    cfg = json.load(_open(cfg_path, "rb"))
    result = _run(cfg)
    # Written aside and renamed into place: a child killed meanwhile leaves
    # no report rather than part of one.
    part = cfg["result"] + ".part"
    out = _open(part, "wb")
    out.write(_dumps(result))
    out.close()
    _rename(part, cfg["result"])


_main()
