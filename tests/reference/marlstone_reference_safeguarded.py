import os  # The reference job plus the host calls the module makes for data safety.
import shutil
import sys
import uuid
# The module's own-cost yardstick, and the oracle for what its safeguards
# do: the same host calls as the module, in plain Python 2.7. Beyond the
# reference script it lists both destination folders once before the loop;
# tests each drawn name against what it has seen and given; stages each copy
# in a hidden folder of its own inside the destination folder (made at its
# first copy there, removed at the end), and publishes a whole pair the
# module's way (os.link and os.unlink where the host has hard links), the
# image first; removes what a pair that stopped
# left; and flushes the rename list after every record. Its step lines are
# not the reference's: the tests compare what it raises and leaves.
import errno

from_dir = sys.argv[1]
to_dir = sys.argv[2]

prefix = None
if len(sys.argv) > 3:
    prefix = sys.argv[3]

from_xml_dir = os.path.join(from_dir, "Annotations")
from_jpg_dir = os.path.join(from_dir, "JPEGImages")
to_xml_dir = os.path.join(to_dir, "Annotations")
to_jpg_dir = os.path.join(to_dir, "JPEGImages")


def make_folder(path):
    try:
        os.makedirs(path)
    except OSError as exc:
        if exc.errno != errno.EEXIST or not os.path.isdir(path):
            raise


if not os.path.exists(to_xml_dir):
    make_folder(to_xml_dir)
if not os.path.exists(to_jpg_dir):
    make_folder(to_jpg_dir)

file_name = "rename.txt"
if prefix is not None:
    file_name = prefix + file_name

rename_file = open(os.path.join(to_dir, file_name), "w")

names = os.listdir(from_xml_dir)
taken = set(os.listdir(to_xml_dir)) | set(os.listdir(to_jpg_dir))
num = len(names)
pid = os.getpid()


class Staging(object):
    """A destination folder's hidden folder, made when first needed."""

    def __init__(self, folder, temporary):
        self.base = folder + os.sep
        self.temporary_name = temporary
        self.folder = None
        self.temporary = None

    def path(self):
        if self.temporary is None:
            n = 0
            while True:
                folder = self.base + ".marlstone-%d-%d" % (pid, n)
                try:
                    os.mkdir(folder, 0o700)
                    break
                except OSError as exc:
                    if exc.errno != errno.EEXIST or n == 99:
                        raise
                n += 1
            self.folder = folder
            self.temporary = folder + os.sep + self.temporary_name
        return self.temporary

    def remove(self):
        if self.folder is not None:
            quietly(os.rmdir, self.folder)


def quietly(call, *args):
    try:
        call(*args)
    except EnvironmentError:
        pass


def remove_quietly(path):
    # A copy has its source's bits; Windows refuses to remove a read-only one.
    try:
        os.unlink(path)
    except EnvironmentError as e:
        if e.errno == errno.EACCES:
            try:
                os.chmod(path, 0o600)
                os.unlink(path)
            except EnvironmentError:
                pass


def draw():
    """A new name that neither the listings nor this run have seen."""
    for _ in range(100):
        drawn = str(uuid.uuid1())[:8]
        if prefix is not None:
            drawn = prefix + drawn
        if drawn + ".xml" not in taken and drawn + ".jpg" not in taken:
            taken.update((drawn + ".xml", drawn + ".jpg"))
            return drawn
    raise OSError(errno.EEXIST, "File exists: no free new name after 100 draws", drawn)


# How final names are given: a hard link where the host has os.link; an
# os.rename where it has not (Windows, where it refuses an existing name);
# an exclusive create, then os.rename over it, on a file system without
# hard links.
publishing = ["link" if hasattr(os, "link") else "rename"]
NO_LINKS = (errno.EPERM, errno.EOPNOTSUPP, getattr(errno, "ENOTSUP", errno.EOPNOTSUPP), errno.ENOSYS)


def publish(temporary, final):
    """1: published; 0: the name is taken."""
    try:
        if publishing[0] == "link":
            os.link(temporary, final)
        elif publishing[0] == "rename":
            os.rename(temporary, final)
        else:
            os.close(os.open(final, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o666))
            try:
                os.rename(temporary, final)
            except BaseException:
                quietly(os.unlink, final)
                raise
        return 1
    except OSError as exc:
        if exc.errno == errno.EEXIST:
            return 0
        if publishing[0] != "link" or exc.errno not in NO_LINKS:
            raise
    publishing[0] = "claim"
    return publish(temporary, final)


def take_back(temporary, final):
    if publishing[0] == "link":
        os.unlink(final)
    else:
        os.rename(final, temporary)


def settle(temporary):
    if publishing[0] == "link":
        os.unlink(temporary)


xml_staging = Staging(to_xml_dir, "pair.xml")
jpg_staging = Staging(to_jpg_dir, "pair.jpg")
try:
    for i in range(num):
        published = []
        xml_temporary = jpg_temporary = None
        try:
            name = names[i]
            basename, ext = os.path.splitext(name)
            to_name = draw()

            from_file = os.path.join(from_xml_dir, basename + ".xml")
            to_file = os.path.join(to_xml_dir, to_name + ".xml")
            xml_file = to_file
            xml_temporary = xml_staging.path()
            shutil.copy(from_file, xml_temporary)

            from_file = os.path.join(from_jpg_dir, basename + ".jpg")
            to_file = os.path.join(to_jpg_dir, to_name + ".jpg")
            jpg_temporary = jpg_staging.path()
            shutil.copy(from_file, jpg_temporary)

            while True:
                if publish(jpg_temporary, to_file):
                    published.append(to_file)
                    if publish(xml_temporary, xml_file):
                        published.append(xml_file)
                        break
                    take_back(jpg_temporary, published.pop())
                to_name = draw()
                xml_file = os.path.join(to_xml_dir, to_name + ".xml")
                to_file = os.path.join(to_jpg_dir, to_name + ".jpg")
            settle(jpg_temporary)
            settle(xml_temporary)
            published = None
        except BaseException:
            # A pair that stops before it is whole leaves nothing.
            for path in published or ():
                remove_quietly(path)
            for path in (xml_temporary, jpg_temporary):
                if published is not None and path is not None:
                    remove_quietly(path)
            raise

        rename_file.write("{:30} -> {}\n".format(basename, to_name))
        rename_file.flush()
        print "{}/{} {:30} -> {}".format(i + 1, num, basename, to_name)
finally:
    xml_staging.remove()
    jpg_staging.remove()

rename_file.close()

__test__ = {}
