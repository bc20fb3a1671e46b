// The new-name registry: parsing 8-hex-digit names, matching destination
// entries against the run's name form, and the set of taken values.
#include "job/new_names.h"

namespace marlstone {

namespace {

constexpr std::size_t hex_digits = 8;
constexpr std::size_t min_capacity = 16;
// home_of scales a 32-bit hash to the table, so no table has more slots
// (nor is any needed: the set holds 32-bit values).
constexpr uint64_t max_capacity = uint64_t{1} << 32;

int lower_hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool parse_hex8(std::string_view text, uint32_t& value) noexcept {
    if (text.size() != hex_digits) return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = lower_hex_value(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

bool match_new_name(std::string_view prefix, std::string_view entry, std::string_view ext,
                    uint32_t& value) noexcept {
    if (entry.size() != prefix.size() + hex_digits + ext.size()) return false;
    // The parts are cut by hand: the sizes are checked above, and substr's
    // own check would link the C++ library's exceptions into the module.
    const char* at = entry.data();
    if (std::string_view(at, prefix.size()) != prefix) return false;
    if (std::string_view(at + prefix.size() + hex_digits, ext.size()) != ext) return false;
    return parse_hex8(std::string_view(at + prefix.size(), hex_digits), value);
}

std::size_t u32_set::home_of(uint32_t v) const noexcept {
    // Fibonacci hashing: the high bits of the product spread any pattern of
    // input bits over 32 bits, which are then scaled to the table's size
    // (any size, not only powers of two).
    const uint64_t mixed = (static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull) >> 32;
    return static_cast<std::size_t>((mixed * static_cast<uint64_t>(capacity_)) >> 32);
}

std::size_t u32_set::next_slot(std::size_t s) const noexcept {
    return s + 1 == capacity_ ? 0 : s + 1;
}

bool u32_set::contains(uint32_t v) const noexcept {
    if (v == 0) return has_zero_;
    if (capacity_ == 0) return false;
    for (std::size_t s = home_of(v);; s = next_slot(s)) {
        if (slots_[s] == v) return true;
        if (slots_[s] == 0) return false;
    }
}

void u32_set::place(uint32_t v) noexcept {
    std::size_t s = home_of(v);
    while (slots_[s] != 0 && slots_[s] != v) s = next_slot(s);
    if (slots_[s] == 0) {
        slots_[s] = v;
        ++count_;
    }
}

bool u32_set::grow_to(std::size_t new_capacity) noexcept {
    if (static_cast<uint64_t>(new_capacity) > max_capacity) return false;
    auto* fresh = static_cast<uint32_t*>(std::calloc(new_capacity, sizeof(uint32_t)));
    if (!fresh) return false;
    std::unique_ptr<uint32_t[], free_deleter> old(slots_.release());
    std::size_t old_capacity = capacity_;
    slots_.reset(fresh);
    capacity_ = new_capacity;
    count_ = 0;
    for (std::size_t s = 0; s < old_capacity; ++s) {
        if (old[s] != 0) place(old[s]);
    }
    return true;
}

bool u32_set::insert(uint32_t v) noexcept {
    if (v == 0) {
        has_zero_ = true;
        return true;
    }
    // Keep at most three quarters of the slots in use, so probes stay short
    // and an empty slot always ends a search.
    if ((count_ + 1) * 4 > capacity_ * 3 && !grow_to(capacity_ == 0 ? min_capacity : capacity_ * 2)) {
        return false;
    }
    place(v);
    return true;
}

bool u32_set::reserve(std::size_t n) noexcept {
    // Past this, n * 4 would overflow, or the table outgrow max_capacity.
    if (n > SIZE_MAX / 16 || static_cast<uint64_t>(n) > max_capacity / 4 * 3) return false;
    if (n * 4 <= capacity_ * 3) return true;
    // Exactly three quarters full at n: no power-of-two rounding, which
    // would cost up to twice the memory.
    const std::size_t wanted = (n * 4 + 2) / 3;
    return grow_to(wanted < min_capacity ? min_capacity : wanted);
}

}  // namespace marlstone
