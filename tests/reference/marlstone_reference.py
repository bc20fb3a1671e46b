import os  # The copy-rename job as plain Python 2.7 source, one statement per step line.
import shutil
import sys
import uuid
# Oracle for the module: same argv and uuid1 give the same trees, list and output.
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
num = len(names)

for i in range(num):
    name = names[i]
    basename, ext = os.path.splitext(name)
    to_name = str(uuid.uuid1())[:8]

    if prefix is not None:
        to_name = prefix + to_name

    from_file = os.path.join(from_xml_dir, basename + ".xml")
    to_file = os.path.join(to_xml_dir, to_name + ".xml")
    shutil.copy(from_file, to_file)

    from_file = os.path.join(from_jpg_dir, basename + ".jpg")
    to_file = os.path.join(to_jpg_dir, to_name + ".jpg")
    shutil.copy(from_file, to_file)

    rename_file.write("{:30} -> {}\n".format(basename, to_name))
    print "{}/{} {:30} -> {}".format(i + 1, num, basename, to_name)

# The list is closed only after the last pair.
rename_file.close()

__test__ = {}
