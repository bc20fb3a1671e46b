// Item access, slicing and unpacking: get_item and get_item_at against the
// host's PyObject_GetItem, slice_to against the host's obj[:8], unpack_two
// against Python's own `a, b = x`, and the services' own errors where they
// speak instead of the host.
#include "tests/unit/host_fixture.h"

#include "job/job_values.h"
#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

#include <string>

namespace marlstone::unit {
namespace {

// D is the host's long digit width (30 bits, or 15 at i386): the long keys
// below have the number of digits their names say at either width, and
// `big` is as long an xrange as the host integer allows.
const char* const inputs_source = R"(
import collections
import sys
D = sys.long_info.bits_per_digit
big = xrange(sys.maxint)
class Idx(object):
    def __init__(self, v): self.v = v
    def __index__(self): return self.v
class BadIdx(object):
    def __index__(self): raise ZeroDivisionError('index failed')
class Seq(list):
    def __getitem__(self, k): return ('seq', k)
class MapOnly(object):
    def __getitem__(self, k): return ('map', k)
class OldSeq:
    def __getitem__(self, k): return ('old', k)
    def __len__(self): return 4
)";

struct item_case {
    const char* what;
    const char* obj;
    const char* key;
    // Written in the form outcome gives: "int 30" for a value, a leading "!" for an error. A fixed
    // text is needed where the service words an error differently from the host, as for 5[0],
    // where the host speaks of a missing '__getitem__'.
    const char* expected;  // nullptr: what the host gives
};

class get_item_test : public host_test, public ::testing::WithParamInterface<item_case> {};

TEST_P(get_item_test, gives_the_hosts_item_or_its_own_error) {
    const item_case& c = GetParam();
    ASSERT_TRUE(exec(inputs_source));
    const ref obj = eval(c.obj);
    const ref key = eval(c.key);
    ASSERT_TRUE(obj && key);
    const std::string ours = outcome(get_item(obj.get(), key.get()));
    const std::string expected =
        c.expected ? std::string(c.expected) : outcome(ref::steal(PyObject_GetItem(obj.get(), key.get())));
    EXPECT_EQ(ours, expected);
}

// A negative key gets the length added once: -1 on xrange(10) becomes 9, while -11 becomes -1 and
// is an error. The long keys follow the digit width. With D = 30, 2 ** 40 + 5 has 41 bits and two
// digits, and 2 ** 60 + 1 has 61 bits and three; with D = 15 the powers are 20 and 30, again two
// and three digits. On a 64-bit host sys.maxsize + 1 also has three digits but no longer fits, so
// the digit count alone cannot decide.
const item_case get_item_cases[] = {
    // Through mp_subscript (lists, tuples, strings and dicts have one).
    {"list_first", "[10, 20, 30]", "0", nullptr},
    {"list_last_negative", "[10, 20, 30]", "-1", "int 30"},
    {"list_past_end", "[10, 20, 30]", "3", "!exceptions.IndexError: list index out of range"},
    {"list_before_start", "[10, 20, 30]", "-4", "!exceptions.IndexError: list index out of range"},
    {"list_huge_long", "[10, 20, 30]", "2 ** 70",
     "!exceptions.IndexError: cannot fit 'long' into an index-sized integer"},
    {"list_index_object", "[10, 20, 30]", "Idx(1)", nullptr},
    {"list_str_key", "[10, 20, 30]", "'a'", nullptr},
    {"tuple_negative", "(1, 2)", "-2", nullptr},
    {"tuple_past_end", "(1, 2)", "2", nullptr},
    {"str_item", "'abc'", "1L", nullptr},
    {"unicode_item", "u'\\xe9t\\xe9'", "-1", nullptr},
    {"dict_hit", "{'k': 'v'}", "'k'", nullptr},
    {"dict_miss", "{'k': 'v'}", "'x'", nullptr},
    {"list_subclass_override", "Seq([1, 2])", "0", nullptr},
    {"mapping_class", "MapOnly()", "'any'", nullptr},
    // Through sq_item with the key made a size (xrange and deque have no
    // mp_subscript).
    {"xrange_int", "xrange(10)", "3", "int 3"},
    {"xrange_negative", "xrange(10)", "-1", "int 9"},
    {"xrange_past_end", "xrange(10)", "10", nullptr},
    {"xrange_still_negative", "xrange(10)", "-11", nullptr},
    {"xrange_long_zero", "xrange(10)", "0L", nullptr},
    {"xrange_long_one_digit", "xrange(10)", "7L", nullptr},
    {"xrange_long_negative_digit", "xrange(10)", "-2L", nullptr},
    {"xrange_long_two_digits", "big", "2L ** (D + D / 3) + 5", nullptr},
    {"xrange_long_two_digits_negative", "big", "-(2L ** (D + D / 3)) - 5", nullptr},
    {"xrange_long_three_digits", "big", "2L ** (2 * D) + 1", nullptr},
    {"xrange_long_too_big", "xrange(10)", "2 ** 70", nullptr},
    {"xrange_long_too_small", "xrange(10)", "-(2 ** 70)", nullptr},
    {"xrange_long_just_too_big", "xrange(10)", "sys.maxsize + 1", nullptr},
    {"xrange_bool", "xrange(10)", "True", nullptr},
    {"xrange_index_object", "xrange(10)", "Idx(-2)", nullptr},
    {"xrange_index_object_huge", "xrange(10)", "Idx(2 ** 70)",
     "!exceptions.IndexError: cannot fit 'Idx' into an index-sized integer"},
    {"xrange_index_raises", "xrange(10)", "BadIdx()", "!exceptions.ZeroDivisionError: index failed"},
    {"xrange_str_key", "xrange(10)", "'a'",
     "!exceptions.TypeError: 'str' object cannot be interpreted as an index"},
    {"deque_negative", "collections.deque('abc')", "-3", nullptr},
    {"deque_past_end", "collections.deque('abc')", "3", nullptr},
    // Neither slot.
    {"int_not_subscriptable", "5", "0", "!exceptions.TypeError: 'int' object is not subscriptable"},
    {"set_not_subscriptable", "set([1])", "0", "!exceptions.TypeError: 'set' object is not subscriptable"},
};

INSTANTIATE_TEST_SUITE_P(cases, get_item_test, ::testing::ValuesIn(get_item_cases), case_name());

// get_item_at with the job's constant indexes, against the host's item of
// the same index.
struct item_at_case {
    const char* what;
    const char* obj;
};

class get_item_at_test : public host_test, public ::testing::WithParamInterface<item_at_case> {};

TEST_P(get_item_at_test, gives_what_the_host_gives_at_1_2_and_3) {
    ASSERT_TRUE(exec(inputs_source));
    const ref obj = eval(GetParam().obj);
    ASSERT_TRUE(obj);
    for (Py_ssize_t k = 1; k <= 3; ++k) {
        const ref index = ref::steal(PyInt_FromSsize_t(k));
        EXPECT_EQ(outcome(get_item_at(obj.get(), k)), outcome(ref::steal(PyObject_GetItem(obj.get(), index.get()))))
            << "index " << k;
    }
}

// list_too_short gives 'src' at 1 and an IndexError at 2 and 3. dict_by_key shows that a mapping
// is asked by key and not by position: 1 and 3 are found, and 2 is a KeyError although the dict
// has two entries. The Seq row must give ('seq', k), so a list subclass with its own __getitem__
// cannot be read as a plain list.
const item_at_case get_item_at_cases[] = {
    {"list_long_enough", "['script', 'src', 'dst', 'pre', 'more']"},
    {"list_too_short", "['script', 'src']"},
    {"list_one_item", "['script']"},
    {"tuple_short", "('a', 'b', 'c')"},
    {"list_subclass_override", "Seq(['a', 'b', 'c', 'd'])"},
    {"str", "'abc'"},
    {"xrange", "xrange(3)"},
    {"deque", "collections.deque([5, 6, 7, 8])"},
    {"old_style_instance", "OldSeq()"},
    {"dict_by_key", "{1: 'one', 3: 'three'}"},
    {"int", "7"},
};

INSTANTIATE_TEST_SUITE_P(cases, get_item_at_test, ::testing::ValuesIn(get_item_at_cases), case_name());

// slice_to with stop 8, against the host's own obj[:8].
struct slice_case {
    const char* what;
    const char* obj;
    const char* expected;  // nullptr: what the host gives
};

class slice_to_test : public host_test, public ::testing::WithParamInterface<slice_case> {};

TEST_P(slice_to_test, gives_the_hosts_slice_or_the_unsliceable_error) {
    const slice_case& c = GetParam();
    ASSERT_TRUE(exec(inputs_source));
    // The object gets a name so that the host's expression below slices the very object the
    // service was given.
    ASSERT_TRUE(exec(std::string("sliced = ") + c.obj + "\n"));
    const ref obj = eval("sliced");
    ASSERT_TRUE(obj);
    // The stop is passed both as a number and as a ready slice object, and the two must agree. The
    // mapping_only row shows the object arriving unchanged in __getitem__ as slice(None, 8, None).
    const std::string ours = outcome(slice_to(obj.get(), 8, job_values.slice_to_8));
    std::string expected;
    if (c.expected) {
        expected = c.expected;
    } else {
        // PyRun_String leaves an error raised by the slice pending, so that outcome can turn it
        // into text as it does for the service.
        expected = outcome(ref::steal(PyRun_String("sliced[:8]", Py_eval_input, startup.ns, startup.ns)));
    }
    EXPECT_EQ(ours, expected);
}

// The first row cuts the text just before its first hyphen, and 'abc' is shorter than 8 and comes
// back whole. A dict has no slicing of its own, so the host looks the slice up as a key and fails
// because a slice cannot be hashed.
const slice_case slice_cases[] = {
    {"uuid_text", "'3f2a9c1e-0d4b-11ef-9a3c-0242ac120002'", "str '3f2a9c1e'"},
    {"short_str", "'abc'", nullptr},
    {"empty_str", "''", nullptr},
    {"list", "range(12)", nullptr},
    {"tuple", "tuple('abcdefghij')", nullptr},
    {"unicode", "u'\\u0101bcdefghijk'", nullptr},
    {"bytearray", "bytearray('abcdefghij')", nullptr},
    {"mapping_only", "MapOnly()", "tuple ('map', slice(None, 8, None))"},
    {"old_style_instance", "OldSeq()", nullptr},
    {"dict", "{}", nullptr},
    {"long_unsliceable", "2 ** 70", "!exceptions.TypeError: 'long' object is unsliceable"},
    {"small_int_unsliceable", "5", "!exceptions.TypeError: 'int' object is unsliceable"},
    {"none_unsliceable", "None", "!exceptions.TypeError: 'NoneType' object is unsliceable"},
};

INSTANTIATE_TEST_SUITE_P(cases, slice_to_test, ::testing::ValuesIn(slice_cases), case_name());

// What Python's own statements give for the same input, as outcome texts.
std::string python_unpack(const char* expression) {
    // Assignment is a statement, so it is run and its result fetched by name afterwards. The
    // except clause stores the exception as a value, which lets exec succeed in both cases; an
    // exception outside Exception would end as "<python failed>".
    const std::string source = std::string("try:\n    a, b = ") + expression +
                               "\n    unpacked = (a, b)\nexcept Exception as e:\n"
                               "    unpacked = e\n";
    if (!exec(source)) return "<python failed>";
    const ref value = eval("unpacked");
    // A successful unpacking always stores a tuple, so an exception instance here can only mean
    // failure. It is made pending again so that outcome words it exactly as it words the service's
    // error.
    if (value && PyExceptionInstance_Check(value.get())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value.get())), value.get());
        return outcome(ref());
    }
    return outcome(value);
}

struct unpack_case {
    const char* what;
    const char* obj;
    const char* expected;  // nullptr: what `a, b = obj` gives
};

class unpack_two_test : public host_test, public ::testing::WithParamInterface<unpack_case> {};

TEST_P(unpack_two_test, gives_what_python_unpacking_gives) {
    const unpack_case& c = GetParam();
    ASSERT_TRUE(exec(iterables_source));
    ref obj = eval(c.obj);
    ASSERT_TRUE(obj);
    ref first;
    ref second;
    // The service takes the object over, so obj must not be used after this line.
    const int status = unpack_two(std::move(obj), first, second);
    std::string ours;
    if (status == 0) {
        ASSERT_TRUE(first && second);
        // Packed into a tuple because python_unpack also reports its two values as one tuple.
        ours = outcome(ref::steal(PyTuple_Pack(2, first.get(), second.get())));
    } else {
        EXPECT_EQ(status, -1);
        // This also covers inputs that fail late. For [1] a first value exists before the second
        // is found missing, and it must not be left in first.
        EXPECT_FALSE(first || second) << "a target was filled on failure";
        ours = outcome(ref());
    }
    // The expression is evaluated a second time because unpack_two has already used up an iterator
    // such as iter([4, 5]).
    EXPECT_EQ(ours, c.expected ? std::string(c.expected) : python_unpack(c.obj));
}

// The "too many values" rows have fixed texts because the host's own message lacks "(expected 2)".
// After two values the service must still ask for a third to notice a surplus, which is why an
// iterator that raises at that point gives its KeyError and not success. Errors raised by the
// iterator pass through unchanged, while a subclass of StopIteration counts as the end of the
// values. The last row splits at the last dot, so 'a.b.xml' gives 'a.b' and '.xml'.
const unpack_case unpack_cases[] = {
    {"tuple_two", "('a', 'b')", "tuple ('a', 'b')"},
    {"tuple_three", "(1, 2, 3)", "!exceptions.ValueError: too many values to unpack (expected 2)"},
    {"tuple_one", "(1,)", "!exceptions.ValueError: need more than 1 value to unpack"},
    {"tuple_empty", "()", "!exceptions.ValueError: need more than 0 values to unpack"},
    {"list_two", "['x', 'y']", nullptr},
    {"list_three", "[1, 2, 3]", "!exceptions.ValueError: too many values to unpack (expected 2)"},
    {"list_one", "[1]", "!exceptions.ValueError: need more than 1 value to unpack"},
    {"list_empty", "[]", "!exceptions.ValueError: need more than 0 values to unpack"},
    {"iterator_two", "iter([4, 5])", nullptr},
    {"generator_two", "gen(2)", nullptr},
    {"iterator_three", "gen(3)", "!exceptions.ValueError: too many values to unpack (expected 2)"},
    {"iterator_one", "gen(1)", "!exceptions.ValueError: need more than 1 value to unpack"},
    {"iterator_empty", "gen(0)", "!exceptions.ValueError: need more than 0 values to unpack"},
    {"string_two", "'ab'", nullptr},
    {"dict_two_keys", "dict.fromkeys('q')", nullptr},
    {"raises_first", "Broken(0)", "!exceptions.KeyError: 'mid-way'"},
    {"raises_second", "Broken(1)", "!exceptions.KeyError: 'mid-way'"},
    {"raises_third", "Broken(2)", "!exceptions.KeyError: 'mid-way'"},
    {"stop_subclass", "StopsWithSubclass()", "!exceptions.ValueError: need more than 0 values to unpack"},
    {"not_iterable", "7", "!exceptions.TypeError: 'int' object is not iterable"},
    {"splitext_result", "__import__('os').path.splitext('a.b.xml')", "tuple ('a.b', '.xml')"},
};

INSTANTIATE_TEST_SUITE_P(cases, unpack_two_test, ::testing::ValuesIn(unpack_cases), case_name());

}  // namespace
}  // namespace marlstone::unit
