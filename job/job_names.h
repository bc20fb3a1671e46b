// The job's names: the interned identifiers that start-up makes once, with
// their hashes, and the job passes by reference: its globals, the modules
// it imports, the attributes it takes, the builtins that start-up resolves
// for it, and the names its safeguards need. Each name is written once, in
// the list below, which gives both the fields and the entries that start-up
// makes them from (module/name_table.cpp). The job's string constants are
// in job/job_texts.h; the names the runtime services use are their own
// (runtime/service_names.h).
#pragma once

#include "runtime/ref.h"

// NAME(field, text): one interned name, in the order in which it is made.
#define MARLSTONE_JOB_NAMES(NAME)                 \
    NAME(argv, "argv")                        \
    NAME(basename, "basename")                \
    NAME(close, "close")                      \
    NAME(copy, "copy")                        \
    NAME(exists, "exists")                    \
    NAME(ext, "ext")                          \
    NAME(file_name, "file_name")              \
    NAME(format, "format")                    \
    NAME(from_dir, "from_dir")                \
    NAME(from_file, "from_file")              \
    NAME(from_jpg_dir, "from_jpg_dir")        \
    NAME(from_xml_dir, "from_xml_dir")        \
    NAME(i, "i")                              \
    NAME(join, "join")                        \
    NAME(listdir, "listdir")                  \
    NAME(makedirs, "makedirs")                \
    NAME(name, "name")                        \
    NAME(names, "names")                      \
    NAME(num, "num")                          \
    NAME(open, "open")                        \
    NAME(os, "os")                            \
    NAME(path, "path")                        \
    NAME(prefix, "prefix")                    \
    NAME(range, "range")                      \
    NAME(rename_file, "rename_file")          \
    NAME(shutil, "shutil")                    \
    NAME(splitext, "splitext")                \
    NAME(sys, "sys")                          \
    NAME(test_, "__test__")                   \
    NAME(to_dir, "to_dir")                    \
    NAME(to_file, "to_file")                  \
    NAME(to_jpg_dir, "to_jpg_dir")            \
    NAME(to_name, "to_name")                  \
    NAME(to_xml_dir, "to_xml_dir")            \
    NAME(uuid, "uuid")                        \
    NAME(uuid1, "uuid1")                      \
    NAME(write, "write")                      \
    /* the safeguards: flushing each record, checking the prefix, testing  \
       new names on disk, folders another run made, and copies staged in   \
       a hidden folder, then published under their final names */         \
    NAME(flush, "flush")                      \
    NAME(sep, "sep")                          \
    NAME(altsep, "altsep")                    \
    NAME(splitdrive, "splitdrive")            \
    NAME(module_name, "__name__")             \
    NAME(ntpath, "ntpath")                    \
    NAME(lexists, "lexists")                  \
    NAME(isdir, "isdir")                      \
    NAME(getpid, "getpid")                    \
    NAME(mkdir, "mkdir")                      \
    NAME(rmdir, "rmdir")                      \
    NAME(link, "link")                        \
    NAME(unlink, "unlink")                    \
    NAME(chmod, "chmod")                      \
    NAME(rename, "rename")                    \
    NAME(O_WRONLY, "O_WRONLY")                \
    NAME(O_CREAT, "O_CREAT")                  \
    NAME(O_EXCL, "O_EXCL")                    \
    NAME(O_BINARY, "O_BINARY")

namespace marlstone {

struct job_name_table {
#define MARLSTONE_NAME_FIELD(field, text) process_lifetime_ref field;
    MARLSTONE_JOB_NAMES(MARLSTONE_NAME_FIELD)
#undef MARLSTONE_NAME_FIELD
};

inline job_name_table names;

}  // namespace marlstone
