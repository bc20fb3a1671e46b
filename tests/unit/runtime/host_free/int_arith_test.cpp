// The host integer's overflow rule (runtime/int_arith.h) at every width the
// host integer has: 64 bits on Linux x86_64, 32 bits on 64-bit Windows and
// on i386, and at the C `long` of the platform these tests are built for.
// Needs no host, so it runs as a Windows program too.
#include "runtime/int_arith.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace marlstone {
namespace {

// The oracle: the exact sum of two integers of up to 64 bits, as a two's
// complement number of 128 bits held in two words, so that no wider type is
// needed on any compiler or width.
struct wide {
    int64_t high;
    uint64_t low;
};

wide exact_sum(int64_t x, int64_t b) {
    const uint64_t low = static_cast<uint64_t>(x) + static_cast<uint64_t>(b);
    const int64_t carry = low < static_cast<uint64_t>(x) ? 1 : 0;
    return {(x < 0 ? -1 : 0) + (b < 0 ? -1 : 0) + carry, low};
}

// The low `bits` bits of a word, read as a signed number of that width.
int64_t low_bits_signed(uint64_t word, int bits) {
    const uint64_t sign = uint64_t{1} << (bits - 1);
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (sign << 1) - 1;
    const uint64_t kept = word & mask;
    if (!(kept & sign)) return static_cast<int64_t>(kept);
    return -static_cast<int64_t>(~kept & mask) - 1;
}

template <class I>
void check_add_fits(I x, I b) {
    constexpr int bits = std::numeric_limits<I>::digits + 1;
    I sum = 0;
    const bool fits = add_fits<I>(x, b, sum);
    const wide exact = exact_sum(x, b);
    const int64_t as_word = low_bits_signed(exact.low, 64);
    const bool in_word = exact.high == (as_word < 0 ? -1 : 0);
    const bool in_range = in_word && as_word >= std::numeric_limits<I>::min() &&
                          as_word <= std::numeric_limits<I>::max();
    EXPECT_EQ(fits, in_range) << static_cast<long long>(x) << " + " << static_cast<long long>(b);
    EXPECT_EQ(static_cast<int64_t>(sum), low_bits_signed(exact.low, bits))
        << static_cast<long long>(x) << " + " << static_cast<long long>(b);
}

template <class I>
void check_width() {
    constexpr I max = std::numeric_limits<I>::max();
    constexpr I min = std::numeric_limits<I>::min();
    const I values[] = {0, 1, -1, 2, -2, max, max - 1, min, min + 1, max / 2, min / 2, 12345};
    for (I x : values) {
        for (I b : values) check_add_fits<I>(x, b);
    }
}

TEST(add_fits_test, int32_keeps_the_no_overflow_rule) {
    check_width<int32_t>();
    int32_t sum = 0;
    EXPECT_FALSE(add_fits<int32_t>(INT32_MAX, 1, sum));
    EXPECT_EQ(sum, INT32_MIN);
    EXPECT_TRUE(add_fits<int32_t>(INT32_MAX - 1, 1, sum));
    EXPECT_EQ(sum, INT32_MAX);
    EXPECT_FALSE(add_fits<int32_t>(INT32_MIN, -1, sum));
    EXPECT_TRUE(add_fits<int32_t>(INT32_MIN, 1, sum));
    EXPECT_EQ(sum, INT32_MIN + 1);
}

TEST(add_fits_test, int64_keeps_the_no_overflow_rule) {
    check_width<int64_t>();
    int64_t sum = 0;
    EXPECT_FALSE(add_fits<int64_t>(INT64_MAX, 1, sum));
    EXPECT_EQ(sum, INT64_MIN);
    EXPECT_TRUE(add_fits<int64_t>(-1, INT64_MIN + 1, sum));
    EXPECT_EQ(sum, INT64_MIN);
    EXPECT_FALSE(add_fits<int64_t>(INT64_MIN, INT64_MIN, sum));
    EXPECT_EQ(sum, 0);
}

// The C long of this build: the host integer's type (runtime/host.h).
TEST(add_fits_test, the_platforms_long_keeps_the_no_overflow_rule) {
    ::testing::Test::RecordProperty("long_bits", std::numeric_limits<unsigned long>::digits);
    check_width<long>();
    long sum = 0;
    EXPECT_FALSE(add_fits<long>(std::numeric_limits<long>::max(), 1, sum));
    EXPECT_EQ(sum, std::numeric_limits<long>::min());
}

// The oracle itself, at the edges where a wrong carry or sign would show.
TEST(add_fits_test, the_oracle_holds_the_exact_sum) {
    const wide top = exact_sum(INT64_MAX, INT64_MAX);
    EXPECT_EQ(top.high, 0);
    EXPECT_EQ(top.low, UINT64_MAX - 1);
    const wide bottom = exact_sum(INT64_MIN, INT64_MIN);
    EXPECT_EQ(bottom.high, -1);
    EXPECT_EQ(bottom.low, 0u);
    const wide minus_two = exact_sum(-1, -1);
    EXPECT_EQ(minus_two.high, -1);
    EXPECT_EQ(low_bits_signed(minus_two.low, 64), -2);
    EXPECT_EQ(low_bits_signed(0x80000000u, 32), INT32_MIN);
    EXPECT_EQ(low_bits_signed(0x17fffffffu, 32), INT32_MAX);
}

}  // namespace
}  // namespace marlstone
