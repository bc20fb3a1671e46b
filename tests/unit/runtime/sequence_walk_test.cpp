// Walking a sequence against Python's own `for`: exact lists and tuples in
// place (also while they grow), anything else through its iterator.
#include "tests/unit/host_fixture.h"

#include "runtime/runtime_services.h"

#include <string>

namespace marlstone::unit {
namespace {

// The walk against Python's `for`: the items in order and how it ended.
// `grow` names a list the walk appends to while walking, as a loop body may.
struct walk_case {
    const char* what;
    const char* seq;
    bool grow;
};

std::string python_walk(const walk_case& c) {
    std::string source = std::string("walked = []\nseq = ") + c.seq +
                         "\ntry:\n    for item in seq:\n        walked.append(item)\n";
    // Starting from [0, 1], the body appends the current length after each item: 2, 3, 4, then 5.
    // At six items it stops growing, so the walk sees 0 to 5 and then 'end'. An iteration that
    // fixed the length at the start would see only 0 and 1.
    if (c.grow) source += "        if len(seq) < 6: seq.append(len(seq))\n";
    source += "    walked.append('end')\nexcept Exception as e:\n    walked.append(repr(e))\n";
    if (!exec(source)) return "<python failed>";
    return outcome(eval("walked"));
}

std::string our_walk(const walk_case& c) {
    // Evaluates the expression afresh, so a list that grows or a generator that is used up here
    // does not affect Python's own walk.
    if (!exec(std::string("seq = ") + c.seq + "\n")) return "<python failed>";
    ref walked = ref::steal(PyList_New(0));
    const ref seq = eval("seq");
    sequence_walk walk(ref::borrow(seq.get()));
    // When the walk cannot start there are no items to list, so the result is the text of the
    // pending error.
    if (!walk.ok()) return outcome(ref());
    for (;;) {
        ref item;
        const int status = walk.next(item);
        if (status < 0) {
            // Taking the error also clears it, which the check after the loop relies on. Its repr
            // is stored as a str to match the `repr(e)` that python_walk appends.
            const ref text = ref::steal(PyString_FromString(take_error_repr().c_str()));
            PyList_Append(walked.get(), text.get());
            break;
        }
        if (status == 0) {
            const ref end = ref::steal(PyString_FromString("end"));
            PyList_Append(walked.get(), end.get());
            break;
        }
        EXPECT_EQ(status, 1);
        PyList_Append(walked.get(), item.get());
        // PyList_GET_SIZE does not check its argument's type, so `grow` may be true only for a row
        // whose expression gives a list.
        if (c.grow && PyList_GET_SIZE(seq.get()) < 6) {
            const ref size = ref::steal(PyInt_FromSsize_t(PyList_GET_SIZE(seq.get())));
            PyList_Append(seq.get(), size.get());
        }
    }
    EXPECT_FALSE(PyErr_Occurred()) << "the walk left an exception pending: " << take_error();
    return outcome(walked);
}

class sequence_walk_test : public host_test, public ::testing::WithParamInterface<walk_case> {};

TEST_P(sequence_walk_test, walks_what_python_for_walks) {
    ASSERT_TRUE(exec(iterables_source));
    const std::string ours = our_walk(GetParam());
    EXPECT_EQ(ours, python_walk(GetParam()));
}

// The dict has a single key, so the row does not depend on hash order.
const walk_case walk_cases[] = {
    {"list", "[3, 1, 2]", false},
    {"empty_list", "[]", false},
    {"list_growing", "[0, 1]", true},
    {"tuple", "('a', 'b')", false},
    {"range_result", "range(4)", false},
    {"xrange", "xrange(3)", false},
    {"generator", "gen(3)", false},
    {"empty_generator", "gen(0)", false},
    {"raises_mid_way", "Broken(2)", false},
    {"stops_with_subclass", "StopsWithSubclass()", false},
    {"string", "'xyz'", false},
    {"dict_keys", "{'only': 1}", false},
};

INSTANTIATE_TEST_SUITE_P(cases, sequence_walk_test, ::testing::ValuesIn(walk_cases), case_name());

using sequence_walk_edge = host_test;

TEST_F(sequence_walk_edge, an_object_that_cannot_be_iterated_fails_at_the_start) {
    const ref obj = eval("5");
    sequence_walk walk(ref::borrow(obj.get()));
    // The failure shows in ok() right after construction, before any call to next(), and the
    // TypeError stays pending for take_error() to collect.
    EXPECT_FALSE(walk.ok());
    EXPECT_EQ(take_error(), "exceptions.TypeError: 'int' object is not iterable");
}

}  // namespace
}  // namespace marlstone::unit
