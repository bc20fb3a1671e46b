"""Whether the reader of an output is gone: on POSIX a pipe whose reader
closed it polls as an error at once, before anything is written there;
elsewhere (Windows) the host cannot tell until a write fails."""
import select


def reader_gone(stream):
    """Whether the output under stream (a file with fileno()) can no longer
    reach a reader."""
    poll = getattr(select, "poll", None)
    if poll is None:
        return False
    try:
        fd = stream.fileno()
    except (AttributeError, ValueError, EnvironmentError):
        return False
    watch = poll()
    watch.register(fd, select.POLLOUT)
    try:
        return any(events & (select.POLLERR | select.POLLHUP | select.POLLNVAL) for _, events in watch.poll(0))
    except (select.error, EnvironmentError):
        return False
