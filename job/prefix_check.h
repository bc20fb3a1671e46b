// The prefix of the new names must be a plain name: it goes in front of
// file names inside the destination folders, so a separator or a drive in
// it would put the copies and the rename list somewhere else; so would a
// ':' where the host's names are Windows names (an alternate data stream).
#pragma once

#include "runtime/host.h"

namespace marlstone {

// A byte or unicode prefix that holds os.sep, os.altsep (where the host has
// one), that os.path.splitdrive gives a drive, or that holds ':' where the
// host's os.path is ntpath: false with ValueError naming the prefix. Any
// other object passes. false also on a failing lookup or call, with the
// host's exception pending.
[[nodiscard]] bool check_plain_name(PyObject* prefix);

}  // namespace marlstone
