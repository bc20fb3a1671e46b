"""The stage a resumed run's job runs in, DST/.marlstone-resume-<P>: a source
root whose folders hold links to the source pairs still to copy, and a
destination root whose two folders lead to DST's own, so that the job
copies those pairs alone, into DST's folders, under the same prefix, and
writes its records to a list of its own there instead of truncating the
first run's.  A stage that a kill left behind is found by its name.

Where the host cannot link a folder (host_files.link_folder), the stage's
destination has real folders: the pairs the job publishes there are moved
into DST's folders, never over a name that stands, when the stage is
folded (Stage.publish).  Where its links are hard links, they keep to one
volume and share the source file's read-only attribute, which the stage
would have to clear to remove them: the stage holds copies of its own
instead of links where a trial link finds that SRC's files cannot be
linked there (another volume, a file system without hard links, a host
without links), and of every read-only source file (stage_copies)."""
import errno
import json
import os
import shutil

from marlstone_copy import host_files, layout
from marlstone_copy.rename_list import RenameList


def _first_file(folder, writable):
    """The first file of folder that is writable, or None."""
    try:
        entries = sorted(os.listdir(folder))
    except OSError:
        return None
    paths = (os.path.join(folder, e) for e in entries)
    return next((p for p in paths if os.path.isfile(p) and os.access(p, os.W_OK)), None)


def _nearest_folder(path):
    where = os.path.abspath(path)
    while not os.path.isdir(where) and os.path.dirname(where) != where:
        where = os.path.dirname(where)
    return where


def links_reach(src, dst):
    """Whether the stage's links can be made for src in dst; asked once
    for a stage.  Where links keep to one volume, a writable file of each
    source folder is linked, for a moment, into the folder nearest dst that
    stands (the stage's volume): SRC on another volume, or a file system
    without hard links (FAT), is found so.  A writable file's link is
    removed without touching the attribute it shares with its source."""
    if not host_files.makes_links():
        return False
    if not host_files.links_need_one_volume():
        return True
    trial = os.path.join(_nearest_folder(dst), layout.probe_name(os.getpid()))
    for folder in layout.pair_folders(src):
        target = _first_file(folder, writable=True)
        if target is None:
            continue
        try:
            host_files.link_file(os.path.abspath(target), trial)
        except OSError:
            return False
        os.unlink(trial)
    return True


def stage_copies(path, reach):
    """Whether the stage copies the source file at path rather than link
    it, where links_reach() said reach."""
    return not reach or (host_files.links_need_one_volume() and not os.access(path, os.W_OK))


def make_pair_folders(dst):
    """DST's two folders, made where missing, as the job would make them."""
    for real in layout.pair_folders(dst):
        try:
            os.makedirs(real)
        except OSError:
            if not os.path.isdir(real):     # else it stood, or another run made it
                raise


def stages(dst):
    """Paths of the stage folders that stand in dst, of any prefix."""
    try:
        return [os.path.join(dst, e) for e in sorted(os.listdir(dst)) if layout.is_stage(e)]
    except OSError:
        return []


def _unlink_all(folder):
    """Removes the folder and its links and copies: a link is removed,
    never what it names; a copy of the stage's own, a read-only one too.
    A folder that is itself a link (the stage's images folder, which leads
    to SRC's) is removed as the link it is, never listed."""
    if os.path.islink(folder):
        os.unlink(folder)
        return
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    for entry in entries:
        host_files.remove_file(os.path.join(folder, entry))
    os.rmdir(folder)


class Stage(object):
    """The stage of the run into dst with prefix, whether it stands or not:
    the run's one stage, or with share, the stage of one of its shares
    (--jobs), inside the same stage folder."""

    def __init__(self, dst, prefix, share=None):
        self.dst = dst
        self.prefix = prefix
        self.share = share
        self.folder = os.path.join(dst, layout.stage_name(prefix))
        self.path = self.folder if share is None else os.path.join(self.folder, layout.share_name(share))
        self.src = os.path.join(self.path, "src")
        self.job_dst = os.path.join(self.path, "dst")
        self.journal_path = os.path.join(self.path, layout.STAGE_JOURNAL)
        self.report_path = os.path.join(self.path, layout.STAGE_REPORT)
        self.progress_path = os.path.join(self.path, layout.STAGE_PROGRESS)
        self.kept_path = os.path.join(self.path, layout.STAGE_KEPT)
        self.entries_path = os.path.join(self.path, layout.STAGE_ENTRIES)
        self.stop_path = os.path.join(self.folder, layout.STAGE_STOP)
        self.shares_path = os.path.join(self.folder, layout.STAGE_SHARES)

    def stands(self):
        if self.share is None:
            return any(os.path.lexists(p) for p in (self.src, self.job_dst))
        return os.path.lexists(self.path)

    def list_path(self):
        """The rename list the staged job writes."""
        return layout.list_path(self.job_dst, self.prefix)

    def records(self):
        """The records the staged jobs wrote: those kept from its earlier
        jobs, then its last one's."""
        return RenameList.read(self.kept_path, self.prefix).records + \
            RenameList.read(self.list_path(), self.prefix).records

    def report(self):
        """How its last job ended, as share_job reported it, or None."""
        try:
            with open(self.report_path, "rb") as f:
                return json.load(f)
        except (EnvironmentError, ValueError):
            return None

    def keep_records(self):
        """Makes the stage ready for another job: the records of its last
        job are kept (synced) and its links and folders go."""
        last = RenameList.read(self.list_path(), self.prefix).records
        if last:
            RenameList.read(self.kept_path, self.prefix).append(last)
        self._remove_job()
        if os.path.lexists(self.report_path):
            os.unlink(self.report_path)

    def shares(self):
        """The number of shares the stage folder's run has, or None."""
        try:
            with open(self.shares_path, "rb") as f:
                return int(f.read().strip())
        except (EnvironmentError, ValueError):
            return None

    def set_shares(self, count):
        if self.shares() != count:
            with open(self.shares_path, "wb") as f:
                f.write("%d\n" % count)

    def make(self, src, entries):
        """Makes the stage for the entries (names of SRC/Annotations) to
        copy, into DST's folders, which must stand: links to the source
        files, or copies where stage_copies() says.  The job lists only the
        annotations folder, so where the host links a folder the stage's
        images folder is one link to SRC's, and only the annotations are
        linked one by one."""
        xml_folder, jpg_folder = layout.pair_folders(self.src)
        os.makedirs(xml_folder)
        images_linked = host_files.link_folder(os.path.abspath(layout.pair_folders(src)[1]), jpg_folder)
        if not images_linked:
            os.mkdir(jpg_folder)
        os.mkdir(self.job_dst)
        for real, staged in zip(layout.pair_folders(self.dst), layout.pair_folders(self.job_dst)):
            if not host_files.link_folder(os.path.abspath(real), staged):
                os.mkdir(staged)
        reach = links_reach(src, self.dst) if entries else True
        for entry in entries:
            # The job copies base.xml and base.jpg, whatever the entry's own name.
            xml = os.path.join(layout.ANNOTATIONS, entry)
            jpg = layout.JPG.path("", layout.base_of(entry))
            for name in (xml,) if images_linked else (xml, jpg):
                source, staged = os.path.abspath(os.path.join(src, name)), os.path.join(self.src, name)
                if stage_copies(source, reach):
                    if not os.path.exists(source):
                        continue    # the job finds it missing at its pair, as in SRC
                    # Its bits too, as the job's copy takes them from it.
                    shutil.copy(source, staged)
                else:
                    host_files.link_file(source, staged)

    def give_entries(self, entries):
        """Leaves the entries (of SRC/Annotations) that the stage is to copy
        in it, for its share's process to make the stage of."""
        if not os.path.isdir(self.path):
            os.makedirs(self.path)
        temporary = self.entries_path + ".part"
        with open(temporary, "wb") as f:
            json.dump([e.encode("hex") for e in entries], f)
        host_files.replace(temporary, self.entries_path)

    def take_entries(self):
        """The entries that give_entries() left, taken out of the stage."""
        with open(self.entries_path, "rb") as f:
            entries = [e.decode("hex") for e in json.load(f)]
        os.unlink(self.entries_path)
        return entries

    def holds_copies(self):
        """Whether the job published into folders of the stage's own, whose
        pairs are to be moved into DST's."""
        return any(os.path.isdir(f) and not os.path.islink(f) for f in layout.pair_folders(self.job_dst))

    def publish(self, draw):
        """Moves every pair that the stage's folders hold into DST's
        folders, each under its name or, where DST has either file of that
        name (another run took it since the job listed DST), under a name
        drawn again by draw(), as the job draws one; no file is ever
        replaced.  Returns {the staged name: the name given}."""
        given = {}
        for staged in sorted(layout.copies_in(self.job_dst, self.prefix)):
            name = staged
            for _ in range(layout.DRAWS):
                if not _taken(self.dst, name) and self._move_pair(staged, name):
                    given[staged] = name
                    break
                name = draw()
            else:
                raise OSError(errno.EEXIST, "File exists: no free new name after %d draws" % layout.DRAWS,
                              layout.JPG.path(self.dst, staged))
        return given

    def _move_pair(self, staged, name):
        """Moves the staged files of a pair into DST's folders as name, the
        image first; True, or False (nothing moved) when a name was taken."""
        moved = []
        for f in layout.PUBLISH_ORDER:
            here, there = f.path(self.job_dst, staged), f.path(self.dst, name)
            if not os.path.exists(here):
                continue        # half a pair: the next resume removes it in DST
            try:
                host_files.move_refusing(here, there)
            except OSError as e:
                if e.errno != errno.EEXIST:
                    raise
                for back, to in reversed(moved):
                    host_files.move_refusing(back, to)
                return False
            moved.append((there, here))
        return True

    def remove_source_links(self):
        """Removes the links to SRC's pairs (never what they name), or the
        stage's copies of them, that the job copied from, whole or as a kill
        left them part-made; what else the stage holds stays."""
        for staged_src in layout.pair_folders(self.src):
            _unlink_all(staged_src)
        if os.path.isdir(self.src):
            _unlink_all(self.src)

    def _remove_job(self):
        """Removes the stage's links and folders, whole or as a kill left
        them part-made; the links are removed, never what they name."""
        self.remove_source_links()
        for staged_dst in layout.pair_folders(self.job_dst):
            if os.path.islink(staged_dst):
                os.unlink(staged_dst)
            elif os.path.isdir(staged_dst):
                host_files.remove_tree(staged_dst)     # the stage's own folder: the stopped job's temporaries
        if os.path.isdir(self.job_dst):
            _unlink_all(self.job_dst)

    def remove(self):
        """Removes the stage (and the stage folder once no stage is left in
        it)."""
        if self.stands():
            self._remove_job()
            for own in (self.journal_path, self.report_path, self.progress_path, self.kept_path,
                        self.entries_path):
                if os.path.lexists(own):
                    os.unlink(own)
            if self.share is not None:
                # What is left is the share's own: a file a kill left half
                # written (".part").
                for entry in os.listdir(self.path):
                    if not os.path.isdir(os.path.join(self.path, entry)):
                        os.unlink(os.path.join(self.path, entry))
                os.rmdir(self.path)
        remove_stage_folder_if_done(self.dst, self.prefix)


def stages_of(dst, prefix):
    """The stages of prefix that stand in dst: the run's one stage, and the
    stages of its shares, in the order of their shares."""
    one = Stage(dst, prefix)
    try:
        found = [one] if one.stands() else []
        entries = os.listdir(one.folder)
    except (OSError, TypeError):
        # TypeError: the Windows host refuses a byte path of more than 259
        # characters so, where no stage can stand either.
        return []
    return found + [Stage(dst, prefix, k) for k in sorted(s for s in map(layout.share_of, entries) if s is not None)]


def remove_stage_folder_if_done(dst, prefix):
    """Removes prefix's stage folder where no stage stands in it any more
    (with the stop file a run of shares left)."""
    folder = Stage(dst, prefix).folder
    own = (layout.STAGE_STOP, layout.STAGE_SHARES)
    try:
        entries = os.listdir(folder)
    except OSError:
        return
    if any(e not in own for e in entries):
        return
    for entry in entries:
        os.unlink(os.path.join(folder, entry))
    os.rmdir(folder)


def _taken(dst, name):
    return any(os.path.lexists(f.path(dst, name)) for f in layout.PAIR)
