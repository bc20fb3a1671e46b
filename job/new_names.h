// The in-memory registry of new base names: which 8-hex-digit names are
// already taken in the destination folders or were given earlier in the
// run. A name is kept as the 32-bit value of its digits, so that the
// registry costs a few bytes per name and a test is one hash probe. Pure
// C++; the parts that talk to the host live in job/name_guard.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace marlstone {

// Exactly 8 lowercase hexadecimal digits: true, and `value` holds them.
// Anything else (uppercase, another length, other characters): false.
[[nodiscard]] bool parse_hex8(std::string_view text, uint32_t& value) noexcept;

// An entry of the form prefix + 8 lowercase hex digits + ext: true, and
// `value` holds the digits. The prefix may be empty.
[[nodiscard]] bool match_new_name(std::string_view prefix, std::string_view entry,
                                  std::string_view ext, uint32_t& value) noexcept;

// A set of 32-bit values: open addressing with linear probing in one
// table, at most three quarters full. Allocation failure is
// reported by insert() and reserve() returning false, never by an exception.
class u32_set {
public:
    [[nodiscard]] bool contains(uint32_t v) const noexcept;
    // false only when the table could not grow (out of memory); the set is
    // unchanged then. Inserting a value already present changes nothing.
    [[nodiscard]] bool insert(uint32_t v) noexcept;
    // Makes room for `n` values in all, so that inserts up to that size
    // allocate nothing: one table of the smallest capacity that holds them.
    // false when that table cannot be had (out of memory, or a size past
    // any table); the set is unchanged then and still grows as it fills.
    [[nodiscard]] bool reserve(std::size_t n) noexcept;
    std::size_t size() const noexcept { return count_ + (has_zero_ ? 1 : 0); }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    struct free_deleter {
        void operator()(uint32_t* p) const noexcept { std::free(p); }
    };
    // Slot value 0 marks an empty slot; the value 0 itself is kept aside.
    std::unique_ptr<uint32_t[], free_deleter> slots_;
    std::size_t capacity_ = 0;  // slots; 0 before the first insert
    std::size_t count_ = 0;     // non-zero values in slots_
    bool has_zero_ = false;

    std::size_t home_of(uint32_t v) const noexcept;
    std::size_t next_slot(std::size_t s) const noexcept;
    bool grow_to(std::size_t new_capacity) noexcept;
    void place(uint32_t v) noexcept;
};

}  // namespace marlstone
