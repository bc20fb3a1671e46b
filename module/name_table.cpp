// The name table's entries and the one pass that makes them.
#include "module/name_table.h"

#include "job/job_names.h"
#include "job/job_texts.h"
#include "module/module_names.h"
#include "runtime/service_names.h"

#include <cstddef>

namespace marlstone {
namespace {

struct name_entry {
    process_lifetime_ref* place;
    const char* text;
    Py_ssize_t length;  // bytes, without the terminator
    bool interned;
};

// A plain entry is made over exactly its length; an interned one from its
// terminated text.
template <std::size_t N>
constexpr name_entry interned(process_lifetime_ref& place, const char (&text)[N]) {
    return {&place, text, static_cast<Py_ssize_t>(N - 1), true};
}
template <std::size_t N>
constexpr name_entry plain(process_lifetime_ref& place, const char (&text)[N]) {
    return {&place, text, static_cast<Py_ssize_t>(N - 1), false};
}

// The lists of the three folders, joined: the job's texts and names, the
// runtime services' names, and start-up's own.
#define MARLSTONE_TEXT_ENTRY(field, text, kind) kind(texts.field, text),
#define MARLSTONE_JOB_NAME_ENTRY(field, text) interned(names.field, text),
#define MARLSTONE_SERVICE_NAME_ENTRY(field, text) interned(service_names.field, text),
#define MARLSTONE_MODULE_NAME_ENTRY(field, text) interned(module_names.field, text),
const name_entry name_entries[] = {
    MARLSTONE_JOB_TEXTS(MARLSTONE_TEXT_ENTRY)
    MARLSTONE_SERVICE_NAMES(MARLSTONE_SERVICE_NAME_ENTRY)
    MARLSTONE_JOB_NAMES(MARLSTONE_JOB_NAME_ENTRY)
    MARLSTONE_MODULE_NAMES(MARLSTONE_MODULE_NAME_ENTRY)
};
#undef MARLSTONE_MODULE_NAME_ENTRY
#undef MARLSTONE_SERVICE_NAME_ENTRY
#undef MARLSTONE_JOB_NAME_ENTRY
#undef MARLSTONE_TEXT_ENTRY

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
