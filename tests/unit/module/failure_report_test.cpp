// Failure reports: the traceback entry a report adds, one code object per
// key across reports, separate entries with the option off and on, the
// option's reading with the pending exception kept, and the sorted cache
// array as it grows.
#include "tests/unit/host_fixture.h"

#include "module/failure_report.h"
#include "module/module_names.h"
#include "module/module_values.h"
#include "module/traceback_code_cache.h"
#include "module/traceback_option.h"
#include "runtime/startup_values.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace marlstone::unit {
namespace {

constexpr int step_line = 4242;
constexpr int impl_line = 7321;
const char* const impl_file = "module/unit_probe.cpp";

// Sets the option on the shared options module; nullptr removes it.
void set_option(const char* expression) {
    if (PyObject_HasAttr(module_values.options, module_names.cline_in_traceback)) {
        PyObject_DelAttr(module_values.options, module_names.cline_in_traceback);
    }
    if (!expression) return;
    const ref value = eval(expression);
    ASSERT_TRUE(value);
    ASSERT_EQ(PyObject_SetAttr(module_values.options, module_names.cline_in_traceback, value.get()), 0);
}

// Reports a fresh KeyError and returns its innermost traceback entry's
// code object, name, file and line as one text; `code` receives the code.
std::string report(ref& code) {
    PyErr_SetString(PyExc_KeyError, "failed step");
    add_traceback_entry("init marlstone", impl_file, impl_line, step_line, "marlstone.py");
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    std::string text = "no entry";
    if (traceback && PyTraceBack_Check(traceback)) {
        auto* tb = reinterpret_cast<PyTracebackObject*>(traceback);
        PyCodeObject* c = tb->tb_frame->f_code;
        code = ref::borrow(reinterpret_cast<PyObject*>(c));
        text = std::string(PyString_AsString(c->co_filename)) + ":" + std::to_string(tb->tb_lineno) + " " +
               PyString_AsString(c->co_name) + " first line " + std::to_string(c->co_firstlineno) +
               (tb->tb_next ? " and more" : "");
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
}

// The module's cache is emptied at the end of each report test, so that
// every pass reports through a miss and then hits, and the reference
// check sees both paths balance.
class failure_report_test : public host_test {
protected:
    void TearDown() override {
        code_cache.release();
        host_test::TearDown();
    }
};

TEST_F(failure_report_test, reports_with_one_key_share_one_code_object) {
    set_option(nullptr);
    ref first;
    ref second;
    EXPECT_EQ(report(first), "marlstone.py:4242 init marlstone first line 4242");
    // The first report found no option and made it False.
    EXPECT_EQ(outcome(ref::steal(PyObject_GetAttr(module_values.options, module_names.cline_in_traceback))), "bool False");
    EXPECT_EQ(report(second), "marlstone.py:4242 init marlstone first line 4242");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(code_cache.lookup(step_line).get(), first.get());
    set_option(nullptr);
}

TEST_F(failure_report_test, option_off_and_on_keep_two_entries_for_one_step) {
    set_option("False");
    ref off;
    EXPECT_EQ(report(off), "marlstone.py:4242 init marlstone first line 4242");
    set_option("True");
    ref on;
    EXPECT_EQ(report(on), "marlstone.py:4242 init marlstone (module/unit_probe.cpp:7321) first line 4242");
    ref on_again;
    report(on_again);
    set_option(nullptr);
    ASSERT_TRUE(off && on);
    EXPECT_NE(off.get(), on.get());
    EXPECT_EQ(on.get(), on_again.get());
    EXPECT_EQ(code_cache.lookup(step_line).get(), off.get());
    EXPECT_EQ(code_cache.lookup(-impl_line).get(), on.get());
    const std::vector<int> keys = code_cache.keys();
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), step_line), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), -impl_line), 1);
}

// The option as the report reads it, with a pending exception that must
// survive the reading untouched.
struct option_case {
    const char* what;
    const char* value;  // expression, or nullptr: absent
    int expected_line;
};

class option_test : public host_test, public ::testing::WithParamInterface<option_case> {};

TEST_P(option_test, decides_the_line_and_keeps_the_pending_exception) {
    const option_case& c = GetParam();
    ASSERT_TRUE(exec("class Undecided(object):\n    def __nonzero__(self): raise ZeroDivisionError('undecided')\n"));
    set_option(c.value);
    const ref pending_value = eval("KeyError('original')");
    PyErr_SetObject(PyExc_KeyError, pending_value.get());
    PyThreadState* tstate = PyThreadState_GET();
    EXPECT_EQ(implementation_line_to_report(tstate, impl_line), c.expected_line);
    EXPECT_EQ(tstate->curexc_type, PyExc_KeyError);
    EXPECT_EQ(tstate->curexc_value, pending_value.get());
    PyErr_Clear();
    if (!c.value) {
        EXPECT_EQ(outcome(ref::steal(PyObject_GetAttr(module_values.options, module_names.cline_in_traceback))), "bool False");
    }
    set_option(nullptr);
}

const option_case option_cases[] = {
    {"absent", nullptr, 0},      {"false", "False", 0},   {"true", "True", impl_line},
    {"one", "1", impl_line},     {"text", "'x'", impl_line}, {"zero", "0", 0},
    {"empty_text", "''", 0},     {"none", "None", 0},     {"truth_raises", "Undecided()", 0},
    {"list", "[0]", impl_line},
};

INSTANTIATE_TEST_SUITE_P(cases, option_test, ::testing::ValuesIn(option_cases), case_name());

// A cache of its own: every key found after inserting in any order, the
// keys ascending, the array growing 64 entries at a time.
enum class order { ascending, descending, shuffled };

class code_cache_test : public host_test, public ::testing::WithParamInterface<order> {};

TEST_P(code_cache_test, keys_end_sorted_and_found_whatever_the_insertion_order) {
    std::vector<int> keys(130);
    std::iota(keys.begin(), keys.end(), -40);  // -40 .. 89, 0 among them
    if (GetParam() == order::descending) std::reverse(keys.begin(), keys.end());
    if (GetParam() == order::shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));

    traceback_code_cache cache;
    std::vector<ref> codes;
    int stored = 0;
    for (int key : keys) {
        ref code = ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("unit.py", "probe", key)));
        ASSERT_TRUE(code);
        EXPECT_FALSE(cache.lookup(key)) << key;
        cache.insert(key, reinterpret_cast<PyCodeObject*>(code.get()));
        if (key != 0) ++stored;
        EXPECT_EQ(cache.count(), stored);
        // 64 entries at first, 64 more whenever full: the 65th grows to 128.
        EXPECT_EQ(cache.capacity(), stored == 0 ? 0 : ((stored + 63) / 64) * 64) << "after " << stored;
        codes.push_back(std::move(code));
    }
    EXPECT_EQ(cache.capacity(), 192);
    const std::vector<int> held = cache.keys();
    EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
    EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end()) << "a key is held twice";
    EXPECT_EQ(std::count(held.begin(), held.end(), 0), 0);
    for (int key = -40; key < 90; ++key) {
        const ref found = cache.lookup(key);
        if (key == 0) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(reinterpret_cast<PyCodeObject*>(found.get())->co_firstlineno, key);
    }
    for (int absent : {-41, 90, 1000, -1000}) EXPECT_FALSE(cache.lookup(absent)) << absent;
    // A key already held keeps its first entry.
    const ref other = ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("unit.py", "other", 1)));
    cache.insert(5, reinterpret_cast<PyCodeObject*>(other.get()));
    EXPECT_EQ(cache.count(), stored);
    EXPECT_EQ(reinterpret_cast<PyCodeObject*>(cache.lookup(5).get())->co_firstlineno, 5);
    cache.release();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_FALSE(cache.lookup(5));
}

INSTANTIATE_TEST_SUITE_P(orders, code_cache_test,
                         ::testing::Values(order::ascending, order::descending, order::shuffled));

}  // namespace
}  // namespace marlstone::unit
