"""The shared-file-system test bed itself (support/ssh_nodes.py): each node
is a machine of its own to what runs on it (its host name, boot id, pid
space and home folder, the export mounted where every other node mounts
it, and none of it seen on this machine), every command run on it carries
the test's token; the nodes keep no file system of this machine alive
that another test unmounts meanwhile; and the bed's end leaves no process,
namespace or mount behind."""
import os
import shlex
import subprocess

import pytest

import processes
from mounts import MOUNTING, Mounts

pytestmark = pytest.mark.nodes


def facts_of(nodes, node):
    source = ("import os, socket; print(socket.gethostname()); print(open('/proc/sys/kernel/random/boot_id').read()"
              ".strip()); print(open('/proc/1/comm').read().strip()); print(os.environ.get(%r)); print(os.path.expanduser('~'), "
              "os.listdir(os.path.expanduser('~'))); print(os.path.ismount(%r))"
              % (processes.TOKEN_VARIABLE, nodes.shared))
    code, out, err = nodes.run(node, "/usr/bin/python3 -c %s" % shlex.quote(source))
    assert code == 0, err.decode(errors="replace")
    return out.decode().split("\n")[:-1]


def test_each_node_is_a_machine_of_its_own_that_mounts_the_export(shared_nodes):
    nodes = shared_nodes(3)
    with open("/proc/sys/kernel/random/boot_id") as f:
        machine_boot = f.read().strip()
    with open(os.path.join(nodes.export, "from-the-server"), "w") as f:
        f.write("S")

    seen = {node: facts_of(nodes, node) for node in nodes.names}

    boots = set()
    for node, (host, boot, first, token, home, mounted) in seen.items():
        assert host == node
        boots.add(boot)
        assert first == "sshd", "a pid space of its own, its sshd first: %s" % node
        assert token == processes.token()
        assert home == "/root []"
        assert mounted == "True"
        code, out, _ = nodes.run(node, "cat %s" % shlex.quote(os.path.join(nodes.shared, "from-the-server")))
        assert (code, out) == (0, b"S")
    assert len(boots) == 3 and machine_boot not in boots
    assert not os.path.ismount(nodes.shared) and os.listdir(nodes.shared) == []


def unmounted(where):
    return subprocess.run(["umount", where], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=MOUNTING).returncode == 0


def test_the_nodes_keep_no_file_system_of_this_machine_alive_and_leave_nothing(tmp_path_factory, shared_nodes):
    # As another test's power cuts hold one, in that test's own folder: an
    # image on an image, both mounted before the nodes are made.
    other = Mounts(tmp_path_factory.mktemp("other"))
    outer = other.image("outer", 64 << 20, ["mkfs.ext4", "-q", "-F"], "mount", "-o", "loop")
    inner = other.image("inner", 16 << 20, ["mkfs.ext4", "-q", "-F"], "mount", "-o", "loop", folder=outer)
    try:
        nodes = shared_nodes(2)
        facts_of(nodes, "node-1")
        # That test ends while the nodes still stand.
        while_the_nodes_stand = [unmounted(inner), unmounted(outer)]
        names = [n.netns for n in nodes.nodes]
        firsts = [n.sshd_pid for n in nodes.nodes]
        nodes.close()
    finally:
        for where in reversed(other.made):
            if os.path.ismount(where):
                subprocess.run(["umount", where], check=True, timeout=MOUNTING)

    assert while_the_nodes_stand == [True, True]
    assert not [n for n in names if os.path.exists("/run/netns/" + n)]
    assert not [pid for pid in firsts if os.path.exists("/proc/%d" % pid) and not processes.is_zombie(pid)]
    assert processes.started_with(processes.token()) == []
