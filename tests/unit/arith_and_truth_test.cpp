// Adding the integer constant against the host's PyNumber_Add, the
// overflow rule of the host integer at both widths it has, and the truth
// test against PyObject_IsTrue.
#include "tests/unit/host_fixture.h"

#include "runtime/int_arith.h"
#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

#include <cstdint>
#include <limits>

namespace marlstone::unit {
namespace {

// Each case is Python source that is evaluated in the test namespace and handed both to the
// service and to the host's own call. The two outcomes are then compared as text or return codes,
// so that value and error have to agree. The overflow rule needs no interpreter: its tests call
// add_fits directly, first over pairs of boundary values and then on a few sums spelled out.
struct add_case {
    const char* what;
    const char* obj;
    const char* expected_type;  // the result's exact type, or nullptr for an error
};

class add_int_const_test : public host_test, public ::testing::WithParamInterface<add_case> {};

// The table fixes the type the sum must have, and PyNumber_Add supplies the rest. Comparing text
// rather than objects lets the NaN case pass, since NaN is not equal to itself.
TEST_P(add_int_const_test, gives_what_host_addition_gives) {
    const add_case& c = GetParam();
    // MyInt's addition returns a tuple, so a fast path that took a subclass for a plain int would
    // show up as int 4.
    ASSERT_TRUE(exec("class MyInt(int):\n    def __add__(self, o): return ('MyInt.add', int(self), o)\n"));
    const ref obj = eval(c.obj);
    ASSERT_TRUE(obj);
    const ref sum = add_int_const(obj.get(), startup.int_one, 1);
    if (c.expected_type) {
        ASSERT_TRUE(sum) << take_error();
        EXPECT_STREQ(Py_TYPE(sum.get())->tp_name, c.expected_type);
    } else {
        EXPECT_FALSE(sum);
    }
    // Comes before the host's addition because outcome() takes the pending exception away; the str
    // and None cases would otherwise enter the second addition with an error set.
    const std::string ours = outcome(sum);
    EXPECT_EQ(ours, outcome(ref::steal(PyNumber_Add(obj.get(), startup.int_one))));
}

// With 30-bit digits, 2**30 - 1 is the last one-digit long and 2**60 - 1 the last two-digit one.
// -(2**30) has size -2 and gives -1073741823, which needs only one digit.
const add_case add_cases[] = {
    {"small_int", "41", "int"},
    {"negative_int", "-1", "int"},
    {"largest_int", "__import__('sys').maxint", "long"},
    {"below_largest_int", "__import__('sys').maxint - 1", "int"},
    {"smallest_int", "-__import__('sys').maxint - 1", "int"},
    {"long_zero", "0L", "long"},
    {"long_one_digit", "5L", "long"},
    {"long_one_digit_negative", "-1L", "long"},
    {"long_largest_one_digit", "2L ** 30 - 1", "long"},
    {"long_two_digits", "2L ** 30", "long"},
    {"long_largest_two_digits", "2L ** 60 - 1", "long"},
    {"long_two_digits_negative", "-(2L ** 45) - 3", "long"},
    {"long_two_digits_negative_to_one", "-(2L ** 30)", "long"},
    {"long_three_digits", "2L ** 60", "long"},
    {"long_three_digits_negative", "-(2L ** 75)", "long"},
    {"float", "2.5", "float"},
    {"float_negative_zero", "-0.0", "float"},
    {"float_nan", "float('nan')", "float"},
    {"bool", "True", "int"},
    {"int_subclass", "MyInt(3)", "tuple"},
    {"complex", "1j", "complex"},
    {"str", "'text'", nullptr},
    {"none", "None", nullptr},
};

INSTANTIATE_TEST_SUITE_P(cases, add_int_const_test, ::testing::ValuesIn(add_cases), case_name());

// The overflow rule at the host integer's two widths: 64 bits here, 32 on
// 64-bit Windows. The oracle is the true sum in 128 bits.
template <class I>
void check_add_fits(I x, I b) {
    I sum = 0;
    const bool fits = add_fits<I>(x, b, sum);
    const __int128 true_sum = static_cast<__int128>(x) + static_cast<__int128>(b);
    const bool in_range = true_sum >= std::numeric_limits<I>::min() && true_sum <= std::numeric_limits<I>::max();
    const __int128 span = static_cast<__int128>(1) << (8 * sizeof(I));
    // A sum that does not fit must still be stored, wrapped. For int32_t, 2147483647 + 1 is
    // 2147483648, and less the span of 2**32 it is -2147483648. One span is enough for any two
    // values of I.
    const __int128 wrapped = in_range ? true_sum : (true_sum > 0 ? true_sum - span : true_sum + span);
    EXPECT_EQ(fits, in_range) << static_cast<long long>(x) << " + " << static_cast<long long>(b);
    EXPECT_TRUE(static_cast<__int128>(sum) == wrapped) << static_cast<long long>(x) << " + " << static_cast<long long>(b);
}

template <class I>
void check_width() {
    constexpr I max = std::numeric_limits<I>::max();
    constexpr I min = std::numeric_limits<I>::min();
    // The halves reach the edge from inside: min / 2 twice gives exactly min, which fits, and max
    // / 2 twice gives max - 1.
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

// Truth test against the host's: singletons by identity, the rest as the
// host decides, errors passed on.
struct truth_case {
    const char* what;
    const char* obj;
};

class is_true_test : public host_test, public ::testing::WithParamInterface<truth_case> {};

TEST_P(is_true_test, gives_what_the_host_truth_test_gives) {
    // Odd defines no __nonzero__, so the host falls back on its length of 0 and finds it false.
    ASSERT_TRUE(exec("class Raises(object):\n    def __nonzero__(self): raise KeyError('truth')\n"
                     "class Odd(object):\n    def __len__(self): return 0\n"));
    const ref obj = eval(GetParam().obj);
    ASSERT_TRUE(obj);
    const int ours = is_true(obj.get());
    // Taken before the host's call, so that the exception from Raises is not still pending there
    // and each call's error is read separately.
    const std::string our_error = take_error();
    const int host = PyObject_IsTrue(obj.get());
    EXPECT_EQ(ours, host);
    EXPECT_EQ(our_error, take_error());
}

const truth_case truth_cases[] = {
    {"true", "True"}, {"false", "False"}, {"none", "None"}, {"zero", "0"}, {"one", "1"},
    {"empty_str", "''"}, {"str", "'x'"}, {"empty_list", "[]"}, {"list", "[0]"},
    {"empty_len", "Odd()"}, {"raises", "Raises()"}, {"object", "object()"},
};

INSTANTIATE_TEST_SUITE_P(cases, is_true_test, ::testing::ValuesIn(truth_cases), case_name());

}  // namespace
}  // namespace marlstone::unit
