// Global and builtin name lookup with its NameError, attribute fetch
// against the host's, and the import service with the host's __import__
// (or a replacement, or none at all).
#include "tests/unit/host_fixture.h"

#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

#include <string>

namespace marlstone::unit {
namespace {

// Takes over the new reference that PyString_InternFromString returns. A caller may pass
// `interned(x).get()` straight into a call, because the temporary lives until the end of the full
// expression.
ref interned(const std::string& text) {
    return ref::steal(PyString_InternFromString(text.c_str()));
}

struct lookup_case {
    const char* what;
    const char* setup;  // statements run in the namespace first
    const char* name;
    // Text in the form outcome() gives: type name and repr, as in `list [1]`, or `!` with the
    // exception's qualified name and message.
    const char* expected;
};

class get_global_test : public host_test, public ::testing::WithParamInterface<lookup_case> {};

TEST_P(get_global_test, finds_the_namespace_then_the_builtins) {
    const lookup_case& c = GetParam();
    ASSERT_TRUE(exec(c.setup));
    EXPECT_EQ(outcome(get_global(interned(c.name).get())), c.expected);
}

// `bound_to_none` keeps a name bound to None apart from a name that is absent: the first is a hit,
// the second a NameError. In `shadows_builtin` the namespace has to win over the builtin function.
const lookup_case global_cases[] = {
    {"in_namespace", "unit_value = [1]\n", "unit_value", "list [1]"},
    {"builtin", "", "None", "NoneType None"},
    {"shadows_builtin", "len = 'mine'\n", "len", "str 'mine'"},
    {"neither", "", "unit_missing", "!exceptions.NameError: name 'unit_missing' is not defined"},
    {"bound_to_none", "unit_none = None\n", "unit_none", "NoneType None"},
};

INSTANTIATE_TEST_SUITE_P(cases, get_global_test, ::testing::ValuesIn(global_cases), case_name());

using name_lookup_test = host_test;

TEST_F(name_lookup_test, name_error_text_is_cut_to_200_characters) {
    // 250 characters against a limit of 200, so an uncut message would show 50 more and fail. Both
    // lookups run, since each can be the one that reports the miss.
    const std::string long_name(250, 'q');
    for (const bool global : {true, false}) {
        const ref name = interned(long_name);
        const ref found = global ? get_global(name.get()) : get_builtin(name.get());
        EXPECT_EQ(outcome(found), "!exceptions.NameError: name '" + long_name.substr(0, 200) + "' is not defined");
    }
}

TEST_F(name_lookup_test, builtin_ignores_the_namespace_and_replaces_the_attribute_error) {
    ASSERT_TRUE(exec("unit_only_here = 1\n"));
    // The name is bound to 1 in the namespace, so a NameError here shows that get_builtin does not
    // look there.
    EXPECT_EQ(outcome(get_builtin(interned("unit_only_here").get())),
              "!exceptions.NameError: name 'unit_only_here' is not defined");
    EXPECT_EQ(outcome(get_builtin(interned("len").get())), outcome(eval("len")));
}

// Attribute fetch against PyObject_GetAttr.
struct attr_case {
    const char* what;
    const char* obj;
    const char* name;
};

class get_attr_test : public host_test, public ::testing::WithParamInterface<attr_case> {};

TEST_P(get_attr_test, gives_what_the_host_attribute_fetch_gives) {
    // `Old` is a classic class whose `__getattr__` is asked only after the normal lookup fails, so
    // `x` gives 'old' while `anything` gives ('dynamic', 'anything'). `New().bad` raises KeyError
    // inside the property, and that error has to come through unchanged.
    ASSERT_TRUE(exec("class Old:\n    x = 'old'\n    def __getattr__(self, n): return ('dynamic', n)\n"
                     "class New(object):\n    y = 'new'\n    @property\n    def bad(self): raise KeyError('bad')\n"));
    const ref obj = eval(GetParam().obj);
    const ref name = interned(GetParam().name);
    ASSERT_TRUE(obj && name);
    // Our result or error becomes text before the host's fetch runs, so the two calls cannot mix
    // their exceptions.
    const std::string ours = outcome(get_attr(obj.get(), name.get()));
    EXPECT_EQ(ours, outcome(ref::steal(PyObject_GetAttr(obj.get(), name.get()))));
}

const attr_case attr_cases[] = {
    {"module", "__import__('os')", "sep"},
    {"module_missing", "__import__('os')", "unit_nothing"},
    {"str_method_format", "'{}'", "__class__"},
    {"new_style_class_attr", "New()", "y"},
    {"property_raises", "New()", "bad"},
    {"old_style_class_attr", "Old()", "x"},
    {"old_style_getattr", "Old()", "anything"},
    {"int_missing", "5", "write"},
    {"type_attr", "int", "__name__"},
};

INSTANTIATE_TEST_SUITE_P(cases, get_attr_test, ::testing::ValuesIn(attr_cases), case_name());

// The import service: the top-level module as the host's import gives it,
// the call __import__ receives, and the errors of a missing module and of
// a missing __import__.
struct import_case {
    const char* what;
    const char* name;
    const char* fromlist;  // expression, or nullptr
    const char* expected;  // expression giving the same object, or an outcome text
};

class import_module_test : public host_test, public ::testing::WithParamInterface<import_case> {};

TEST_P(import_module_test, gives_the_module_the_host_import_gives) {
    const import_case& c = GetParam();
    const ref fromlist = c.fromlist ? eval(c.fromlist) : ref();
    const std::string ours = outcome(import_module(interned(c.name).get(), fromlist.get(), -1));
    // A leading `!` marks a literal error text. Anything else is evaluated and rendered, so
    // modules are compared by type and repr.
    const std::string expected = c.expected[0] == '!' ? std::string(c.expected) : outcome(eval(c.expected));
    EXPECT_EQ(ours, expected);
}

// The two dotted rows differ in the fromlist: without one the top-level `os` comes back, with
// ['join'] the submodule itself.
const import_case import_cases[] = {
    {"os", "os", nullptr, "__import__('os')"},
    {"sys", "sys", nullptr, "__import__('sys')"},
    {"uuid", "uuid", nullptr, "__import__('uuid')"},
    {"dotted_gives_top_level", "os.path", nullptr, "__import__('os')"},
    {"dotted_with_fromlist", "os.path", "['join']", "__import__('os.path', fromlist=['join'])"},
    {"missing", "unit_no_such_module", nullptr, "!exceptions.ImportError: No module named unit_no_such_module"},
};

INSTANTIATE_TEST_SUITE_P(cases, import_module_test, ::testing::ValuesIn(import_cases), case_name());

using import_hook_test = host_test;

TEST_F(import_hook_test, replaced_import_is_fetched_anew_and_called_with_the_namespace) {
    // `recording` returns a tuple instead of a module, which shows that import_module hands on
    // what `__import__` returns. It accepts positional arguments only, so a keyword argument would
    // fail the call.
    ASSERT_TRUE(exec("import __builtin__\nreal_import = __builtin__.__import__\ncalls = []\n"
                     "def recording(*a):\n    calls.append(a)\n    return ('imported', a[0])\n"
                     "__builtin__.__import__ = recording\n"));
    const std::string first = outcome(import_module(interned("os").get(), nullptr, -1));
    const ref fromlist = eval("['x']");
    const std::string second = outcome(import_module(interned("sys").get(), fromlist.get(), -1));
    // `__builtin__` is shared by the whole interpreter, so the original goes back before the
    // results are compared.
    ASSERT_TRUE(exec("__builtin__.__import__ = real_import\n"));
    EXPECT_EQ(first, "tuple ('imported', 'os')");
    EXPECT_EQ(second, "tuple ('imported', 'sys')");
    // Reading a[4] needs all five arguments to be passed. The globals are compared by identity,
    // the locals are an empty dict, and the null fromlist of the first call arrives as [].
    EXPECT_EQ(outcome(eval("[(a[0], a[1] is globals(), a[2], a[3], a[4]) for a in calls]")),
              "list [('os', True, {}, [], -1), ('sys', True, {}, ['x'], -1)]");
}

TEST_F(import_hook_test, missing_import_is_the_builtins_attribute_error) {
    // The import statement itself needs `__import__`, so the module is bound before the deletion.
    // The restoring line further down then gets by with a plain attribute assignment.
    ASSERT_TRUE(exec("import __builtin__\nreal_import = __builtin__.__import__\ndel __builtin__.__import__\n"));
    const std::string ours = outcome(import_module(interned("os").get(), nullptr, -1));
    ASSERT_TRUE(exec("__builtin__.__import__ = real_import\n"));
    EXPECT_EQ(ours, "!exceptions.AttributeError: 'module' object has no attribute '__import__'");
}

}  // namespace
}  // namespace marlstone::unit
