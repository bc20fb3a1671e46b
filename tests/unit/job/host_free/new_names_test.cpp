// The new-name registry: 8-hex-digit names, the name form of destination
// entries, and the set of taken values (0 included) as it grows.
#include "job/new_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

namespace marlstone {
namespace {

// Checks the two parsers against tables of accepted and refused strings, and the set against known
// values or a std::set given the same inserts. The parsers answer through a bool and an out value,
// so the tests fill that value beforehand. The set is observed only through its own methods, with
// capacity() showing whether a new table was made.
struct hex_case {
    const char* text;
    bool ok;
    uint32_t value;
};

TEST(parse_hex8_test, takes_exactly_eight_lowercase_hex_digits) {
    const hex_case cases[] = {
        {"0123abcd", true, 0x0123abcdu}, {"ffffffff", true, 0xffffffffu}, {"00000000", true, 0u},
        {"9a3c0242", true, 0x9a3c0242u}, {"ABCDEF01", false, 0},          {"0123abcD", false, 0},
        {"1234567", false, 0},           {"123456789", false, 0},         {"12345g78", false, 0},
        {"", false, 0},                  {"1234-678", false, 0},          {" 1234567", false, 0},
    };
    for (const hex_case& c : cases) {
        // A filler that no case expects: a text refused part way, such as 12345g78, would show
        // here if its first digits had been stored.
        uint32_t value = 0x5a5a5a5au;
        EXPECT_EQ(parse_hex8(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 0x5a5a5a5au) << c.text << ": a failed parse must not touch the value";
    }
}

struct match_case {
    const char* prefix;
    const char* entry;
    const char* ext;
    bool ok;
    uint32_t value;
};

TEST(match_new_name_test, needs_prefix_digits_and_extension_exactly) {
    // The rows break one part at a time: prefix, digits, extension or what follows it. The last
    // row has an empty extension and the value 0, so only the bool can tell a match from a
    // mismatch.
    const match_case cases[] = {
        {"p_", "p_0123abcd.xml", ".xml", true, 0x0123abcdu},
        {"", "deadbeef.jpg", ".jpg", true, 0xdeadbeefu},
        {"", "deadbeef.jpg", ".xml", false, 0},
        {"p_", "q_0123abcd.xml", ".xml", false, 0},
        {"p_", "0123abcd.xml", ".xml", false, 0},
        {"", "p_0123abcd.xml", ".xml", false, 0},
        {"p_", "p_0123abcd.xml.bak", ".xml", false, 0},
        {"p_", "p_0123ABCD.xml", ".xml", false, 0},
        {"p_", "p_0123abc.xml", ".xml", false, 0},
        {"long-prefix", "long-prefix00000000", "", true, 0u},
    };
    for (const match_case& c : cases) {
        uint32_t value = 7;
        EXPECT_EQ(match_new_name(c.prefix, c.entry, c.ext, value), c.ok) << c.prefix << "|" << c.entry << "|" << c.ext;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.entry;
        }
    }
}

TEST(u32_set_test, holds_zero_like_any_other_value) {
    u32_set set;
    EXPECT_FALSE(set.contains(0));
    EXPECT_EQ(set.size(), 0u);
    ASSERT_TRUE(set.insert(0));
    EXPECT_TRUE(set.contains(0));
    EXPECT_FALSE(set.contains(1));
    EXPECT_EQ(set.size(), 1u);
    // Inserting a held value also returns true, so the result does not say whether the value was
    // new; the unchanged size does.
    ASSERT_TRUE(set.insert(0));
    EXPECT_EQ(set.size(), 1u);
}

// Grown from empty (tables of powers of two), and grown on from a table
// sized for 1,000 (1,334 slots, then twice that, and so on).
class u32_set_growth : public ::testing::TestWithParam<std::size_t> {};

TEST_P(u32_set_growth, agrees_with_a_reference_set_while_growing) {
    std::mt19937 random(20261222);
    std::set<uint32_t> reference;
    u32_set set;
    ASSERT_TRUE(set.reserve(GetParam()));
    // Random values, a run of neighbours and values that share low bits.
    for (int k = 0; k < 20000; ++k) {
        // For example, k = 4 gives 4 and k = 5 gives 5 << 16 = 327680. The shifted values all have
        // 16 zero low bits, so slots chosen by low bits alone would collide heavily.
        const uint32_t v = k % 3 == 0 ? random() : k % 3 == 1 ? static_cast<uint32_t>(k) : static_cast<uint32_t>(k) << 16;
        ASSERT_TRUE(set.insert(v));
        reference.insert(v);
        if (k % 997 == 0) {
            ASSERT_EQ(set.size(), reference.size()) << "after " << k;
        }
    }
    ASSERT_TRUE(set.insert(0xffffffffu));
    reference.insert(0xffffffffu);
    EXPECT_EQ(set.size(), reference.size());
    for (uint32_t v : reference) ASSERT_TRUE(set.contains(v)) << v;
    int absent_checked = 0;
    for (uint32_t v = 1; absent_checked < 5000; v += 7919) {
        if (reference.count(v)) continue;
        ++absent_checked;
        ASSERT_FALSE(set.contains(v)) << v;
    }
}

INSTANTIATE_TEST_SUITE_P(sized_first, u32_set_growth, ::testing::Values(0, 1000));

struct reserve_case {
    std::size_t n;
    std::size_t capacity;  // the smallest that holds n at most three quarters full, 16 at least
};

// Sized once for n values, the set takes n distinct values (0 among them)
// without another table, and keeps what it held before the sizing.
TEST(u32_set_test, reserve_makes_room_for_n_values_once) {
    // Capacity is n * 4 / 3 rounded up, with a floor of 16: 12 gives 16, 13 gives 17.3 and so 18,
    // and 3073 gives 4098. Reserving 0 on an empty set makes no table at all.
    const reserve_case cases[] = {{0, 0},       {1, 16},       {12, 16},      {13, 18},
                                  {2000, 2667}, {3072, 4096},  {3073, 4098},  {100000, 133334}};
    for (const reserve_case& c : cases) {
        u32_set set;
        const std::size_t before = c.n / 2;
        // The multiplier is odd, so different k stay different after the cut to 32 bits, and k = 0
        // supplies the value 0. The loops below rely on this to recompute the same values.
        for (std::size_t k = 0; k < before; ++k) ASSERT_TRUE(set.insert(static_cast<uint32_t>(k * 2654435761u)));
        ASSERT_TRUE(set.reserve(c.n)) << c.n;
        EXPECT_EQ(set.capacity(), c.capacity) << c.n;
        for (std::size_t k = 0; k < before; ++k) {
            ASSERT_TRUE(set.contains(static_cast<uint32_t>(k * 2654435761u))) << c.n << ": lost " << k;
        }
        for (std::size_t k = before; k < c.n; ++k) ASSERT_TRUE(set.insert(static_cast<uint32_t>(k * 2654435761u)));
        EXPECT_EQ(set.size(), c.n);
        EXPECT_EQ(set.capacity(), c.capacity) << c.n << ": grew again while filling";
    }
}

TEST(u32_set_test, reserve_never_shrinks_and_a_size_past_any_table_changes_nothing) {
    u32_set set;
    for (uint32_t v = 1; v <= 100; ++v) ASSERT_TRUE(set.insert(v * 7919u));
    const std::size_t grown = set.capacity();
    ASSERT_TRUE(set.reserve(10));
    EXPECT_EQ(set.capacity(), grown);
    EXPECT_FALSE(set.reserve(SIZE_MAX));
    EXPECT_FALSE(set.reserve(SIZE_MAX / 8));
    // Three quarters of 2**32 slots is 3 * 2**30 values, so one value more would need 2**32 + 2
    // slots. This request is refused by the slot limit, although its byte size need not overflow a
    // 64-bit size_t.
    EXPECT_FALSE(set.reserve((std::size_t{3} << 30) + 1)) << "a table past 2**32 slots";
    EXPECT_EQ(set.capacity(), grown);
    EXPECT_EQ(set.size(), 100u);
    for (uint32_t v = 1; v <= 100; ++v) ASSERT_TRUE(set.contains(v * 7919u)) << v;
    // 1 is not a multiple of 7919, so this is a new value and shows that the set still accepts
    // inserts after the refused requests.
    ASSERT_TRUE(set.insert(1));
    EXPECT_TRUE(set.contains(1));
}

}  // namespace
}  // namespace marlstone
