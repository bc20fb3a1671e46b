// The print statement with one item against Python's own `print obj`, on a
// replaced sys.stdout that records each write and its soft-space flag.
#include "tests/unit/host_fixture.h"

#include "runtime/runtime_services.h"

namespace marlstone::unit {
namespace {

// Has to run while sys.stdout is still the real one, because `saved_stdout` is what the tests
// assign back afterwards.
const char* const stream_source = R"(
import sys
class Out(object):
    def __init__(self, softspace, fail=False):
        self.parts = []
        self.softspace = softspace
        self.fail = fail
    def write(self, text):
        if self.fail: raise IOError('disk full')
        self.parts.append(text)
class NoStr(object):
    def __str__(self): raise KeyError('no text')
saved_stdout = sys.stdout
)";

struct print_case {
    const char* what;
    const char* stream;  // expression for the replacement sys.stdout
    const char* obj;
};

// What happened to the stream: its writes, its flag and the error.
std::string stream_state(const std::string& error) {
    // A None stream has no `parts` to read, so it yields None here and the comparison rests on the
    // error text.
    const ref state = eval("(out.parts, getattr(out, 'softspace', 'none')) if out is not None else None");
    return outcome(state) + " " + error;
}

std::string python_print(const print_case& c) {
    // The object's expression is pasted into the statement, so for `42` Python runs `print 42`.
    // The `finally` restores sys.stdout even when print raises, and the exception survives as its
    // repr.
    const std::string source = std::string("out = ") + c.stream + "\nerror = ''\nsys.stdout = out\ntry:\n    print " +
                               c.obj + "\nexcept Exception as e:\n    error = repr(e)\nfinally:\n"
                               "    sys.stdout = saved_stdout\n";
    if (!exec(source)) return "<python failed>";
    const ref error = eval("error");
    return stream_state(error ? PyString_AsString(error.get()) : "?");
}

std::string our_print(const print_case& c) {
    if (!exec(std::string("out = ") + c.stream + "\nsys.stdout = out\nprinted = " + c.obj + "\n")) return "<setup failed>";
    const ref obj = eval("printed");
    const int status = print_one(obj.get());
    std::string error;
    // The error is taken before more Python code runs. The pending check below therefore also
    // catches a print_one that returns 0 but leaves an exception set.
    if (status < 0) {
        error = take_error_repr();
    } else {
        EXPECT_EQ(status, 0);
    }
    EXPECT_FALSE(PyErr_Occurred());
    if (!exec("sys.stdout = saved_stdout\n")) return "<restore failed>";
    return stream_state(error);
}

class print_one_test : public host_test, public ::testing::WithParamInterface<print_case> {};

TEST_P(print_one_test, writes_what_the_print_statement_writes) {
    ASSERT_TRUE(exec(stream_source));
    // Each side evaluates the stream expression anew, so the two runs write to separate `Out`
    // objects.
    const std::string ours = our_print(GetParam());
    EXPECT_EQ(ours, python_print(GetParam()));
}

// With `Out(1)` a space goes out before the item: 'after a comma' gives the writes ' ', 'after a
// comma' and a newline. In `str_raises_after_space` that space is already written when `__str__`
// raises.
const print_case print_cases[] = {
    {"text", "Out(0)", "'1/2 a -> b'"},
    {"soft_space_set", "Out(1)", "'after a comma'"},
    {"number", "Out(0)", "42"},
    {"unicode_ascii", "Out(1)", "u'plain'"},
    {"empty_text", "Out(0)", "''"},
    {"text_ending_in_tab", "Out(0)", "'x\\t'"},
    {"str_raises", "Out(0)", "NoStr()"},
    {"str_raises_after_space", "Out(1)", "NoStr()"},
    {"write_raises", "Out(0, fail=True)", "'x'"},
    {"stream_is_none", "None", "'x'"},
};

INSTANTIATE_TEST_SUITE_P(cases, print_one_test, ::testing::ValuesIn(print_cases), case_name());

using print_one_edge = host_test;

TEST_F(print_one_edge, a_missing_stdout_is_lost_and_nothing_is_written) {
    ASSERT_TRUE(exec(std::string(stream_source) + "out = Out(1)\nsys.stdout = out\ndel sys.stdout\n"));
    const ref text = eval("'never written'");
    EXPECT_EQ(print_one(text.get()), -1);
    const std::string error = take_error();
    ASSERT_TRUE(exec("sys.stdout = saved_stdout\n"));
    EXPECT_EQ(error, "exceptions.RuntimeError: lost sys.stdout");
    // `out` was sys.stdout until the deletion. Its empty parts and its flag, still 1, show that
    // print_one did not touch the earlier stream.
    EXPECT_EQ(outcome(eval("(out.parts, out.softspace)")), "tuple ([], 1)");
}

}  // namespace
}  // namespace marlstone::unit
