"""The one rendering of how a command ended (outcome/outcome.py) into the
lines the user reads: on standard error each message, the program's name
before it; on standard output the passing line of --check and --verify.
render() writes them and returns the exit code, which a passing line that
standard output refuses turns into a failure."""
from marlstone_copy.cli.dry_run_lines import dry_run_lines
from marlstone_copy.cli.options import SHOWN_FINDINGS
from marlstone_copy.formats.words import PROG, counted, recorded
from marlstone_copy.outcome import exit_codes, outcome


def finding_lines(findings, all_findings):
    """The lines of findings [(path, what)]: the first SHOWN_FINDINGS of
    them unless every one is asked for, then a count of those left out."""
    shown = len(findings) if all_findings else SHOWN_FINDINGS
    lines = ["%s: %s" % (path, what) for path, what in findings[:shown]]
    if len(findings) > shown:
        lines.append("and %d more (--all-findings lists them all)" % (len(findings) - shown))
    return lines


def copied_words(ended):
    """What a run copied: its pairs, their bytes, the time it took."""
    return "copied %s, %d bytes, in %.2f s" % (counted(ended.pairs, "pair"), ended.bytes, ended.seconds)


def stop_words(stop, recorded_in):
    """The line of a job that stopped so; recorded_in: (the rename list's
    path, the records it holds for this run), or None where no list was
    made."""
    if stop.line is None and stop.count is None:
        return "the job did not start: %s" % stop.what
    if stop.count is not None:
        where = "after %d of %d pairs" % (stop.done, stop.count)
    else:
        where = "before the pairs were counted"
    if stop.line is None:        # a share's process that ended saying nothing
        text = "stopped %s: %s" % (where, stop.what)
    else:
        words = stop.step_text()
        step = "step %d (%s)" % (stop.line, words) if words else "step %d" % stop.line
        text = "stopped at %s %s: %s" % (step, where, stop.what)
    if recorded_in is None:
        return text + "; no rename list was made"
    return text + "; %s recorded in %s" % (recorded(recorded_in[1]), recorded_in[0])


def _problems(ended):
    return counted(len(ended.findings or []) + len(ended.refusals or []), "problem")


def _join_lines(joined):
    """The lines of a join that a shard or --join-shards ended with."""
    kind = joined.kind
    if kind == outcome.JOINED:
        return ["joined the %d shards: %s in %s" % (joined.all_shards, counted(joined.records, "record"),
                                                    joined.list_path)]
    if kind == outcome.JOIN_WAITS:
        if joined.quiet:
            return []
        return ["%d of %d shards are done; the last to finish, or --join-shards, joins them"
                % (joined.done_shards, joined.all_shards)]
    if kind == outcome.JOINED_ELSEWHERE:
        return ["the join is claimed by %s, which joins the shards where every shard is done; else the last to "
                "finish, or --join-shards, joins them" % joined.joiner]
    if kind == outcome.NOTHING_TO_JOIN:
        return ["%s holds no shards: nothing to join" % joined.folder]
    if kind == outcome.JOINED_ALREADY:
        return ["the %d shards are joined already: %s in %s" % (joined.all_shards, counted(joined.records, "record"),
                                                                joined.list_path)]
    return [joined.refusal]


def lines_of(ended, all_findings=False):
    """(the lines on standard error, the passing line on standard output or
    None) of the Outcome ended."""
    kind = ended.kind
    if kind == outcome.DONE:
        return ["%s; the rename list is %s" % (copied_words(ended), ended.list_path)], None
    if kind == outcome.NOTHING_TO_COPY:
        return [], None
    if kind == outcome.CHECK_PASSED:
        return [], "check passed: %s, %d bytes to copy" % (counted(ended.pairs, "pair"), ended.bytes)
    if kind == outcome.CHECK_FAILED:
        return (finding_lines(ended.findings, all_findings) + ended.refusals +
                ["check failed: %s found" % _problems(ended)]), None
    if kind == outcome.NOT_STARTED:
        return (finding_lines(ended.findings, all_findings) + ended.refusals +
                ["not started, nothing was made: %s found" % _problems(ended)]), None
    if kind == outcome.REFUSED:
        return [ended.refusal], None
    if kind == outcome.FAILED:
        return [stop_words(ended.stop, ended.recorded)], None
    if kind == outcome.STOPPED:
        text = "stopped %s: %s" % (ended.phase, ended.signal)
        if ended.made is not None:
            return [text + "; " + ended.made], None
        if ended.recorded is None:
            return [text + "; nothing was changed"], None
        return [text + "; %s recorded in %s" % (recorded(ended.recorded[1]), ended.recorded[0])], None
    if kind == outcome.UNWRITTEN:
        if ended.verified is not None:
            return ["standard output could not be written: %s; --verify stopped after %d of %d records"
                    % ((ended.unwritten,) + tuple(ended.verified))], None
        return ["standard output could not be written: %s; the job itself finished" % ended.unwritten], None
    if kind == outcome.VERIFY_PASSED:
        return [], "verify passed: %d records, %d bytes compared" % tuple(ended.verified)
    if kind == outcome.VERIFY_FAILED:
        return (finding_lines(ended.findings, all_findings) +
                ["verify failed: %s" % counted(len(ended.findings), "finding")]), None
    if kind in (outcome.SHARD_DONE, outcome.SHARD_JOIN_FAILED):
        k, n = ended.shard
        line = "shard %d/%d: %s; its records join %s once every shard is done" % (k, n, copied_words(ended),
                                                                                  ended.list_path)
        return [line] + _join_lines(ended.join), None
    if kind in (outcome.JOINED, outcome.JOIN_WAITS, outcome.JOINED_ELSEWHERE, outcome.NOTHING_TO_JOIN,
                outcome.JOINED_ALREADY):
        return _join_lines(ended), None
    if kind == outcome.DRY_RUN:
        return dry_run_lines(ended), None
    raise ValueError("no lines for an outcome of kind %r" % kind)


def render(ended, say, stdout, all_findings=False, traceback_out=None):
    """Writes the lines of ended (say(text) on standard error, the passing
    line on stdout); returns the exit code."""
    if ended.traceback and traceback_out is not None:
        traceback_out.write(ended.traceback)
    lines, passing = lines_of(ended, all_findings)
    for line in lines:
        say(line)
    if passing is None:
        return ended.exit_code
    try:
        stdout.write("%s: %s\n" % (PROG, passing))
        stdout.flush()
    except EnvironmentError as e:
        say("%s, but standard output could not be written: %s" % (passing, e.strerror or e))
        return exit_codes.FAILED
    return ended.exit_code
