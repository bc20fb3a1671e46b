# pytest wiring for the end-to-end tests: offers the host, a dataset factory,
# scratch places (one another user can reach, one on a nearly full device)
# and the nodes of the shared-file-system test bed as fixtures. The helpers are imported from support/, which
# pytest.ini puts on sys.path.
import os
import shutil
import subprocess
import tempfile
import warnings

import pytest

import harness
import processes
import ssh_nodes
from mounts import MOUNTING, SMALL_TMPFS, Mounts, leave_free_pages
from on_disk import make_dataset


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    """Keeps each phase's report on the test, for its fixtures to read."""
    outcome = yield
    report = outcome.get_result()
    setattr(item, "marlstone_" + report.when, report)


def _writable_again(call, path, exc_info):
    """rmtree's retry of what a test left read-only."""
    os.chmod(os.path.dirname(path), 0o755)
    if os.path.isdir(path) and not os.path.islink(path):
        os.chmod(path, 0o755)
        shutil.rmtree(path, onerror=_writable_again)
    else:
        os.unlink(path)


@pytest.fixture(autouse=True)
def own_processes(request):
    """Each test's children carry a token of its own (processes.py); what
    carries it once the test is over is ended, and named in a warning.
    The folder of a test that passed goes then too: a run of the suite
    would otherwise keep every test's datasets and copies on disk."""
    token = processes.new_token()
    os.environ[processes.TOKEN_VARIABLE] = token
    folder = request.getfixturevalue("tmp_path") if "tmp_path" in request.fixturenames else None
    yield
    left = processes.end_all(token)
    if left:
        warnings.warn("processes of the test still ran at its end, and were ended: %s" % "; ".join(map(str, left)))
    call = getattr(request.node, "marlstone_call", None)
    if folder is not None and call is not None and call.passed:
        shutil.rmtree(str(folder), onerror=_writable_again)


@pytest.fixture
def host():
    return harness.HOST


@pytest.fixture
def dataset(tmp_path):
    """dataset(names, xml=None, jpg=None, root="src") -> path of a fresh dataset root."""
    def make(names, xml=None, jpg=None, root="src"):
        return make_dataset(str(tmp_path / root), names, xml=xml, jpg=jpg)
    return make


@pytest.fixture
def sample_dir():
    return str(harness.REPO / "sample")


@pytest.fixture
def small_device(tmp_path):
    """small_device(free_pages) -> the folder of a fresh tmpfs with just that
    many pages free; skipped where a tmpfs cannot be mounted."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mounts = []

    def make(free_pages):
        mount = tmp_path / ("device%d" % len(mounts))
        mount.mkdir()
        made = subprocess.run(["mount"] + list(SMALL_TMPFS) + [str(mount)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=MOUNTING)
        if made.returncode != 0:
            pytest.skip("tmpfs cannot be mounted here: %s" % made.stdout.decode(errors="replace"))
        mounts.append(mount)
        leave_free_pages(mount, free_pages)
        return mount

    try:
        yield make
    finally:
        for mount in mounts:
            subprocess.run(["umount", str(mount)], check=True, timeout=MOUNTING)


@pytest.fixture
def mounts(tmp_path):
    """Mounts(tmp_path): file systems of the test's own, unmounted after it."""
    made = Mounts(tmp_path)
    try:
        yield made
    finally:
        made.unmount_all()


@pytest.fixture
def one_free_page(small_device):
    """A tmpfs whose free space is one page; skipped where it cannot be mounted."""
    return small_device(1)


@pytest.fixture
def list_alone_on_device(tmp_path, small_device):
    """list_alone_on_device(free_pages) -> (a destination root on a tmpfs
    with that many pages free, the folder on the roomy disk that its
    Annotations and JPEGImages link into): only what a run writes in the
    destination root (the rename list, the launcher's run journal) is
    written to the small device."""
    def make(free_pages):
        device = small_device(free_pages)
        real = tmp_path / "real"
        (real / "Annotations").mkdir(parents=True)
        (real / "JPEGImages").mkdir()
        for folder in ("Annotations", "JPEGImages"):
            os.symlink(os.path.join("..", "real", folder), str(device / folder))
        return device, real
    return make


@pytest.fixture
def list_alone_on_full_device(list_alone_on_device):
    """list_alone_on_device(1)."""
    return list_alone_on_device(1)


@pytest.fixture
def shared_tmp():
    """A scratch folder outside pytest's private one, so that another user
    can reach it; permissions are given back before it is removed."""
    path = tempfile.mkdtemp(prefix="marlstone-faults-")
    os.chmod(path, 0o755)
    yield path
    for folder, dirs, files in os.walk(path):
        for d in dirs:
            os.chmod(os.path.join(folder, d), 0o755)
    shutil.rmtree(path)


@pytest.fixture
def shared_nodes(tmp_path):
    """shared_nodes(count, sshfs_options=()) -> ssh_nodes.Nodes: count nodes
    (ssh hosts node-1, node-2, ...) that mount one export through sshfs and
    see the test's own folder, torn down after the test; skipped where this
    machine cannot hold them."""
    made = []

    def make(count, sshfs_options=()):
        reason = ssh_nodes.missing_need()
        if reason:
            pytest.skip(reason)
        try:
            nodes = ssh_nodes.make_nodes(tmp_path / ("nodes%d" % len(made)), count, sshfs_options=sshfs_options,
                                         keep=[tmp_path])
        except ssh_nodes.CannotMake as exc:
            pytest.skip("no test bed of nodes here: %s" % exc)
        made.append(nodes)
        return nodes

    try:
        yield make
    finally:
        for nodes in reversed(made):
            nodes.close()
