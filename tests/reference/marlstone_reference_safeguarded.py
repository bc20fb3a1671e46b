import os  # The reference job plus the host calls the module makes for data safety.
import shutil
import sys
import uuid
# Yardstick for the module's own cost: the same host calls as the module, in
# plain Python 2.7. Beyond the reference script it lists both destination
# folders once before the loop, claims both new files of a pair (an exclusive
# create of to_xml_dir + os.sep + to_name + ".xml", then close, and the same
# for the image) as soon as the new name is drawn, and flushes the rename
# list after every record. The flags and each folder joined with os.sep are
# made once, before the loop, as the module makes them.
from_dir = sys.argv[1]
to_dir = sys.argv[2]

prefix = None
if len(sys.argv) > 3:
    prefix = sys.argv[3]

from_xml_dir = os.path.join(from_dir, "Annotations")
from_jpg_dir = os.path.join(from_dir, "JPEGImages")
to_xml_dir = os.path.join(to_dir, "Annotations")
to_jpg_dir = os.path.join(to_dir, "JPEGImages")

if not os.path.exists(to_xml_dir):
    os.makedirs(to_xml_dir)
if not os.path.exists(to_jpg_dir):
    os.makedirs(to_jpg_dir)

file_name = "rename.txt"
if prefix is not None:
    file_name = prefix + file_name

rename_file = open(os.path.join(to_dir, file_name), "w")

names = os.listdir(from_xml_dir)
to_xml_names = os.listdir(to_xml_dir)
to_jpg_names = os.listdir(to_jpg_dir)
num = len(names)
claim_flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
to_xml_base = to_xml_dir + os.sep
to_jpg_base = to_jpg_dir + os.sep

for i in range(num):
    name = names[i]
    basename, ext = os.path.splitext(name)
    to_name = str(uuid.uuid1())[:8]

    if prefix is not None:
        to_name = prefix + to_name

    fd = os.open(to_xml_base + to_name + ".xml", claim_flags, 0o666)
    os.close(fd)
    fd = os.open(to_jpg_base + to_name + ".jpg", claim_flags, 0o666)
    os.close(fd)

    from_file = os.path.join(from_xml_dir, basename + ".xml")
    to_file = os.path.join(to_xml_dir, to_name + ".xml")
    shutil.copy(from_file, to_file)

    from_file = os.path.join(from_jpg_dir, basename + ".jpg")
    to_file = os.path.join(to_jpg_dir, to_name + ".jpg")
    shutil.copy(from_file, to_file)

    rename_file.write("{:30} -> {}\n".format(basename, to_name))
    rename_file.flush()
    print "{}/{} {:30} -> {}".format(i + 1, num, basename, to_name)

rename_file.close()

__test__ = {}
