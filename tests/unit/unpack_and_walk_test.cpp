// Unpacking into two targets against Python's own `a, b = x`, walking a
// sequence against Python's own `for`, and finishing an iteration.
#include "tests/unit/host_fixture.h"

#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

#include <string>

namespace marlstone::unit {
namespace {

// `gen(3)` yields 0, 10 and 20. `Broken(n)` hands out 'ok' n times and raises KeyError on the
// following call, so n picks the step that fails. `StopsWithSubclass` ends at once with a subclass
// of StopIteration, which catches code that compares the exception type by identity.
const char* const iterables_source = R"(
def gen(n):
    for k in range(n):
        yield k * 10
class Broken(object):
    def __init__(self, good): self.good = good
    def __iter__(self): return self
    def next(self):
        if self.good == 0: raise KeyError('mid-way')
        self.good -= 1
        return 'ok'
class StopsWithSubclass(object):
    def __iter__(self): return self
    def next(self): raise type('MyStop', (StopIteration,), {})()
)";

// What Python's own statements give for the same input, as outcome texts.
std::string python_unpack(const char* expression) {
    // An exception is stored in the same variable as a result, so that one eval can fetch either
    // of them. A successful unpacking stores a tuple, which cannot be mistaken for an exception
    // instance.
    const std::string source = std::string("try:\n    a, b = ") + expression +
                               "\n    unpacked = (a, b)\nexcept Exception as e:\n"
                               "    unpacked = e\n";
    if (!exec(source)) return "<python failed>";
    const ref value = eval("unpacked");
    if (value && PyExceptionInstance_Check(value.get())) {
        // Makes the caught exception pending again, so that outcome() renders it in the same `!`
        // form as an error from unpack_two.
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
    // The reference moves into the call and `obj` is not used afterwards. Python's side starts
    // again from the expression text, which it must, because a generator is used up by the first
    // unpacking.
    const int status = unpack_two(std::move(obj), first, second);
    std::string ours;
    if (status == 0) {
        ASSERT_TRUE(first && second);
        // Packs both targets into one tuple, the same shape as the `(a, b)` that python_unpack
        // stores. PyTuple_Pack adds its own references, so `first` and `second` keep theirs.
        ours = outcome(ref::steal(PyTuple_Pack(2, first.get(), second.get())));
    } else {
        EXPECT_EQ(status, -1);
        // Matters most for rows that fail late: `Broken(1)` has already delivered its first 'ok'
        // when it raises, and even then neither target may be set.
        EXPECT_FALSE(first || second) << "a target was filled on failure";
        ours = outcome(ref());
    }
    EXPECT_EQ(ours, c.expected ? std::string(c.expected) : python_unpack(c.obj));
}

// Two items are not enough for success with an iterator: a third fetch has to find the end.
// `gen(3)` yields there and gives the "too many" error, while `Broken(2)` raises there and its
// KeyError must come out instead. The "too many" rows spell out their text because Python 2's own
// message has no "(expected 2)".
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
    // Indented by eight spaces to fall inside the `for` body, after the append, which is the same
    // order as in our_walk.
    if (c.grow) source += "        if len(seq) < 6: seq.append(len(seq))\n";
    // The 'end' marker is reached only if the loop finishes, otherwise the exception's repr takes
    // its place. `Broken(2)` gives 'ok', 'ok' and then the KeyError's repr, so the list shows both
    // the items and the way the walk ended.
    source += "    walked.append('end')\nexcept Exception as e:\n    walked.append(repr(e))\n";
    if (!exec(source)) return "<python failed>";
    return outcome(eval("walked"));
}

std::string our_walk(const walk_case& c) {
    if (!exec(std::string("seq = ") + c.seq + "\n")) return "<python failed>";
    ref walked = ref::steal(PyList_New(0));
    const ref seq = eval("seq");
    // `seq` stays alive in this function beside the walk, because the growing case still appends
    // to the list through it.
    sequence_walk walk(ref::borrow(seq.get()));
    if (!walk.ok()) return outcome(ref());
    for (;;) {
        // Declared inside the loop so that next() starts from an empty ref on each pass and the
        // previous item is released.
        ref item;
        const int status = walk.next(item);
        if (status < 0) {
            const ref text = ref::steal(PyString_FromString(take_error_repr().c_str()));
            PyList_Append(walked.get(), text.get());
            break;
        }
        // Zero is the normal end, with no item to read. One means an item was delivered, and a
        // negative status means an exception is pending.
        if (status == 0) {
            const ref end = ref::steal(PyString_FromString("end"));
            PyList_Append(walked.get(), end.get());
            break;
        }
        EXPECT_EQ(status, 1);
        // PyList_Append adds its own reference, so `item` can let go of its own at the end of the
        // pass.
        PyList_Append(walked.get(), item.get());
        if (c.grow && PyList_GET_SIZE(seq.get()) < 6) {
            const ref size = ref::steal(PyInt_FromSsize_t(PyList_GET_SIZE(seq.get())));
            PyList_Append(seq.get(), size.get());
        }
    }
    // Covers both ways out of the loop: a normal end must not leave a StopIteration behind, and
    // the error branch has already taken its exception.
    EXPECT_FALSE(PyErr_Occurred()) << "the walk left an exception pending: " << take_error();
    return outcome(walked);
}

class sequence_walk_test : public host_test, public ::testing::WithParamInterface<walk_case> {};

TEST_P(sequence_walk_test, walks_what_python_for_walks) {
    ASSERT_TRUE(exec(iterables_source));
    // Ours runs first, and python_walk then rebinds `seq` and `walked` in the namespace, so
    // neither side sees the other's leftovers.
    const std::string ours = our_walk(GetParam());
    EXPECT_EQ(ours, python_walk(GetParam()));
}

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
    // 5 has no iterator, so construction itself fails. The error must still be pending when
    // take_error() reads it.
    EXPECT_FALSE(walk.ok());
    EXPECT_EQ(take_error(), "exceptions.TypeError: 'int' object is not iterable");
}

// Finishing an iteration: nothing pending or a StopIteration (or a
// subclass) gives 0 and clears it; anything else stays pending, -1.
struct finish_case {
    const char* what;
    // Evaluated to a class, not an instance; PyErr_SetString then raises it with a fixed message.
    // With nullptr the test calls finish_iteration with no exception set.
    const char* pending;  // exception class expression, or nullptr
    int status;
    bool still_pending;
};

class finish_iteration_test : public host_test, public ::testing::WithParamInterface<finish_case> {};

TEST_P(finish_iteration_test, clears_only_a_stop) {
    const finish_case& c = GetParam();
    if (c.pending) {
        const ref type = eval(c.pending);
        ASSERT_TRUE(type);
        PyErr_SetString(type.get(), "pending");
    }
    EXPECT_EQ(finish_iteration(), c.status);
    // Read after the call, since finish_iteration is what decides whether the exception is
    // cleared. Status and pending state have to agree: -1 with the exception kept, 0 with none
    // left.
    EXPECT_EQ(PyErr_Occurred() != nullptr, c.still_pending);
    // The -1 rows leave their exception set on purpose, so it is dropped here before it can reach
    // later code.
    PyErr_Clear();
}

// GeneratorExit also belongs to generator handling but does not derive from StopIteration, so it
// must stay pending like KeyError.
const finish_case finish_cases[] = {
    {"nothing_pending", nullptr, 0, false},
    {"stop_iteration", "StopIteration", 0, false},
    {"stop_subclass", "type('S', (StopIteration,), {})", 0, false},
    {"key_error", "KeyError", -1, true},
    {"generator_exit", "GeneratorExit", -1, true},
};

INSTANTIATE_TEST_SUITE_P(cases, finish_iteration_test, ::testing::ValuesIn(finish_cases), case_name());

}  // namespace
}  // namespace marlstone::unit
