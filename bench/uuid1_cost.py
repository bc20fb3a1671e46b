# What one uuid.uuid1() costs under Python 2.7 here, and its parts: the
# call of libuuid's uuid_generate_time that uuid1 makes through ctypes when
# it is given no node and no clock sequence (each such call first asks the
# uuidd daemon over a Unix socket: socket, a connect that fails where no
# daemon runs, close), the UUID made of its 16 bytes, and uuid1 given the
# node and a clock sequence drawn once, which makes the same kind of
# time-based UUID in Python alone. The best of 5 repeats of N calls, in
# microseconds a call. Not a test.
#
#   /usr/bin/python2.7 bench/uuid1_cost.py [N]
#   strace -c /usr/bin/python2.7 bench/uuid1_cost.py 10000     # the socket calls, one each a uuid1()
import ctypes
import random
import sys
import timeit
import uuid


def per_call(stmt, setup, n):
    return min(timeit.Timer(stmt, setup).repeat(5, n)) / n * 1e6


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    node, seq = uuid.getnode(), random.randrange(1 << 14)
    given = "uuid1(node=%d, clock_seq=%d)" % (node, seq)
    rows = [
        ("uuid.uuid1() (libuuid through ctypes)", "uuid1()", "from uuid import uuid1"),
        ("  of which uuid_generate_time(buffer)", "generate(buffer)",
         "import uuid, ctypes; generate = uuid._uuid_generate_time; buffer = ctypes.create_string_buffer(16)"),
        ("  of which UUID(bytes=...)", "UUID(bytes=raw)", "from uuid import UUID; raw = '\\x10' * 16"),
        ("str(uuid.uuid1())[:8], as the job names a pair", "str(uuid1())[:8]", "from uuid import uuid1"),
        ("uuid.uuid1(node, clock_seq) (Python alone)", given, "from uuid import uuid1"),
        ("str(uuid.uuid1(node, clock_seq))[:8]", "str(%s)[:8]" % given, "from uuid import uuid1"),
    ]
    if uuid._uuid_generate_time is None:
        rows = [r for r in rows if "generate" not in r[2]]
    for label, stmt, setup in rows:
        print("%-50s %6.2f us" % (label, per_call(stmt, setup, n)))


if __name__ == "__main__":
    main()
