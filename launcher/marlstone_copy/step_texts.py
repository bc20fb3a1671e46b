"""What each step of the job does, by the step line that the module's
traceback entry names: the words of the one-line failure summary.  Line 1
is start-up as well as the import of os and the last binding.  A test
(tests/check_step_texts.py) holds this table to the module's failure
points: every step line they record has a text here, and every text a
failure point."""

STEP_TEXTS = {
    1: "starting up",
    2: "importing shutil",
    3: "importing sys",
    4: "importing uuid",
    6: "reading the source root",
    7: "reading the destination root",
    9: "reading the arguments",
    10: "counting the arguments",
    11: "reading the prefix",
    13: "naming the source annotations folder",
    14: "naming the source images folder",
    15: "naming the destination annotations folder",
    16: "naming the destination images folder",
    18: "looking for the destination annotations folder",
    19: "making the destination annotations folder",
    20: "looking for the destination images folder",
    21: "making the destination images folder",
    23: "naming the rename list",
    24: "naming the rename list",
    25: "prefixing the rename list's name",
    27: "opening the rename list",
    29: "listing the source annotations",
    30: "counting the pairs",
    32: "walking the pairs",
    33: "taking the next entry",
    34: "splitting the entry's name",
    35: "drawing a new name",
    37: "drawing a new name",
    38: "prefixing the new name",
    40: "naming the source annotation",
    41: "naming the new annotation",
    42: "copying the annotation",
    44: "naming the source image",
    45: "naming the new image",
    46: "copying the image or publishing the pair",
    48: "writing the record",
    49: "printing the progress line",
    52: "closing the rename list",
}
