# The floor of the job in Python 2.7: only the listing, a fresh uuid and the
# two copies per pair, with nothing named, recorded or printed. No
# implementation of the job on this host can do less per pair.
import os
import shutil
import sys
import uuid

from_xml_dir = os.path.join(sys.argv[1], "Annotations")
from_jpg_dir = os.path.join(sys.argv[1], "JPEGImages")
to_xml_dir = os.path.join(sys.argv[2], "Annotations")
to_jpg_dir = os.path.join(sys.argv[2], "JPEGImages")
os.makedirs(to_xml_dir)
os.makedirs(to_jpg_dir)

sep = os.sep
copy = shutil.copy
uuid1 = uuid.uuid1
for name in os.listdir(from_xml_dir):
    base = name.rpartition(".")[0]
    to_name = str(uuid1())[:8]
    copy(from_xml_dir + sep + base + ".xml", to_xml_dir + sep + to_name + ".xml")
    copy(from_jpg_dir + sep + base + ".jpg", to_jpg_dir + sep + to_name + ".jpg")
