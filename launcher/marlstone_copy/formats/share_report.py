"""The report a share leaves in its stage of how its job ended, read by its
launcher and by a join: one JSON document, written whole (a temporary
renamed over it) or not at all.

    {"failed": bool, "asked": bool (stopped because the run asked it to),
     "bytes": the bytes of the pairs copied (a share that succeeded),
     "records": how many lines of its list are whole records, from its
                start, none else among them (null: some other line is),
     "stop": {"line", "what", "done", "count"} (one that failed),
     "exit": its exit code, "traceback": text}

A share forked from its launcher sends it what its check found, before it
copies anything, as one message (check_message), and copies once the
launcher sends GO."""
import cPickle
import json

from marlstone_copy import host
from marlstone_copy.formats import layout


def write(path, report):
    temporary = layout.part_path(path)
    with open(temporary, "wb") as f:
        json.dump(report, f)
    host.replace(temporary, path)


def read(path):
    """The report at path, or None where there is none whole."""
    try:
        with open(path, "rb") as f:
            return json.load(f)
    except (EnvironmentError, ValueError):
        return None


def failed(report):
    """Whether the report says its job failed; None where there is none."""
    return None if report is None else report.get("failed")


def asked_to_stop(report):
    return bool(report and report.get("asked"))


def copied_bytes(report):
    return report.get("bytes") if report else None


def whole_records(report):
    """How many whole records the report's share says its list holds, with
    nothing else among them; None where it says otherwise, or says nothing."""
    return report.get("records") if report else None


def stop_of(report):
    """The dict of the Stop the report names, or None."""
    return report.get("stop") if report else None


GO = "go"


def check_message(findings, sums):
    """The message of a share's check: its findings [(path, what)] and the
    sums of its pairs that passed (check/pair_sums.py's state())."""
    return cPickle.dumps((findings, sums), cPickle.HIGHEST_PROTOCOL)


def read_check_message(data):
    """(findings, sums) of a check_message."""
    return cPickle.loads(data)
