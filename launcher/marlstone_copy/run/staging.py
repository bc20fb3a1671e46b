"""What a run makes and removes of its stage (formats/stage.py): the
stage's links to (or copies of) the source pairs to copy and its
destination folders leading to DST's, the pairs a stage of its own folders
holds moved into DST without replacing a name that stands, the records of
a stage's earlier jobs kept, and the stage removed, its links and never
what they name; while the job runs, the links of the pairs it has copied
go, so that the stage takes the inodes and blocks of one pair's links at
its end, not of every pair's.  And DST's pair folders, made as the job
makes them."""
import errno
import os
import shutil
import sys

from marlstone_copy import host
from marlstone_copy.check.trial_link import stage_copies
from marlstone_copy.formats import layout
from marlstone_copy.formats.job_globals import MODULE_NAME, NAMES, POSITION
from marlstone_copy.formats.rename_list import RenameList
from marlstone_copy.formats.stage import Stage, stage_folder_done


def make_pair_folders(dst):
    """DST's two folders, made where missing, as the job would make them."""
    for real in layout.pair_folders(dst):
        host.make_folders(real)     # where it stood, or another run made it, as it stands


def make(stage, src, entries, reach):
    """Makes the stage for the entries (names of SRC/Annotations) to copy,
    into DST's folders, which must stand: links to the source files, or
    copies where stage_copies() says (reach: what check/trial_link found).
    The job lists only the annotations folder, so where the host links a
    folder the stage's images folder is one link to SRC's, and only the
    annotations are linked one by one."""
    xml_folder, jpg_folder = layout.pair_folders(stage.src)
    os.makedirs(xml_folder)
    images_linked = _linked_folder(layout.pair_folders(src)[1], jpg_folder)
    if not images_linked:
        os.mkdir(jpg_folder)
    make_destination(stage)
    for entry in entries:
        # The job copies base.xml and base.jpg, whatever the entry's own name.
        xml = os.path.join(layout.ANNOTATIONS, entry)
        jpg = layout.JPG.path("", layout.base_of(entry))
        for name in (xml,) if images_linked else (xml, jpg):
            source, staged = os.path.abspath(os.path.join(src, name)), os.path.join(stage.src, name)
            if stage_copies(source, reach):
                if not os.path.exists(source):
                    continue    # the job finds it missing at its pair, as in SRC
                # Its bits too, as the job's copy takes them from it.
                shutil.copy(source, staged)
            else:
                host.link_file(source, staged)


class ClearingLinks(object):
    """Called as the job draws the name of each pair (then calls then(),
    where given): removes the stage's links to (or copies of) the source
    files of the pairs the job has copied, read from the job's own
    globals: every entry it listed before the one in hand."""

    def __init__(self, stage, then=None):
        self.stage, self.then = stage, then
        self.cleared = 0

    def __call__(self):
        module = sys.modules.get(MODULE_NAME)
        names = getattr(module, "__dict__", {})
        entries, at = names.get(NAMES), names.get(POSITION)
        if isinstance(entries, list) and isinstance(at, (int, long)):
            images_linked = os.path.islink(layout.pair_folders(self.stage.src)[1])
            for entry in entries[self.cleared:at]:
                _unlink_if_there(os.path.join(self.stage.src, layout.ANNOTATIONS, entry))
                if not images_linked:
                    _unlink_if_there(layout.JPG.path(self.stage.src, layout.base_of(entry)))
            self.cleared = max(self.cleared, at)
        if self.then is not None:
            self.then()


def _unlink_if_there(path):
    try:
        host.remove_file(path)
    except OSError as e:
        if e.errno != errno.ENOENT:
            raise


def make_destination(stage):
    """Makes the stage's destination root, whose folders lead into DST's
    (or are its own, where the host cannot link a folder), in the stage's
    folder, which stands."""
    os.mkdir(stage.job_dst)
    for real, staged in zip(layout.pair_folders(stage.dst), layout.pair_folders(stage.job_dst)):
        if not _linked_folder(real, staged):
            os.mkdir(staged)


def _linked_folder(target, link):
    """Makes link lead to the folder target where the host links folders
    and this client follows the link made: True; else nothing is left at
    link (a stage's folder of its own goes there: its pairs are moved
    into DST after the job)."""
    if not host.link_folder(os.path.abspath(target), link):
        return False
    if host.link_reads_back(link, target):
        return True
    os.unlink(link)
    return False


def publish(stage, draw):
    """Moves every pair that the stage's folders hold whole into DST's
    folders, each under its name or, where DST has either file of that
    name (another run took it since the job listed DST), under a name drawn
    again by draw(), as the job draws one; no file is ever replaced.  A pair
    the stage holds a part of is one whose move a stop cut short, whose
    rest goes beside the part in DST under the same name; or one whose part
    in DST is gone (a resume removed it as half a pair), or that the job
    never finished: it is not moved, its record not kept, and it is copied
    again.  Returns {the staged name: the name given} of the pairs that are
    whole in DST now."""
    given = {}
    for staged in sorted(layout.copies_in(stage.job_dst, stage.prefix)):
        here = [f for f in layout.PUBLISH_ORDER if os.path.exists(f.path(stage.job_dst, staged))]
        if len(here) < len(layout.PAIR):
            missing = [f for f in layout.PAIR if f not in here]
            if all(os.path.lexists(f.path(stage.dst, staged)) for f in missing) and \
                    not any(os.path.lexists(f.path(stage.dst, staged)) for f in here):
                for f in here:
                    host.move_refusing(f.path(stage.job_dst, staged), f.path(stage.dst, staged))
                given[staged] = staged
            continue
        name = staged
        for _ in range(layout.DRAWS):
            if not _taken(stage.dst, name) and _move_pair(stage, staged, name):
                given[staged] = name
                break
            name = draw()
        else:
            raise OSError(errno.EEXIST, "File exists: no free new name after %d draws" % layout.DRAWS,
                          layout.JPG.path(stage.dst, staged))
    return given


def _move_pair(stage, staged, name):
    """Moves the staged files of a pair, whole in the stage, into DST's
    folders as name, the image first; True, or False (nothing moved) when a
    name was taken."""
    moved = []
    for f in layout.PUBLISH_ORDER:
        here, there = f.path(stage.job_dst, staged), f.path(stage.dst, name)
        try:
            host.move_refusing(here, there)
        except OSError as e:
            if e.errno != errno.EEXIST:
                raise
            for back, to in reversed(moved):
                host.move_refusing(back, to)
            return False
        moved.append((there, here))
    return True


def _whole(dst, name):
    return all(os.path.lexists(f.path(dst, name)) for f in layout.PAIR)


def _taken(dst, name):
    return any(os.path.lexists(f.path(dst, name)) for f in layout.PAIR)


def _unlink_all(folder):
    """Removes the folder and its links and copies: a link is removed,
    never what it names; a copy of the stage's own, a read-only one too.
    A folder that is itself a link (the stage's images folder, which leads
    to SRC's) is removed as the link it is, never listed."""
    if os.path.islink(folder):
        os.unlink(folder)
        return
    try:
        entries = host.list_folder(folder)
    except OSError:
        return
    for entry in entries:
        _unlink_if_there(os.path.join(folder, entry))
    os.rmdir(folder)


def remove_source_links(stage):
    """Removes the links to SRC's pairs (never what they name), or the
    stage's copies of them, that the job copied from, whole or as a kill
    left them part-made; what else the stage holds stays."""
    for staged_src in layout.pair_folders(stage.src):
        _unlink_all(staged_src)
    if os.path.isdir(stage.src):
        _unlink_all(stage.src)


def _remove_job(stage):
    """Removes the stage's links and folders, whole or as a kill left them
    part-made; the links are removed, never what they name."""
    remove_source_links(stage)
    for staged_dst in layout.pair_folders(stage.job_dst):
        if os.path.islink(staged_dst):
            os.unlink(staged_dst)
        elif os.path.isdir(staged_dst):
            host.remove_tree(staged_dst)     # the stage's own folder: the stopped job's temporaries
    if os.path.isdir(stage.job_dst):
        _unlink_all(stage.job_dst)


def keep_records(stage, draw=None):
    """Makes the stage ready for another job: the records of its last job
    are kept (synced) and its links and folders go.  With draw (as
    publish() takes it), the pairs that the stage's folders of its own
    hold are moved into DST first, each record kept under the name its
    pair was given; a pair already there under its staged name (a move
    that a stop cut short) keeps its record too.  A record kept already
    (a stop before the job's folders went) is not kept twice."""
    kept_list = RenameList.read(stage.kept_path, stage.prefix)
    have = set(old for old, _ in kept_list.records)
    last = [r for r in RenameList.read(stage.list_path(), stage.prefix).records if r[0] not in have]
    if draw is not None and stage.holds_copies():
        given = publish(stage, draw)
        last = [(old, given.get(new, new)) for old, new in last if new in given or _whole(stage.dst, new)]
    if last:
        kept_list.append(last)
    _remove_job(stage)
    if os.path.lexists(stage.report_path):
        os.unlink(stage.report_path)


def remove(stage, keep_folder=False):
    """Removes the stage (and, unless keep_folder, the stage folder once no
    stage is left in it)."""
    if stage.stands():
        _remove_job(stage)
        # By name, and a name gone already is no fault: a stage that
        # another client wrote may be listed as it stood a while ago, and a
        # stopped removal may have taken some.
        for own in stage.own_files():
            _unlink_if_there(own)
        if stage.share is not None:
            # What is left is the share's own: a file a kill left half
            # written (formats.layout.PART).
            for entry in host.list_folder(stage.path):
                if not os.path.isdir(os.path.join(stage.path, entry)):
                    _unlink_if_there(os.path.join(stage.path, entry))
            os.rmdir(stage.path)
    if keep_folder:
        return
    remove_stage_folder_if_done(stage.dst, stage.prefix)


def remove_stage_folder_if_done(dst, prefix):
    """Removes prefix's stage folder where no stage stands in it any more
    (with the stop file a run of shares left)."""
    done, entries = stage_folder_done(dst, prefix)
    if not done:
        return
    for path in entries:
        os.unlink(path)
    folder = Stage(dst, prefix).folder
    if os.path.isdir(folder):
        os.rmdir(folder)


def remove_shards_folder(folder, let_go):
    """Removes the stage folder of a run of shards (folder: its Stage)
    whose join has folded every share: its files by name, the number of
    shares last but for the join's claim, which let_go() removes, and what
    a stopped claim left half made.  Whatever a kill leaves of it, the
    number of shares gone says the shares are joined."""
    for name in (layout.STAGE_STOP, layout.STAGE_SOURCE, layout.STAGE_SHARES):
        _unlink_if_there(os.path.join(folder.folder, name))
    let_go()
    try:
        os.rmdir(folder.folder)
    except OSError as e:
        if e.errno == errno.ENOENT:
            return
        for entry in host.list_folder(folder.folder):
            if layout.PART in entry:
                _unlink_if_there(os.path.join(folder.folder, entry))
        os.rmdir(folder.folder)
