"""What a shared file system gives the clients that race on it, as the
launcher's shards meet it on a cluster: sshfs (Debian's, default options)
on the nodes of the test bed (support/ssh_nodes.py), each a client of one
export.  Making a name that must not exist (an exclusive create, a hard
link, a folder, a symbolic link) has exactly one winner among all clients;
a rename replaces what stands, so it claims nothing; a lock taken through
one client binds no other; a symbolic link reads back only where its
target is relative and climbs no folder; a hard link made through sshfs is
one file on the export but two to every client."""
import os
import shlex

import pytest

from harness import finish, first_line
from tables import table_params

pytestmark = pytest.mark.nodes

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support", "shared_fs_probe.py")
NODES = 4
NAMES = 200


def probe(*args):
    return "/usr/bin/python3 %s %s" % (shlex.quote(PROBE), " ".join(shlex.quote(str(a)) for a in args))


def run_on(nodes, node, command):
    code, out, err = nodes.run(node, command)
    assert code == 0, err.decode(errors="replace")
    return out.decode().split("\n")[:-1]


def on_node(nodes, node, source):
    """What the Python 3 source prints on node."""
    return run_on(nodes, node, "/usr/bin/python3 -c %s" % shlex.quote(source))


# (case, operation, how many racers win each name)
RACES = [
    ("an exclusive create", "exclusive_create", 1),
    ("a hard link to a name that must not stand", "hard_link", 1),
    ("a folder", "make_folder", 1),
    ("a symbolic link", "symbolic_link", 1),
    ("a rename onto the name replaces it, each time", "rename_onto", NODES),
]


def made_by(path):
    """The racer whose name the entry at path (on the export) holds."""
    if os.path.islink(path):
        return os.readlink(path)
    if os.path.isdir(path):
        return None
    with open(path) as f:
        return f.read()


@pytest.mark.parametrize("operation,winners", table_params(RACES))
def test_one_client_of_many_makes_a_name_that_must_not_stand(shared_nodes, tmp_path, operation, winners):
    nodes = shared_nodes(NODES)
    os.mkdir(os.path.join(nodes.export, "race"))
    start = tmp_path / "start"
    racers = [nodes.start(node, probe("race", operation, os.path.join(nodes.shared, "race"), NAMES, node, start))
              for node in nodes.names]
    for racer in racers:
        assert first_line(racer.stdout) == b"ready\n"
    start.touch()
    outcomes = []
    for racer in racers:
        out, err = finish(racer)
        assert racer.returncode == 0, err.decode(errors="replace")
        outcomes.append(out.decode().split())

    names = ["n%05d" % k for k in range(NAMES)]
    assert sorted(os.listdir(os.path.join(nodes.export, "race"))) == names
    for k, name in enumerate(names):
        row = [racer_outcomes[k] for racer_outcomes in outcomes]
        won = [node for node, outcome in zip(nodes.names, row) if outcome == "ok"]
        assert len(won) == winners, (name, dict(zip(nodes.names, row)))
        # Through sshfs a client that lost finds the name standing (EEXIST)
        # or, where its kernel had not seen it yet, the server's plain
        # failure (EPERM).
        assert set(row) - {"ok"} <= {"EEXIST", "EPERM"}, (name, row)
        if winners == 1 and operation != "make_folder":
            assert made_by(os.path.join(nodes.export, "race", name)) == won[0], name


@pytest.mark.parametrize("kind", table_params([("flock", "flock"), ("fcntl's lockf", "lockf")]))
def test_a_lock_taken_through_one_client_binds_no_other(shared_nodes, tmp_path, kind):
    nodes = shared_nodes(2)
    path = os.path.join(nodes.shared, "locked")
    release = tmp_path / "release"
    holder = nodes.start("node-1", probe("hold", kind, path, release))
    try:
        assert first_line(holder.stdout) == b"held\n"
        on_another_client = run_on(nodes, "node-2", probe("try", kind, path))
        on_the_same_client = run_on(nodes, "node-1", probe("try", kind, path))
    finally:
        release.touch()
        finish(holder)

    assert on_another_client == ["ok"]
    assert on_the_same_client[0] in ("EAGAIN", "EACCES")


# (case, the link's target, as made in shared/d beside d/target and d/sub;
# SHARED and EXPORT stand for those folders; whether clients read it)
LINKS = [
    ("relative, within its folder", "target", True),
    ("relative, into a sub-folder and back", "sub/../target", False),
    ("relative, up and down again", "../d/target", False),
    ("absolute, through the mount", "SHARED/d/target", False),
    ("absolute, on the export", "EXPORT/d/target", False),
]


@pytest.mark.parametrize("target,readable", table_params(LINKS))
def test_a_link_reads_back_only_where_its_target_is_relative_and_climbs_no_folder(shared_nodes, target, readable):
    nodes = shared_nodes(2)
    target = target.replace("SHARED", nodes.shared).replace("EXPORT", nodes.export)
    os.makedirs(os.path.join(nodes.export, "d", "sub"))
    with open(os.path.join(nodes.export, "d", "target"), "w") as f:
        f.write("T")
    link = os.path.join(nodes.shared, "d", "link")
    on_node(nodes, "node-1", "import os, sys; os.symlink(%r, %r)" % (target, link))

    # The export holds the link as it was made: the clients refuse to read
    # it back (sshfs's contain_symlinks, on by default).
    assert os.readlink(os.path.join(nodes.export, "d", "link")) == target
    for node in nodes.names:
        assert run_on(nodes, node, probe("readlink", link)) == [target if readable else "EPERM"], node
        content = on_node(nodes, node, "import errno\ntry: print(open(%r).read())\n"
                                       "except OSError as e: print(errno.errorcode[e.errno])" % link)
        assert content == ["T" if readable else "EPERM"], node


def test_a_hard_link_made_through_sshfs_is_one_file_on_the_export_but_two_to_its_clients(shared_nodes):
    nodes = shared_nodes(2)
    first, second = (os.path.join(nodes.shared, n) for n in ("first", "second"))
    on_node(nodes, "node-1", "import os; open(%r, 'w').write('H'); os.link(%r, %r)" % (first, first, second))

    on_export = [os.stat(os.path.join(nodes.export, n)) for n in ("first", "second")]
    assert on_export[0].st_ino == on_export[1].st_ino and on_export[0].st_nlink == 2
    for node in nodes.names:
        seen = on_node(nodes, node, "import os; a, b = os.stat(%r), os.stat(%r); print(a.st_ino == b.st_ino, "
                                    "a.st_nlink, b.st_nlink, os.path.samefile(%r, %r), open(%r).read())"
                       % (first, second, first, second, second))
        assert seen == ["False 1 1 False H"], node
