// Adding the integer constant against the host's PyNumber_Add, and the
// truth test against PyObject_IsTrue. The overflow rule of the host integer
// at every width is tested on its own, without a host
// (host_free/int_arith_test.cpp).
#include "tests/unit/host_fixture.h"

#include "job/job_values.h"
#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

#include <limits>

namespace marlstone::unit {
namespace {

struct add_case {
    const char* what;
    const char* obj;
    const char* expected_type;  // the result's exact type, or nullptr for an error
};

class add_int_const_test : public host_test, public ::testing::WithParamInterface<add_case> {};

TEST_P(add_int_const_test, gives_what_host_addition_gives) {
    const add_case& c = GetParam();
    // D: the host's long digit width, so that the long cases have the number
    // of digits their names say (30-bit digits, or 15-bit at i386).
    ASSERT_TRUE(exec("class MyInt(int):\n    def __add__(self, o): return ('MyInt.add', int(self), o)\n"
                     "D = __import__('sys').long_info.bits_per_digit\n"));
    const ref obj = eval(c.obj);
    ASSERT_TRUE(obj);
    const ref sum = add_int_const(obj.get(), job_values.int_one, 1);
    if (c.expected_type) {
        ASSERT_TRUE(sum) << take_error();
        EXPECT_STREQ(Py_TYPE(sum.get())->tp_name, c.expected_type);
    } else {
        EXPECT_FALSE(sum);
    }
    const std::string ours = outcome(sum);
    EXPECT_EQ(ours, outcome(ref::steal(PyNumber_Add(obj.get(), job_values.int_one))));
}

const add_case add_cases[] = {
    {"small_int", "41", "int"},
    {"negative_int", "-1", "int"},
    {"largest_int", "__import__('sys').maxint", "long"},
    {"below_largest_int", "__import__('sys').maxint - 1", "int"},
    {"smallest_int", "-__import__('sys').maxint - 1", "int"},
    {"long_zero", "0L", "long"},
    {"long_one_digit", "5L", "long"},
    {"long_one_digit_negative", "-1L", "long"},
    {"long_largest_one_digit", "2L ** D - 1", "long"},
    {"long_two_digits", "2L ** D", "long"},
    {"long_largest_two_digits", "2L ** (2 * D) - 1", "long"},
    {"long_two_digits_negative", "-(2L ** (D + D / 2)) - 3", "long"},
    {"long_two_digits_negative_to_one", "-(2L ** D)", "long"},
    {"long_three_digits", "2L ** (2 * D)", "long"},
    {"long_three_digits_negative", "-(2L ** (2 * D + D / 2))", "long"},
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

using host_width_test = host_test;

// The module's host integer type is the running host's integer: the same
// largest value, so the overflow rule holds at the host's own width.
TEST_F(host_width_test, the_host_integer_type_is_the_hosts_integer) {
    const ref maxint = eval("__import__('sys').maxint");
    ASSERT_TRUE(maxint);
    EXPECT_EQ(PyInt_AsLong(maxint.get()), std::numeric_limits<host_int>::max());
    const ref maxsize = eval("__import__('sys').maxsize");
    ASSERT_TRUE(maxsize);
    EXPECT_EQ(PyInt_AsSsize_t(maxsize.get()), std::numeric_limits<Py_ssize_t>::max());
}

// Truth test against the host's: singletons by identity, the rest as the
// host decides, errors passed on.
struct truth_case {
    const char* what;
    const char* obj;
};

class is_true_test : public host_test, public ::testing::WithParamInterface<truth_case> {};

TEST_P(is_true_test, gives_what_the_host_truth_test_gives) {
    ASSERT_TRUE(exec("class Raises(object):\n    def __nonzero__(self): raise KeyError('truth')\n"
                     "class Odd(object):\n    def __len__(self): return 0\n"));
    const ref obj = eval(GetParam().obj);
    ASSERT_TRUE(obj);
    const int ours = is_true(obj.get());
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
