"""The shared-file-system test bed: nodes on this machine that share one
export through sshfs, as the machines of a cluster share a network file
system.  Each node is a machine of its own to what runs on it: a network
namespace whose loopback an sshd of the test's own listens on, its own host
name, pid space, boot id and home folder, and its own sshfs client of the
one export (sshfs's default options, unless a test gives others), mounted
at the same path on every node; the export is served by one more sshd, in
a namespace of its own.  The nodes are reached by ssh through a config
file, a key pair and known host keys of the test's own (never the
machine's or ~/.ssh), each connection led into the node's namespace by
socat, so nothing listens outside them.

Every process of the bed carries the test's token (processes.py): the
sshd instances and sshfs clients by their environment, every command run
on a node by the sshd's SetEnv.  Every wait has a deadline.  close() tears
it all down, whatever it reached: each node's sshfs unmounted, its sshd
ended with all it started, the namespaces removed.  Where this machine
cannot hold the bed (no root, no /dev/fuse, a tool missing: missing_need();
no network namespaces: CannotMake), the fixture skips the test with the
reason."""
import itertools
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time

import harness
import processes

# How long one step of making or tearing down the bed may take (an sshd to
# answer, a mount, an unmount, a process to end).
SETTING_UP = 60
SSHD = "/usr/sbin/sshd"
SFTP_SERVER = "/usr/lib/openssh/sftp-server"
TOOLS = ("ip", "unshare", "nsenter", "ssh", "ssh-keygen", "socat", "sshfs", "umount")
EXPORT = "export"

_made = itertools.count(1)


class CannotMake(Exception):
    """This machine cannot hold the test bed (it gives no network
    namespaces): the test skips."""


class BedError(Exception):
    """A step of making the test bed failed where it should not: the test
    fails."""


def missing_need():
    """Why this machine cannot hold the test bed, in one line, or None."""
    if os.geteuid() != 0:
        return "the shared-file-system test bed needs root (network namespaces, mounts)"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse: sshfs cannot mount here"
    if not os.access(SSHD, os.X_OK):
        return "no sshd (%s): scripts/setup.sh installs openssh-server" % SSHD
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return "no %s on PATH: scripts/setup.sh installs it" % tool
    return None


def _quoted(path):
    return '"%s"' % os.fsdecode(path)


def _environment():
    """The environment of the bed's own processes: the test's token, and no
    preload of the module's sanitizer runtime, which none of them loads."""
    return harness.host_environment({"LD_PRELOAD": None}, module_dir=False)


def _in_netns(name):
    """The command that runs what follows in the network namespace `name`,
    in the mount namespace it stands in (`ip netns exec` makes a mount
    namespace of its own, which would keep every other mount of the
    machine alive while it lives)."""
    return ["nsenter", "--net=/run/netns/" + name, "--"]


def _run(cmd, what, timeout=SETTING_UP, error=BedError):
    done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, env=_environment())
    if done.returncode != 0:
        raise error("%s: %s (exit %d)" % (what, done.stdout.decode(errors="replace").strip(), done.returncode))
    return done.stdout


class Node:
    """One node: its name (the ssh host name and its own host name), the
    network namespace, the pid (on this machine) of its first process, the
    sshd, through which a command enters its namespaces, and its boot id."""

    def __init__(self, name, netns):
        self.name = name
        self.netns = netns
        self.boot_id = None
        self.started = None     # the Popen of `unshare`, whose child is the sshd
        self.sshd_pid = None
        self.mounted = False


class Nodes:
    """count nodes sharing one export, in the folder base (made here): the
    export at base/export, mounted by every node at base/shared, with the
    sshfs options sshfs_options (none: sshfs's defaults).  The nodes see
    the machine's mounts that lead to base and to the folders `keep`, and
    those in them, and no other (become_node())."""

    def __init__(self, base, count, sshfs_options=(), keep=()):
        self.base = os.fsdecode(base)
        self.keep = [os.path.abspath(os.fsdecode(k)) for k in (self.base,) + tuple(keep)]
        self.export = os.path.join(self.base, "export")
        self.shared = os.path.join(self.base, "shared")
        self.sshfs_options = list(sshfs_options)
        self.config = os.path.join(self.base, "ssh_config")
        self._prefix = "marlstone-%d-%d-" % (os.getpid(), next(_made))
        self._netns = []
        self._export_sshd = None
        self.nodes = [Node("node-%d" % k, self._prefix + "node-%d" % k) for k in range(1, count + 1)]

    @property
    def names(self):
        return [n.name for n in self.nodes]

    @property
    def ssh_command(self):
        """The ssh command, as one string, that reaches the nodes (GNU
        parallel's --ssh, sshfs's ssh_command)."""
        return "ssh -F %s" % shlex.quote(self.config)

    def ssh(self, node, command):
        """The argv that runs the shell command line `command` on node."""
        return ["ssh", "-F", self.config, node, "--", command]

    def start(self, node, command, env=None, **kw):
        """Starts the shell command line on node, as harness.start starts a
        child (its token carried, stdin none, stdout and stderr piped); env
        changes this ssh's environment (the node's command gets the one
        its sshd gives)."""
        return harness.start(self.ssh(node, command), module_dir=False, env=dict(env or {}, LD_PRELOAD=None), **kw)

    def run(self, node, command, timeout=300):
        """Runs the shell command line on node to its end: (exit code,
        stdout, stderr)."""
        proc = self.start(node, command)
        out, err = harness.finish(proc, timeout=timeout)
        return proc.returncode, out, err

    # -- making it -----------------------------------------------------

    def make(self):
        """Makes the bed; raises CannotMake or BedError.  close() undoes
        what it made, however far it got."""
        for folder in ("", "export", "keys", "logs", "homes"):
            os.makedirs(os.path.join(self.base, folder), exist_ok=True)
        os.makedirs(self.shared, exist_ok=True)
        # sshd refuses to start without its privilege separation folder,
        # which Debian's service makes at each start; nothing of the
        # machine's sshd is used or changed besides.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        keys = os.path.join(self.base, "keys")
        self.key = os.path.join(keys, "client")
        _run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "marlstone-test", "-f", self.key], "ssh-keygen")
        shutil.copyfile(self.key + ".pub", os.path.join(keys, "authorized_keys"))
        known = []
        for name in [EXPORT] + self.names:
            host_key = os.path.join(keys, "host-" + name)
            _run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", host_key], "ssh-keygen")
            with open(host_key + ".pub") as f:
                known.append("%s %s" % (name, " ".join(f.read().split()[:2])))
        with open(os.path.join(keys, "known_hosts"), "w") as f:
            f.write("".join(line + "\n" for line in known))
        self._write_client_config()
        # The export's namespace stands before any node's mount namespace is
        # made, so that its name is seen in them too.
        export_ns = self._prefix + EXPORT
        self._add_netns(export_ns)
        self._export_sshd = subprocess.Popen(
            _in_netns(export_ns) + [SSHD, "-D", "-f", self._sshd_config(EXPORT), "-E", self._log(EXPORT)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=_environment())
        self._answers(EXPORT, self._export_sshd)
        for node in self.nodes:
            self._start_node(node)
        for node in self.nodes:
            self._mount(node)
        return self

    def _write_client_config(self):
        keys = os.path.join(self.base, "keys")
        lines = []
        # socat sets TCP_NODELAY on its side of each connection: without it
        # every small request of sshfs waited for a delayed acknowledgement
        # (cp -a of 200 pairs took 9.5 s instead of 1.1 s).
        for name in [EXPORT] + self.names:
            lines += ["Host %s" % name,
                      "    ProxyCommand %s socat - TCP:127.0.0.1:22,nodelay" % " ".join(_in_netns(self._prefix + name))]
        lines += ["Host *",
                  "    User root",
                  "    IdentityFile %s" % _quoted(self.key),
                  "    IdentitiesOnly yes",
                  "    IdentityAgent none",
                  "    UserKnownHostsFile %s" % _quoted(os.path.join(keys, "known_hosts")),
                  "    GlobalKnownHostsFile /dev/null",
                  "    StrictHostKeyChecking yes",
                  "    UpdateHostKeys no",
                  "    BatchMode yes",
                  "    PasswordAuthentication no",
                  "    ControlMaster no",
                  "    ConnectTimeout %d" % SETTING_UP,
                  "    LogLevel ERROR"]
        with open(self.config, "w") as f:
            f.write("".join(line + "\n" for line in lines))

    def _log(self, name):
        return os.path.join(self.base, "logs", name + ".log")

    def _sshd_config(self, name):
        keys = os.path.join(self.base, "keys")
        path = os.path.join(self.base, "sshd_config-" + name)
        lines = ["ListenAddress 127.0.0.1:22",
                 "HostKey %s" % _quoted(os.path.join(keys, "host-" + name)),
                 "AuthorizedKeysFile %s" % _quoted(os.path.join(keys, "authorized_keys")),
                 "PidFile none",
                 # The test's folders are not the home folder sshd guards.
                 "StrictModes no",
                 "UsePAM no",
                 "PermitRootLogin prohibit-password",
                 "PubkeyAuthentication yes",
                 "PasswordAuthentication no",
                 "KbdInteractiveAuthentication no",
                 "AllowAgentForwarding no",
                 "AllowTcpForwarding no",
                 "X11Forwarding no",
                 "PrintMotd no",
                 # Many shards start at once, each a connection.
                 "MaxStartups 200",
                 "MaxSessions 200",
                 "Subsystem sftp %s" % SFTP_SERVER,
                 # Every command run on a node is a process of the test.
                 "SetEnv %s=%s" % (processes.TOKEN_VARIABLE, processes.token())]
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def _add_netns(self, name):
        _run(["ip", "netns", "add", name], "ip netns add", error=CannotMake)
        self._netns.append(name)
        _run(["ip", "-n", name, "link", "set", "lo", "up"], "ip link set lo up")

    def _start_node(self, node):
        self._add_netns(node.netns)
        home = os.path.join(self.base, "homes", node.name)
        os.makedirs(home, exist_ok=True)
        with open("/proc/sys/kernel/random/uuid") as f:
            node.boot_id = f.read().strip()
        boot_file = os.path.join(self.base, "homes", node.name + ".boot_id")
        with open(boot_file, "w") as f:
            f.write(node.boot_id + "\n")
        # The node's first process, in namespaces of its own, is this file
        # run as a script: it becomes the node (become_node()), then its sshd.
        # The export's network namespace is one it keeps: its sshfs reaches
        # the export through it.
        own_netns = "/run/netns/" + self._prefix
        become = [sys.executable, os.path.abspath(__file__), node.name, boot_file, home, own_netns]
        keep = self.keep + [own_netns + EXPORT]
        sshd = [SSHD, "-D", "-f", self._sshd_config(node.name), "-E", self._log(node.name)]
        with open(self._log(node.name), "ab") as log:
            node.started = subprocess.Popen(
                _in_netns(node.netns) + ["unshare", "--uts", "--pid", "--kill-child", "--mount-proc", "--"] +
                become + keep + ["--"] + sshd,
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=_environment())
        self._answers(node.name, node.started)
        node.sshd_pid = self._child_of(node.started.pid)

    def _child_of(self, pid):
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
        if len(children) != 1:
            raise BedError("the node's unshare (pid %d) has children %r, not one sshd" % (pid, children))
        return int(children[0])

    def _answers(self, name, proc):
        """Waits until the sshd of `name` runs a command."""
        deadline = time.monotonic() + SETTING_UP
        while True:
            if proc.poll() is not None:
                raise BedError("the sshd of %s ended (exit %s): %s" % (name, proc.returncode, self._log_tail(name)))
            done = subprocess.run(self.ssh(name, "true"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=SETTING_UP, env=_environment())
            if done.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise BedError("the sshd of %s did not answer within %d s: %s %s"
                                 % (name, SETTING_UP, done.stderr.decode(errors="replace"), self._log_tail(name)))
            time.sleep(0.05)

    def _log_tail(self, name):
        try:
            with open(self._log(name), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def _enter(self, node, *what):
        return ["nsenter", "--target", str(node.sshd_pid)] + list(what) + ["--"]

    def _mount(self, node):
        options = []
        for option in self.sshfs_options:
            options += ["-o", option]
        _run(self._enter(node, "--mount", "--uts", "--net", "--pid") +
             ["sshfs", "-F", self.config, "%s:%s" % (EXPORT, self.export), self.shared] + options,
             "sshfs on %s" % node.name)
        node.mounted = True

    # -- tearing it down -----------------------------------------------

    def close(self):
        """Unmounts every node's sshfs, ends every sshd with what it
        started, removes the namespaces; after doing all it could, raises
        a failure that names each step that failed."""
        failures = []

        def attempt(what, step):
            try:
                step()
            except Exception as exc:       # every step is tried: the rest is still torn down
                failures.append("%s: %s" % (what, exc))

        for node in self.nodes:
            if node.mounted:
                attempt("unmount on %s" % node.name, lambda node=node: self._unmount(node))
        for node in self.nodes:
            if node.started is not None:
                attempt("end %s" % node.name, lambda node=node: self._end(node.started, node.sshd_pid))
        if self._export_sshd is not None:
            attempt("end the export's sshd", lambda: self._end(self._export_sshd))
        for name in reversed(self._netns):
            attempt("ip netns delete %s" % name, lambda name=name: _run(["ip", "netns", "delete", name],
                                                                     "ip netns delete"))
        self._netns = []
        if failures:
            raise RuntimeError("the test bed was not torn down whole: " + "; ".join(failures))

    def _unmount(self, node):
        """The node's sshfs unmounted; where a process of the node still
        holds a file there, detached at once and gone with the node; where
        the node's first process is gone already (a harness that ended every
        process of the test), its mount namespace went with it."""
        node.mounted = False
        if not os.path.exists("/proc/%d" % node.sshd_pid) or processes.is_zombie(node.sshd_pid):
            return
        # In the node's pid namespace too, where its /proc tells umount
        # what the node has mounted.
        enter = self._enter(node, "--mount", "--pid")
        done = subprocess.run(enter + ["umount", self.shared], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=SETTING_UP)
        if done.returncode != 0:
            _run(enter + ["umount", "--lazy", self.shared], "umount --lazy")

    def _end(self, proc, first=None):
        """Ends a process the bed started: the node's unshare, whose end
        kills its sshd `first`, the first process of the node's pid
        namespace, and with it every process of the node; or the export's
        sshd."""
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=SETTING_UP)
        deadline = time.monotonic() + SETTING_UP
        while first is not None and os.path.exists("/proc/%d" % first) and not processes.is_zombie(first):
            if time.monotonic() > deadline:
                raise RuntimeError("pid %d still runs %d s after its node was ended" % (first, SETTING_UP))
            time.sleep(0.01)


def make_nodes(base, count, sshfs_options=(), keep=()):
    """Nodes(...).make(), torn down again where it could not be made."""
    nodes = Nodes(base, count, sshfs_options=sshfs_options, keep=keep)
    try:
        return nodes.make()
    except BaseException:
        nodes.close()
        raise


# -- the node's first process ---------------------------------------------

# The machine's own trees, which every node keeps.
SYSTEM_TREES = ("/proc", "/sys", "/dev")


def _inside(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def _mount_points():
    """The mount points of this process's mount namespace."""
    with open("/proc/self/mountinfo") as f:
        # Blanks, tabs, newlines and backslashes stand as octal escapes.
        return [re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4]) for line in f]


def become_node(name, boot_file, home, own_netns, keep, sshd):
    """Run as the node's first process, in its fresh mount, pid and host
    name namespaces: every mount it copied from the machine that neither
    leads to nor lies in a folder of `keep` (nor is one of the machine's own
    trees, or one of the bed's network namespaces, whose names start with
    own_netns) is detached, so that the node keeps no other test's file
    system alive (a loop device it held could not be freed, nor the file
    system its image stands on unmounted); then the node takes its host
    name, boot id and home folder, and becomes its sshd."""
    def needed(point):
        return (point == "/" or any(_inside(point, t) for t in SYSTEM_TREES) or point.startswith(own_netns)
                or any(_inside(k, point) or _inside(point, k) for k in keep))

    # Deepest first; a point mounted over twice goes in as many passes.
    for _ in range(SETTING_UP):
        dropped = sorted(set(p for p in _mount_points() if not needed(p)), key=lambda p: p.count("/"), reverse=True)
        if not dropped:
            break
        for point in dropped:
            subprocess.run(["umount", "--lazy", point], timeout=SETTING_UP)
    else:
        raise BedError("mounts that the node could not detach: %r" % dropped)
    socket.sethostname(name)
    subprocess.run(["mount", "--bind", boot_file, "/proc/sys/kernel/random/boot_id"], check=True,
                   timeout=SETTING_UP)
    subprocess.run(["mount", "--bind", home, "/root"], check=True, timeout=SETTING_UP)
    os.execv(sshd[0], sshd)


if __name__ == "__main__":
    # ssh_nodes.py NAME BOOT_FILE HOME OWN_NETNS KEEP... -- SSHD_ARGV...
    at = sys.argv.index("--")
    become_node(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:at], sys.argv[at + 1:])
