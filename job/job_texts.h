// The job's string constants: the folder names, the rename list's name and
// mode, the two extensions, the two format strings, the names of the
// temporaries that copies are staged in and of the hidden folders that hold
// them, and the stream separator of Windows names that the prefix check
// looks for. Start-up makes them once, with the names
// (module/name_table.cpp), from the list below, which gives the fields too;
// the hidden folders' names are made from a format, below the list.
#pragma once

#include "runtime/ref.h"

// TEXT(field, text, kind): one constant, in the order in which it is made;
// `kind` is `interned` for a constant that has the form of an identifier,
// `plain` for one made over exactly its bytes.
#define MARLSTONE_JOB_TEXTS(TEXT)                   \
    TEXT(fmt_record, "{:30} -> {}\n", plain)        \
    TEXT(fmt_progress, "{}/{} {:30} -> {}", plain)  \
    TEXT(Annotations, "Annotations", interned)      \
    TEXT(JPEGImages, "JPEGImages", interned)        \
    TEXT(dot_jpg, ".jpg", plain)                    \
    TEXT(rename_txt, "rename.txt", plain)           \
    TEXT(write_mode, "w", interned)       \
    TEXT(dot_xml, ".xml", plain)                    \
    TEXT(staged_xml, "pair.xml", plain)             \
    TEXT(staged_jpg, "pair.jpg", plain)             \
    TEXT(colon, ":", plain)

namespace marlstone {

struct job_texts {
#define MARLSTONE_TEXT_FIELD(field, text, kind) process_lifetime_ref field;
    MARLSTONE_JOB_TEXTS(MARLSTONE_TEXT_FIELD)
#undef MARLSTONE_TEXT_FIELD
};

inline job_texts texts;

// The name of a hidden folder that a run stages its copies in, inside each
// destination folder (job/staged_copies.cpp): ".marlstone-<pid>-<n>", from
// the process number and the first n that no one has made yet. A C format,
// filled for each folder made.
inline constexpr char staging_folder_format[] = ".marlstone-%ld-%d";

}  // namespace marlstone
