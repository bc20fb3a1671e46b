// The new-name guard: the prefix as file-system bytes, the destination
// listings turned into the registry of taken values, and the reading of a
// drawn name's digits.
#include "job/name_guard.h"

#include "runtime/runtime_services.h"

namespace marlstone {

namespace {

// The bytes that the file system sees for a byte or unicode string.
// 1: `out` views them (kept alive by `holder`); 0: the text does not encode
// or is no string; -1: another failure, the host's exception pending.
int file_system_bytes(PyObject* text, ref& holder, std::string_view& out) {
    if (PyString_Check(text)) {
        holder = ref::borrow(text);
    } else if (PyUnicode_Check(text)) {
        // Through the codec registry, not PyUnicode_AsEncodedString: the
        // host's headers rename the PyUnicode_* API after the host's
        // unicode width, and a module that calls none of it loads under
        // hosts of either width (the Linux wheels' cp27m and cp27mu).
        const char* encoding = Py_FileSystemDefaultEncoding ? Py_FileSystemDefaultEncoding : "utf-8";
        holder = ref::steal(PyCodec_Encode(text, encoding, "strict"));
        if (!holder) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeError)) return -1;
            PyErr_Clear();
            return 0;
        }
        if (!PyString_Check(holder.get())) return 0;
    } else {
        return 0;
    }
    out = std::string_view(PyString_AS_STRING(holder.get()),
                           static_cast<std::size_t>(PyString_GET_SIZE(holder.get())));
    return 1;
}

}  // namespace

std::size_t known_size(PyObject* seq) noexcept {
    if (PyList_CheckExact(seq)) return static_cast<std::size_t>(PyList_GET_SIZE(seq));
    if (PyTuple_CheckExact(seq)) return static_cast<std::size_t>(PyTuple_GET_SIZE(seq));
    return 0;
}

bool name_guard::start(PyObject* prefix, std::size_t pairs) {
    pairs_ = pairs;
    if (prefix != Py_None) {
        // Exact types only: a subclass may concatenate differently, so its
        // names are checked on disk.
        if (!PyString_CheckExact(prefix) && !PyUnicode_CheckExact(prefix)) {
            by_value_ = false;
            return true;
        }
        const int encoded = file_system_bytes(prefix, prefix_bytes_, prefix_view_);
        if (encoded < 0) return false;
        prefix_matches_ = encoded == 1;
    }
    by_value_ = true;
    make_room(0);
    return true;
}

void name_guard::make_room(std::size_t entries) noexcept {
    // A hint: a value whose room could not be made now is inserted all the
    // same, growing the table then.
    (void)values_.reserve(values_.size() + entries + pairs_);
}

bool name_guard::add_listing(PyObject* listing, std::string_view ext) {
    // Names that memory does not decide, or a prefix no entry can carry:
    // nothing in the listing can be one of this run's names.
    if (!by_value_ || !prefix_matches_) return true;
    make_room(known_size(listing));
    sequence_walk walk(ref::borrow(listing));
    if (!walk.ok()) return false;
    for (;;) {
        ref entry;
        int more = walk.next(entry);
        if (more < 0) return false;
        if (more == 0) return true;
        ref holder;
        std::string_view bytes;
        int encoded = file_system_bytes(entry.get(), holder, bytes);
        if (encoded < 0) return false;
        uint32_t value = 0;
        if (encoded == 1 && match_new_name(prefix_view_, bytes, ext, value) && !add(value)) {
            return false;
        }
    }
}

bool name_guard::add(uint32_t digits) {
    if (values_.insert(digits)) return true;
    PyErr_NoMemory();
    return false;
}

bool name_guard::digits_of(PyObject* drawn, uint32_t& value) noexcept {
    if (PyString_CheckExact(drawn)) {
        return parse_hex8(std::string_view(PyString_AS_STRING(drawn),
                                           static_cast<std::size_t>(PyString_GET_SIZE(drawn))),
                          value);
    }
    if (PyUnicode_CheckExact(drawn) && PyUnicode_GET_SIZE(drawn) == 8) {
        // The code units as the host stores them, 2 or 4 bytes each: the
        // read buffer of a unicode object is its units, whose size tells
        // the host's width (Py_UNICODE is the width of the headers this is
        // built with, which may be the other one).
        const void* data = nullptr;
        Py_ssize_t size = 0;
        if (PyObject_AsReadBuffer(drawn, &data, &size) < 0) {
            PyErr_Clear();
            return false;
        }
        char digits[8];
        for (int k = 0; k < 8; ++k) {
            uint32_t unit = 0;
            if (size == 8 * 2) {
                unit = static_cast<const uint16_t*>(data)[k];
            } else if (size == 8 * 4) {
                unit = static_cast<const uint32_t*>(data)[k];
            } else {
                return false;
            }
            if (unit > 0x7f) return false;
            digits[k] = static_cast<char>(unit);
        }
        return parse_hex8(std::string_view(digits, 8), value);
    }
    return false;
}

}  // namespace marlstone
