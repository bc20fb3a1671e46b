// The guard that keeps new base names from overwriting anything: it reads
// the run's prefix once, takes the 8-hex-digit names already standing in
// the destination folders from their listings, and answers for each drawn
// name whether memory alone decides it is taken. Names it cannot decide in
// memory (a drawn text that is not 8 lowercase hex digits, a prefix that is
// not a plain string) are left to the job, which asks the file system.
#pragma once

#include "job/new_names.h"
#include "runtime/host.h"
#include "runtime/ref.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marlstone {

// The number of items of an exact list or tuple, read without running any
// code of the host (a listing's size); 0 for anything else.
std::size_t known_size(PyObject* seq) noexcept;

class name_guard {
public:
    // Reads the prefix (None, a byte or unicode string, or anything else)
    // and sizes the registry, once before the first pair, for the `pairs`
    // new names to come, so that the loop never grows it. A table that
    // cannot be had now is no failure: the registry then grows as it fills,
    // and a growth that fails raises MemoryError there, as it always did.
    // false: the host's exception is pending.
    [[nodiscard]] bool start(PyObject* prefix, std::size_t pairs);

    // Takes every entry of a destination listing that has the form
    // prefix + 8 lowercase hex digits + `ext`. Byte and unicode entries are
    // compared as file-system bytes; an entry that does not encode, or any
    // other object, is passed over. A list or tuple sizes the registry for
    // all of its entries, and the pairs to come, first. false: the host's
    // exception is pending.
    [[nodiscard]] bool add_listing(PyObject* listing, std::string_view ext);

    // true when the new name is prefix + drawn text, with the prefix an
    // exact string or None, so that the value of the digits names the file
    // exactly; false when the final names must be checked on disk.
    bool decides_by_value() const noexcept { return by_value_; }

    // From now on every name is checked on disk: a destination folder could
    // not be listed, so memory does not know what stands there.
    void check_on_disk() noexcept { by_value_ = false; }

    bool taken(uint32_t digits) const noexcept { return values_.contains(digits); }
    // false: MemoryError is pending.
    [[nodiscard]] bool add(uint32_t digits);

    // The value of a drawn text that is exactly 8 lowercase hex digits.
    static bool digits_of(PyObject* drawn, uint32_t& value) noexcept;

private:
    // Sizes the registry for `entries` more values and the pairs to come.
    void make_room(std::size_t entries) noexcept;

    u32_set values_;
    ref prefix_bytes_;               // the prefix, or its file-system bytes, if it encodes
    std::string_view prefix_view_;   // into prefix_bytes_, or empty
    std::size_t pairs_ = 0;          // new names the loop will add
    bool prefix_matches_ = true;     // false: no entry can have the prefix
    bool by_value_ = false;
};

}  // namespace marlstone
