// The call services against the host's own PyObject_Call: every fast path
// (plain functions in a fresh frame or through EvalCodeEx, builtins taking
// one or no argument, split bound methods) must give what the host gives,
// value or error, for the same callable and arguments.
#include "tests/unit/host_fixture.h"

#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

#include <vector>

namespace marlstone::unit {
namespace {

// Callables the cases name, defined once per test in the test namespace.
const char* const callables_source = R"(
def zero(): return 'zero'
def one(a): return ('one', a)
def two(a, b): return ('two', a, b)
def four(a, b, c, d): return (a, b, c, d)
def five(a, b, c, d, e): return (a, b, c, d, e)
def all_defaults(a=1, b=[2]): return (a, b)
def some_defaults(a, b=2): return (a, b)
def star(*a, **k): return (a, sorted(k.items()))
def kw_only_defaults(a, b=2, c=3): return (a, b, c)
def raises(a): raise KeyError(a)
def counting(n):
    yield n
    yield n + 1
def make_closure():
    x = 30
    def add(a): return a + x
    return add
closure = make_closure()
class Box(object):
    def __init__(self, v=0): self.v = v
    def m0(self): return ('m0', self.v)
    def m1(self, a): return ('m1', self.v, a)
    def mdef(self, a=9): return ('mdef', self.v, a)
    def mn(self, *a): return ('mn', self.v, a)
    def __call__(self, *a): return ('call', self.v, a)
    def __repr__(self): return 'Box(%r)' % self.v
class Old:
    def __init__(self, *a): self.a = a
    def m1(self, a): return ('old', a)
    def __repr__(self): return 'Old%r' % (self.a,)
box = Box(5)
)";

// Picks the service that run_service calls, and with it the arguments a row must supply: the
// one-argument shapes read item 0 and the two-argument ones items 0 and 1 without a bounds check.
// Only generic and args pass keywords on, while the host's call gets them for every shape, so
// other rows must leave kwargs null.
enum class shape { generic, no_arg, one_arg, two_args, args, tuple, method_no_arg, method_one_arg, method_args };

struct call_case {
    const char* what;
    shape how;
    const char* callable;  // expression
    const char* args;      // tuple expression
    const char* kwargs;    // dict expression, or nullptr
    // Needed where a result's repr holds an address: two runs of counting(40) give different
    // generator objects, but the view turns both into ('generator', [40, 41]).
    const char* view;      // applied to a result before comparing, or nullptr
};

// Gives the tuple shape references it can hand over while the args tuple keeps its own.
std::vector<ref> items_of(PyObject* tuple) {
    std::vector<ref> items;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(tuple); ++k) items.push_back(ref::borrow(PyTuple_GET_ITEM(tuple, k)));
    return items;
}

// Small ints, None and many short strings are shared by the whole interpreter, so a count says
// nothing by itself. Only two readings with nothing new left alive between them can be compared.
std::vector<Py_ssize_t> counts_of(PyObject* tuple) {
    std::vector<Py_ssize_t> counts;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(tuple); ++k) counts.push_back(Py_REFCNT(PyTuple_GET_ITEM(tuple, k)));
    return counts;
}

ref run_service(const call_case& c, PyObject* callable, PyObject* args, PyObject* kwargs) {
    std::vector<ref> taken = items_of(args);
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    // Lent arguments, after one slot of room for a split method's self.
    std::vector<PyObject*> lent(1, nullptr);
    // Bare pointers without a count of their own: the args tuple outlives the call and keeps the
    // items alive.
    for (Py_ssize_t k = 0; k < n; ++k) lent.push_back(PyTuple_GET_ITEM(args, k));
    ref result;
    switch (c.how) {
        case shape::generic: result = call(callable, args, kwargs); break;
        case shape::no_arg: result = call_no_arg(callable); break;
        case shape::one_arg: result = call_one_arg(callable, PyTuple_GET_ITEM(args, 0)); break;
        case shape::two_args: result = call_two_args(callable, PyTuple_GET_ITEM(args, 0), PyTuple_GET_ITEM(args, 1)); break;
        case shape::args: result = call_args(callable, lent.data() + 1, n, kwargs); break;
        // A row of this shape needs exactly two items. Both are moved out here, and the check
        // after the switch looks at all of taken, so a third item would be reported as left
        // behind.
        case shape::tuple: result = call_tuple(callable, std::move(taken[0]), std::move(taken[1])); break;
        case shape::method_no_arg: result = call_method_no_arg(ref::borrow(callable)); break;
        case shape::method_one_arg: result = call_method_one_arg(ref::borrow(callable), PyTuple_GET_ITEM(args, 0)); break;
        // Gets the spare slot itself, where args gets the address after it. For (1, 2, 3) lent
        // holds null, 1, 2, 3 and n is 3 in both shapes, so the slot is not counted. For box.mn,
        // self can then go in front without copying the arguments.
        case shape::method_args: result = call_method_args(ref::borrow(callable), lent.data(), n); break;
    }
    if (c.how == shape::tuple) {
        // Taken over: released by the service whatever the outcome.
        for (const ref& item : taken) EXPECT_FALSE(item) << "an argument reference was left with the caller";
    }
    return result;
}

class call_services : public host_test, public ::testing::WithParamInterface<call_case> {};

TEST_P(call_services, gives_what_the_host_call_gives) {
    const call_case& c = GetParam();
    ASSERT_TRUE(exec(callables_source));
    const ref callable = eval(c.callable);
    const ref args = eval(c.args);
    const ref kwargs = c.kwargs ? eval(c.kwargs) : ref();
    ASSERT_TRUE(callable && args && PyTuple_Check(args.get()));

    const std::vector<Py_ssize_t> counts_before = counts_of(args.get());
    std::string ours;
    {
        // The block ends the result's life before the recount: two('x', None) returns a tuple
        // holding both arguments, which would leave each count one too high.
        const ref result = run_service(c, callable.get(), args.get(), kwargs.get());
        ours = outcome(result, c.view);
    }
    // Lent or taken over, every argument ends with the count it had, once
    // the result is gone: no service keeps or drops one.
    EXPECT_EQ(counts_of(args.get()), counts_before) << "an argument reference was kept or released";
    // The host runs second, on the same callable and arguments. A callable added to the table must
    // therefore leave no state behind that would change its second answer.
    const std::string host =
        outcome(ref::steal(PyObject_Call(callable.get(), args.get(), kwargs.get())), c.view);
    EXPECT_EQ(ours, host);
    // No Python code is running at this point, so the depth must be back at 0. Another number
    // means that a guard was entered and not left, or left twice, on the success or the error
    // path.
    EXPECT_EQ(PyThreadState_GET()->recursion_depth, 0);
}

// No row states a result, as the host's call supplies it. For example, closure gives 12 + 30 = 42,
// keywords_dict gives (1, 2, 'C') with b filled from its default, and keywords_clash is a
// TypeError because b arrives twice. Called from C++ with no Python frame running, globals returns
// null without setting an error, and the service must then report the same SystemError as the
// host. In the unbound_method row there is no self to split off, so Box(8) is passed as self and
// the result is ('m0', 8).
const call_case call_cases[] = {
    // Plain functions: the fresh-frame path.
    {"plain_no_arg", shape::no_arg, "zero", "()", nullptr, nullptr},
    {"plain_one_arg", shape::one_arg, "one", "(7,)", nullptr, nullptr},
    {"plain_two_args", shape::two_args, "two", "('x', None)", nullptr, nullptr},
    {"plain_four_args", shape::args, "four", "(1, 2, 3, 4)", nullptr, nullptr},
    {"plain_five_args", shape::args, "five", "(1, 2, 3, 4, 5)", nullptr, nullptr},
    {"plain_args_empty_kwargs", shape::args, "two", "(1, 2)", "{}", nullptr},
    {"plain_args_tuple", shape::tuple, "two", "('a', 'b')", nullptr, nullptr},
    {"all_defaults_no_arg", shape::no_arg, "all_defaults", "()", nullptr, nullptr},
    // Through EvalCodeEx: defaults with arguments, closures, generators,
    // star parameters, keywords.
    {"defaults_with_arg", shape::one_arg, "some_defaults", "(5,)", nullptr, nullptr},
    {"defaults_with_two_args", shape::two_args, "some_defaults", "(5, 6)", nullptr, nullptr},
    {"all_defaults_with_arg", shape::one_arg, "all_defaults", "('given',)", nullptr, nullptr},
    {"some_defaults_no_arg", shape::no_arg, "some_defaults", "()", nullptr, nullptr},
    {"closure", shape::one_arg, "closure", "(12,)", nullptr, nullptr},
    {"generator", shape::one_arg, "counting", "(40,)", nullptr, "(type(_r).__name__, list(_r))"},
    {"star_params", shape::args, "star", "(1, 2)", nullptr, nullptr},
    {"keywords_dict", shape::args, "kw_only_defaults", "(1,)", "{'c': 'C'}", nullptr},
    {"keywords_two", shape::args, "kw_only_defaults", "(1,)", "{'c': 'C', 'b': 'B'}", nullptr},
    {"keywords_clash", shape::args, "kw_only_defaults", "(1, 2)", "{'b': 'B'}", nullptr},
    {"keywords_unknown", shape::args, "kw_only_defaults", "(1,)", "{'zz': 0}", nullptr},
    {"too_few_args", shape::one_arg, "two", "(1,)", nullptr, nullptr},
    {"too_many_args", shape::two_args, "one", "(1, 2)", nullptr, nullptr},
    {"function_raises", shape::one_arg, "raises", "('k',)", nullptr, nullptr},
    // Builtins: METH_O and METH_NOARGS directly, others through a tuple.
    {"meth_o_len", shape::one_arg, "len", "([1, 2, 3],)", nullptr, nullptr},
    {"meth_o_bound_self", shape::one_arg, "'abc'.count", "('b',)", nullptr, nullptr},
    {"meth_o_raises", shape::one_arg, "len", "(5,)", nullptr, nullptr},
    {"meth_o_no_arg", shape::no_arg, "len", "()", nullptr, nullptr},
    {"meth_o_two_args", shape::two_args, "len", "(1, 2)", nullptr, nullptr},
    {"meth_noargs_upper", shape::no_arg, "'abc'.upper", "()", nullptr, nullptr},
    {"meth_noargs_given_arg", shape::one_arg, "'abc'.upper", "(1,)", nullptr, nullptr},
    {"meth_noargs_null_result", shape::no_arg, "globals", "()", nullptr, nullptr},
    {"meth_varargs_one_arg", shape::one_arg, "getattr", "(1,)", nullptr, nullptr},
    {"meth_varargs_two_args", shape::two_args, "getattr", "(box, 'v')", nullptr, nullptr},
    // Other callables.
    {"type_call", shape::one_arg, "Box", "(3,)", nullptr, nullptr},
    {"instance_call", shape::two_args, "box", "(1, 2)", nullptr, nullptr},
    {"old_style_class", shape::args, "Old", "(1, 2)", nullptr, nullptr},
    {"not_callable", shape::one_arg, "5", "(1,)", nullptr, nullptr},
    {"not_callable_generic", shape::generic, "'text'", "()", nullptr, nullptr},
    {"generic_with_kwargs", shape::generic, "star", "(1,)", "{'k': 2}", nullptr},
    {"generic_null_result", shape::generic, "globals", "()", nullptr, nullptr},
    // Fetched attributes: a bound method is split, anything else called as is.
    {"bound_method_no_arg", shape::method_no_arg, "box.m0", "()", nullptr, nullptr},
    {"bound_method_one_arg", shape::method_one_arg, "box.m1", "('a',)", nullptr, nullptr},
    {"bound_method_defaults", shape::method_no_arg, "box.mdef", "()", nullptr, nullptr},
    {"bound_method_args", shape::method_args, "box.mn", "(1, 2, 3)", nullptr, nullptr},
    {"bound_method_wrong_arity", shape::method_one_arg, "box.m0", "(1,)", nullptr, nullptr},
    {"old_style_bound_method", shape::method_one_arg, "Old().m1", "(4,)", nullptr, nullptr},
    {"unbound_method", shape::method_one_arg, "Box.m0", "(Box(8),)", nullptr, nullptr},
    {"unbound_method_wrong_self", shape::method_one_arg, "Box.m0", "(3,)", nullptr, nullptr},
    {"unbound_method_args", shape::method_args, "Box.m1", "(Box(1), 2)", nullptr, nullptr},
    {"builtin_method", shape::method_one_arg, "[1].count", "(1,)", nullptr, nullptr},
    {"builtin_method_args", shape::method_args, "'{}-{}'.format", "(1, 2)", nullptr, nullptr},
    {"method_of_builtin_function", shape::method_no_arg, "Box.__dict__['m0'].__get__(box)", "()", nullptr, nullptr},
};

// Test names must be unique within a suite and hold only letters, digits and underscores, or the
// test program stops at start-up. The prefix "cases" can repeat in this file because each suite
// has its own fixture.
INSTANTIATE_TEST_SUITE_P(cases, call_services, ::testing::ValuesIn(call_cases), case_name());

// With the thread's recursion depth already at the host's limit, every
// guarded call fails with the host's recursion error and leaves the depth
// as it found it.
struct guard_case {
    const char* what;
    shape how;
    const char* callable;
    const char* args;
};

class recursion_guard_test : public host_test, public ::testing::WithParamInterface<guard_case> {};

TEST_P(recursion_guard_test, at_the_limit_the_call_fails_and_depth_is_kept) {
    const guard_case& g = GetParam();
    ASSERT_TRUE(exec(callables_source));
    const ref callable = eval(g.callable);
    const ref args = eval(g.args);
    ASSERT_TRUE(callable && args);
    const call_case c{g.what, g.how, g.callable, g.args, nullptr, nullptr};

    PyThreadState* tstate = PyThreadState_GET();
    const int saved = tstate->recursion_depth;
    // Entering a guarded call adds one and fails if the sum is above the limit. With a limit of
    // 1000, 1000 + 1 is refused, while 999 + 1 in the edge test below is let through. The callable
    // and arguments are evaluated earlier because evaluating them here would fail too.
    tstate->recursion_depth = _Py_CheckRecursionLimit;
    ref result = run_service(c, callable.get(), args.get(), nullptr);
    const int depth_after = tstate->recursion_depth;
    // Put back before outcome is called, since turning an error into text may run Python code that
    // would hit the limit itself.
    tstate->recursion_depth = saved;

    EXPECT_EQ(depth_after, _Py_CheckRecursionLimit);
    EXPECT_FALSE(result);
    // The ending "while calling a Python object" matters: the frame evaluator's own check gives
    // the message without it. The full text shows that the call was refused before a frame
    // started.
    EXPECT_EQ(outcome(result), error_text("exceptions.RuntimeError",
                                          "maximum recursion depth exceeded while calling a Python object"));
}

// The len and upper rows run no Python frame, so nothing but a guard around the call can refuse
// them. In split_method the bound method box.m1 with one argument becomes a call with two, self
// and 1.
const guard_case guard_cases[] = {
    {"generic", shape::generic, "box", "(1,)"},
    {"plain_fast_frame", shape::no_arg, "zero", "()"},
    {"plain_eval_code", shape::one_arg, "some_defaults", "(1,)"},
    {"meth_o_direct", shape::one_arg, "len", "((),)"},
    {"meth_noargs_direct", shape::no_arg, "'a'.upper", "()"},
    {"two_args_packed", shape::two_args, "getattr", "(box, 'v')"},
    {"args_packed", shape::args, "Old", "(1, 2)"},
    {"tuple_packed", shape::tuple, "two", "(1, 2)"},
    {"split_method", shape::method_one_arg, "box.m1", "(1,)"},
};

INSTANTIATE_TEST_SUITE_P(cases, recursion_guard_test, ::testing::ValuesIn(guard_cases), case_name());

// Just below the limit a call still runs: the guard counts one level.
using recursion_guard_edge = host_test;

TEST_F(recursion_guard_edge, one_level_below_the_limit_the_call_runs) {
    const ref callable = eval("len");
    const ref arg = eval("(1, 2)");
    PyThreadState* tstate = PyThreadState_GET();
    const int saved = tstate->recursion_depth;
    tstate->recursion_depth = _Py_CheckRecursionLimit - 1;
    // The tuple is a single argument, not an argument list, and its length is the 2 expected
    // below. A builtin is used because one free level is enough for it, while a Python function
    // would need a second level for its frame.
    ref result = call_one_arg(callable.get(), arg.get());
    const int depth_after = tstate->recursion_depth;
    tstate->recursion_depth = saved;
    EXPECT_EQ(depth_after, _Py_CheckRecursionLimit - 1);
    EXPECT_EQ(outcome(result), "int 2");
}

}  // namespace
}  // namespace marlstone::unit
