"""The --report document: how a command ended, as one JSON object
(docs/report.md gives its schema).  Every field is there for every end, a
null where the end has no such fact, so that a reader need not know which
fields which end sets:

    version       REPORT_VERSION, raised when a field changes meaning
    command       "run", "resume", "shard", "join-shards", "verify", "check"
    status        how it ended (outcome/outcome.py's kinds: "done",
                  "check failed", "failed", "stopped", ...)
    exit_code     the command's exit code
    pairs, bytes, seconds, rename_list
                  what it copied, the time it took, its rename list
    findings      [{"path", "problem"}] of the check or --verify; refusals:
                  [text] of the list or the stages that refused the run
    step          {"number", "text"} of the failing step; what: the
                  failure in words; done, count: pairs done of those counted
    signal, phase the signal that stopped the run, and where
    shares        [{"share", "pairs", "exit", "failed", "stop"}] of a run
                  with --jobs
    shard, join   {"k", "n"} of a shard, and the document of its join
    joined        {"shards", "records", "done"} of a join: its shards, the
                  records it joined, the shards done where it waits
    dry_run       what a --dry-run found the run would do

Paths and names are decoded as UTF-8, a byte that is none shown as U+FFFD."""
import json
import sys

REPORT_VERSION = 1


def _text(value):
    return value.decode("utf-8", "replace") if isinstance(value, str) else value


def _plain(value):
    """value as JSON takes it: byte strings as text, tuples as lists."""
    if isinstance(value, str):
        return _text(value)
    if isinstance(value, dict):
        return dict((_text(k), _plain(v)) for k, v in value.items())
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def document(ended, exit_code=None):
    """The report of ended (an Outcome: command, kind, exit_code, facts)."""
    facts = ended.facts
    stop = facts.get("stop")
    recorded = facts.get("recorded")
    verified = facts.get("verified")
    shard = facts.get("shard")
    joined = facts.get("join")
    return {
        "version": REPORT_VERSION,
        "command": ended.command,
        "status": ended.kind,
        "exit_code": ended.exit_code if exit_code is None else exit_code,
        "pairs": facts.get("pairs", verified[0] if verified and ended.command == "verify" else None),
        "bytes": facts.get("bytes", verified[1] if verified and ended.command == "verify" else None),
        "seconds": facts.get("seconds"),
        "rename_list": _plain(facts.get("list_path") or (recorded[0] if recorded else None)),
        "recorded": recorded[1] if recorded else None,
        "findings": [{"path": _plain(path), "problem": _plain(what)} for path, what in facts.get("findings") or []],
        "refusals": _plain(list(facts.get("refusals") or []) + ([facts["refusal"]] if facts.get("refusal") else [])),
        "step": {"number": stop.line, "text": stop.step_text()} if stop is not None and stop.line is not None
        else None,
        "what": _plain(stop.what) if stop is not None else _plain(facts.get("unwritten")),
        "done": stop.done if stop is not None else None,
        "count": stop.count if stop is not None else None,
        "signal": facts.get("signal"),
        "phase": _plain(facts.get("phase")),
        "shares": _plain(facts.get("shares")),
        "shard": {"k": shard[0], "n": shard[1]} if shard else None,
        "join": document(joined) if joined is not None else None,
        "joined": {"shards": facts.get("all_shards"), "records": facts.get("records"),
                   "done": facts.get("done_shards")} if facts.get("all_shards") is not None else None,
        "dry_run": _plain(facts.get("plan")),
    }


def write(path, ended, exit_code, say):
    """Writes the report of ended into the file at path ("-": standard
    output); False, said, where it cannot be written."""
    text = json.dumps(document(ended, exit_code), sort_keys=True, indent=2, separators=(",", ": ")) + "\n"
    try:
        if path == "-":
            sys.stdout.write(text)
            sys.stdout.flush()
        else:
            with open(path, "wb") as f:
                f.write(text)
    except EnvironmentError as e:
        say("the report could not be written to %s: %s" % (path, e.strerror or e))
        return False
    return True
