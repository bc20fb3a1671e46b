"""Watching a run's shares until every one has ended: the progress of all
(run/progress.py), a stop of the others as soon as one fails, a stop of
every share where the launcher itself is stopped, and the wait for them to
end their pair, past which a share that has not ended is ended (its pair
in flight is the next resume's to mend)."""
import time

from marlstone_copy import host
from marlstone_copy.run.progress import Progress

POLL = 0.1          # seconds between looks at the shares, at the longest
STOP_WAIT = 60.0    # how long stopped shares may take to end their pair


def watch_and_wait(shares, total, quiet, ask_to_stop):
    """Watches shares (run/shares.py's, their processes started) copying
    total pairs until each has ended; ask_to_stop() asks every share to
    stop at its next pair.  Returns (the KeyboardInterrupt that stopped the
    launcher meanwhile, or None; the error of a progress line that could not
    be written, which stops the shares as one process stops there, or
    None)."""
    stopped, progress = None, Progress(total, quiet)
    try:
        _watch(shares, progress, ask_to_stop)
    except KeyboardInterrupt as e:
        stopped = e
        if shares:
            ask_to_stop()
    finally:
        wait_ended(shares)
    return stopped, progress.failed


def _watch(shares, progress, ask_to_stop):
    asked = False
    while any(s.proc.poll() is None for s in shares):
        host.wait_any([s.proc for s in shares], POLL)
        progress.tick(sum(s.count() for s in shares))
        if not asked and (progress.failed or any(s.proc.poll() not in (None, 0) for s in shares)):
            ask_to_stop()
            asked = True
    progress.tick(sum(s.count() for s in shares))
    progress.finish()


def wait_ended(shares):
    deadline = time.time() + STOP_WAIT
    for share in shares:
        if share.proc is None:
            continue
        while share.proc.poll() is None and time.time() < deadline:
            host.wait_any([share.proc], POLL)
        if share.proc.poll() is None:
            share.proc.kill()
        share.proc.wait()
