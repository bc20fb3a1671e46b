// The name table's entries and the one pass that makes them.
#include "module/name_table.h"

#include "runtime/startup_values.h"

#include <cstddef>

namespace marlstone {
namespace {

struct name_entry {
    held_ref* place;
    const char* text;
    Py_ssize_t length;  // bytes, without the terminator
    bool interned;
};

// A plain entry is made over exactly its length; an interned one from its
// terminated text.
template <std::size_t N>
constexpr name_entry interned(held_ref& place, const char (&text)[N]) {
    return {&place, text, static_cast<Py_ssize_t>(N - 1), true};
}
template <std::size_t N>
constexpr name_entry plain(held_ref& place, const char (&text)[N]) {
    return {&place, text, static_cast<Py_ssize_t>(N - 1), false};
}

const name_entry name_entries[] = {
    plain(names.fmt_record, "{:30} -> {}\n"),
    plain(names.fmt_progress, "{}/{} {:30} -> {}"),
    interned(names.Annotations, "Annotations"),
    interned(names.JPEGImages, "JPEGImages"),
    interned(names.argv, "argv"),
    interned(names.basename, "basename"),
    interned(names.cline_in_traceback, "cline_in_traceback"),
    interned(names.close, "close"),
    interned(names.copy, "copy"),
    interned(names.exists, "exists"),
    interned(names.ext, "ext"),
    interned(names.file_name, "file_name"),
    interned(names.format, "format"),
    interned(names.from_dir, "from_dir"),
    interned(names.from_file, "from_file"),
    interned(names.from_jpg_dir, "from_jpg_dir"),
    interned(names.from_xml_dir, "from_xml_dir"),
    interned(names.i, "i"),
    interned(names.import_, "__import__"),
    interned(names.join, "join"),
    plain(names.dot_jpg, ".jpg"),
    interned(names.listdir, "listdir"),
    interned(names.makedirs, "makedirs"),
    interned(names.name, "name"),
    interned(names.names, "names"),
    interned(names.num, "num"),
    interned(names.open, "open"),
    interned(names.os, "os"),
    interned(names.path, "path"),
    interned(names.prefix, "prefix"),
    interned(names.range, "range"),
    interned(names.rename_file, "rename_file"),
    plain(names.rename_txt, "rename.txt"),
    interned(names.shutil, "shutil"),
    interned(names.splitext, "splitext"),
    interned(names.sys, "sys"),
    interned(names.test_, "__test__"),
    interned(names.to_dir, "to_dir"),
    interned(names.to_file, "to_file"),
    interned(names.to_jpg_dir, "to_jpg_dir"),
    interned(names.to_name, "to_name"),
    interned(names.to_xml_dir, "to_xml_dir"),
    interned(names.uuid, "uuid"),
    interned(names.uuid1, "uuid1"),
    interned(names.w, "w"),
    interned(names.write, "write"),
    plain(names.dot_xml, ".xml"),
    // The job's safeguards.
    interned(names.flush, "flush"),
    interned(names.sep, "sep"),
    interned(names.altsep, "altsep"),
    interned(names.splitdrive, "splitdrive"),
    interned(names.lexists, "lexists"),
    interned(names.O_WRONLY, "O_WRONLY"),
    interned(names.O_CREAT, "O_CREAT"),
    interned(names.O_EXCL, "O_EXCL"),
    interned(names.O_BINARY, "O_BINARY"),
    interned(names.getsize, "getsize"),
    interned(names.remove, "remove"),
};

static_assert(sizeof name_entries / sizeof name_entries[0] == 47 + 11);

ref make_string(const name_entry& entry) {
    if (entry.interned) return ref::steal(PyString_InternFromString(entry.text));
    return ref::steal(PyString_FromStringAndSize(entry.text, entry.length));
}

}  // namespace

bool make_name_table() {
    for (const name_entry& entry : name_entries) {
        PyObject* made = entry.place->set(make_string(entry));
        if (!made) return false;
        if (PyObject_Hash(made) == -1) return false;
    }
    return true;
}

}  // namespace marlstone
