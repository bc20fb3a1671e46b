"""Children forked from the launcher, where the host forks: a message each
way, a child's exit code, the end of its pipe when it ends, and a child
that holds none of another's pipes, so that one let go sees its end."""
import os
import time
import unittest

from cases import TableTest
from marlstone_copy import host

DEADLINE = 60.0


def ended(child, seconds=DEADLINE):
    """child's exit code, waited for until a deadline; a child still running
    then is killed and the test fails."""
    deadline = time.time() + seconds
    while child.poll() is None and time.time() < deadline:
        host.wait_any([child], 0.05)
    if child.poll() is None:
        child.kill()
        child.wait()
        raise AssertionError("the forked child %d still ran after %d s, and was killed" % (child.pid, seconds))
    return child.returncode


@unittest.skipUnless(host.forks(), "this host starts no child by fork")
class ForkTest(TableTest):

    def test_messages_go_each_way_and_the_function_gives_the_exit_code(self):
        def child(channel):
            told = channel.receive()
            channel.send("heard " + told)
            return 7
        forked = host.fork_child(child)
        forked.send("go" * 70000)       # more than a pipe holds at once
        self.assertEqual(forked.receive(), "heard " + "go" * 70000)
        self.assertEqual(ended(forked), 7)

    def test_a_child_that_raises_ends_with_1_and_its_pipe_ends(self):
        def child(channel):
            channel.send("before")
            raise ValueError("the child's own")
        saved = os.dup(2)
        with open(os.devnull, "wb") as nowhere:
            os.dup2(nowhere.fileno(), 2)        # its traceback, not the test's output
            try:
                forked = host.fork_child(child)
            finally:
                os.dup2(saved, 2)
                os.close(saved)
        self.assertEqual(forked.receive(), "before")
        self.assertEqual(forked.receive(), None)
        self.assertEqual(ended(forked), 1)

    def test_a_child_let_go_sees_its_end_though_another_was_forked_after_it(self):
        def waits(channel):
            return 0 if channel.receive() is None else 2
        first = host.fork_child(waits)
        second = host.fork_child(waits)
        try:
            first.let_go()
            self.assertEqual(ended(first), 0)
        finally:
            second.let_go()
        self.assertEqual(ended(second), 0)
