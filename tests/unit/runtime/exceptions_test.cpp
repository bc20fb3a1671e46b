// Matching the pending exception: identity, subclasses, tuples (whose
// nested tuples and non-class members are passed over), old-style classes,
// and a subclass test that fails; the pending exception is never disturbed.
// And finishing an iteration, which clears a pending StopIteration only.
#include "tests/unit/host_fixture.h"

#include "runtime/runtime_services.h"

namespace marlstone::unit {
namespace {

// Sets a chosen exception pending, calls exception_matches or finish_iteration, and checks both
// the answer and what is pending afterwards. The matching tests compare the thread's raw type and
// value with the very objects they set, while the iteration tests only ask whether anything is
// left. Each test clears the error at its end, so that it cannot reach later code. The Python
// classes here are the unusual inputs of the matching table.
const char* const classes_source = R"(
class Old: pass
class OldChild(Old): pass
class Mine(KeyError): pass
class RaisingMeta(type):
    def __subclasscheck__(cls, other): raise ZeroDivisionError('check failed')
Unanswerable = RaisingMeta('Unanswerable', (Exception,), {})
TupleKind = type('TupleKind', (tuple,), {})
)";

struct match_case {
    const char* what;
    const char* pending;  // exception class expression, or nullptr for none
    const char* given;
    int expected;
};

class exception_matches_test : public host_test, public ::testing::WithParamInterface<match_case> {};

TEST_P(exception_matches_test, answers_and_leaves_the_pending_exception_alone) {
    const match_case& c = GetParam();
    ASSERT_TRUE(exec(classes_source));
    const ref given = eval(c.given);
    ASSERT_TRUE(given);
    // Both stay null when nothing is to be pending, which is also what the thread's slots then
    // hold, so the checks below serve that case too.
    ref type;
    ref value;
    if (c.pending) {
        type = eval(c.pending);
        ASSERT_TRUE(type);
        // The instance is made here so that the pending value can be compared by identity.
        // PyErr_SetObject takes references of its own, so type and value stay valid for the
        // comparison.
        value = ref::steal(PyObject_CallObject(type.get(), nullptr));
        ASSERT_TRUE(value) << take_error();
        PyErr_SetObject(type.get(), value.get());
    }
    EXPECT_EQ(exception_matches(given.get()), c.expected);
    // The slots are read directly because PyErr_Fetch would empty them and PyErr_Occurred shows
    // only the type.
    PyThreadState* tstate = PyThreadState_GET();
    EXPECT_EQ(tstate->curexc_type, type.get());
    EXPECT_EQ(tstate->curexc_value, value.get());
    PyErr_Clear();
}

// In failing_subclass_test_in_tuple the first member's test raises ZeroDivisionError, which is
// dropped and counts as no match, and LookupError then matches, giving 1. In
// nested_tuple_passed_over the inner tuple is not opened, so its LookupError does not count and
// the answer is 0.
const match_case match_cases[] = {
    {"identical", "KeyError", "KeyError", 1},
    {"subclass", "KeyError", "LookupError", 1},
    {"deep_subclass", "Mine", "BaseException", 1},
    {"unrelated", "KeyError", "ValueError", 0},
    {"base_against_subclass", "LookupError", "KeyError", 0},
    {"tuple_member_matches", "KeyError", "(ValueError, LookupError)", 1},
    {"tuple_no_member_matches", "KeyError", "(ValueError, TypeError)", 0},
    {"tuple_identical_member", "Mine", "(Mine,)", 1},
    {"tuple_with_non_classes", "KeyError", "(1, 'KeyError', None, KeyError)", 1},
    {"tuple_only_non_classes", "KeyError", "(1, 'KeyError')", 0},
    {"nested_tuple_passed_over", "KeyError", "((LookupError,), ValueError)", 0},
    {"nested_identical_passed_over", "KeyError", "((KeyError,),)", 0},
    {"tuple_subclass", "KeyError", "TupleKind((ValueError, KeyError))", 1},
    {"empty_tuple", "KeyError", "()", 0},
    {"old_style_identical", "Old", "Old", 1},
    {"old_style_subclass", "OldChild", "Old", 1},
    {"old_style_against_new", "Old", "Exception", 0},
    {"new_against_old_style", "KeyError", "Old", 0},
    {"old_style_in_tuple", "OldChild", "(KeyError, Old)", 1},
    {"not_a_class", "KeyError", "'KeyError'", 0},
    {"failing_subclass_test", "KeyError", "Unanswerable", 0},
    {"failing_subclass_test_in_tuple", "KeyError", "(Unanswerable, LookupError)", 1},
    {"nothing_pending", nullptr, "StopIteration", 0},
};

INSTANTIATE_TEST_SUITE_P(cases, exception_matches_test, ::testing::ValuesIn(match_cases), case_name());


// Finishing an iteration: nothing pending or a StopIteration (or a
// subclass) gives 0 and clears it; anything else stays pending, -1.
struct finish_case {
    const char* what;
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
        // The pending value is a plain string here, not an instance, so the service has to decide
        // by the type.
        PyErr_SetString(type.get(), "pending");
    }
    EXPECT_EQ(finish_iteration(), c.status);
    EXPECT_EQ(PyErr_Occurred() != nullptr, c.still_pending);
    PyErr_Clear();
}

// The StopIteration subclass is built inside the expression because this test does not run
// classes_source. GeneratorExit also ends generators but is not a StopIteration, so it stays
// pending with -1.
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
