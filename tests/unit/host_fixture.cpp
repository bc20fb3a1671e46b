// main() of the unit tests: starts the embedded host, fills the start-up
// values as module start-up does, and runs every test (twice under the
// debug host, the second pass checking reference totals).
#include "tests/unit/host_fixture.h"

#include "module/module_init.h"
#include "runtime/runtime_services.h"
#include "runtime/startup_values.h"

#include <cstdio>
#include <cstdlib>

namespace marlstone::unit {
namespace {

bool measuring = false;

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "unit tests: host start-up failed at %s\n", what);
    if (PyErr_Occurred()) PyErr_Print();
    std::exit(2);
}

#ifdef Py_REF_DEBUG
// The placeholder keys that dictionaries and sets leave where an entry was
// deleted. Every deletion in any long-lived table (the interned strings,
// sys.modules, type dictionaries) takes a reference to one of them and
// every resize drops many, so their counts drift with the whole process's
// history; the total is taken without them.
PyObject* dict_dummy = nullptr;
PyObject* set_dummy = nullptr;

void find_dummy_keys() {
    const ref dict = ref::steal(PyDict_New());
    const ref set = ref::steal(PySet_New(nullptr));
    const ref key = ref::steal(PyString_FromString("unit-probe-key"));
    if (!dict || !set || !key || PyDict_SetItem(dict.get(), key.get(), Py_None) < 0 ||
        PyDict_DelItem(dict.get(), key.get()) < 0 || PySet_Add(set.get(), key.get()) < 0 ||
        PySet_Discard(set.get(), key.get()) < 0) {
        give_up("the placeholder keys");
    }
    auto* d = reinterpret_cast<PyDictObject*>(dict.get());
    for (Py_ssize_t k = 0; k <= d->ma_mask; ++k) {
        if (d->ma_table[k].me_key && !d->ma_table[k].me_value) dict_dummy = d->ma_table[k].me_key;
    }
    auto* t = reinterpret_cast<PySetObject*>(set.get());
    for (Py_ssize_t k = 0; k <= t->mask; ++k) {
        if (t->table[k].key) set_dummy = t->table[k].key;
    }
    if (!dict_dummy || !set_dummy) give_up("the placeholder keys");
}
#endif

void start_host() {
    // The host derives its prefix, and so its standard library, from the
    // program name; the name must outlive the interpreter.
    static std::string program;
    const char* python = std::getenv("MARLSTONE_PYTHON");
    program = python && *python ? python : "/usr/bin/python2.7";
    Py_SetProgramName(const_cast<char*>(program.c_str()));
    Py_InitializeEx(0);
    char arg0[] = "marlstone_unit";
    char* argv[] = {arg0};
    PySys_SetArgvEx(1, argv, 0);
    // The start-up values as module start-up makes them, with the test
    // module standing in for `marlstone`.
    if (!make_startup_values("marlstone_unit")) give_up("the start-up values");
    // The standard modules the job and the tests import, loaded before any
    // test so that a test's totals do not include a first import.
    for (const char* name : {"os", "shutil", "sys", "uuid", "collections", "warnings"}) {
        if (!ref::steal(PyImport_ImportModule(name))) give_up(name);
    }
#ifdef Py_REF_DEBUG
    find_dummy_keys();
#endif
}

// Drops what earlier work left in the thread state and collects cycles, so
// that two totals taken around one test are comparable.
long long settled_total() {
    PyErr_Clear();
    // The last handled exception (sys.exc_info()) holds its traceback.
    const ref exc_clear = ref::steal(PyObject_GetAttrString(PyImport_AddModule("sys"), "exc_clear"));
    if (!exc_clear || !ref::steal(PyObject_CallObject(exc_clear.get(), nullptr))) give_up("sys.exc_clear");
    // The type attribute cache keeps names alive by slot, and which slot a
    // name takes depends on the version tags of every class made so far.
    PyType_ClearCache();
    PyGC_Collect();
    PyGC_Collect();
#ifdef Py_REF_DEBUG
    return static_cast<long long>(_Py_RefTotal - Py_REFCNT(dict_dummy) - Py_REFCNT(set_dummy));
#else
    return 0;
#endif
}

class pass_listener : public ::testing::EmptyTestEventListener {
    void OnTestIterationStart(const ::testing::UnitTest&, int iteration) override {
#ifdef Py_REF_DEBUG
        measuring = iteration > 0;
#else
        (void)iteration;
#endif
    }
};

}  // namespace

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

bool measuring_references() {
    return measuring;
}

namespace {

// The pending exception, taken out of the thread state and normalized;
// released when done with.
struct fetched_error {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    fetched_error() {
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
    }
    ~fetched_error() {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
    fetched_error(const fetched_error&) = delete;
    fetched_error& operator=(const fetched_error&) = delete;
};

}  // namespace

std::string take_error() {
    if (!PyErr_Occurred()) return "";
    const fetched_error error;
    std::string text;
    if (PyType_Check(error.type)) {
        text = reinterpret_cast<PyTypeObject*>(error.type)->tp_name;
    } else if (PyClass_Check(error.type)) {
        text = PyString_AsString(reinterpret_cast<PyClassObject*>(error.type)->cl_name);
    } else {
        text = "?";
    }
    text += ": ";
    const ref message = ref::steal(error.value ? PyObject_Str(error.value) : nullptr);
    if (message && PyString_Check(message.get())) {
        text += PyString_AS_STRING(message.get());
    } else {
        PyErr_Clear();
        text += "<unprintable>";
    }
    return text;
}

std::string take_error_repr() {
    if (!PyErr_Occurred()) return "";
    const fetched_error error;
    return repr_of(error.value);
}

std::string error_text(const char* type_name, const std::string& text) {
    return std::string("!") + type_name + ": " + text;
}

std::string repr_of(PyObject* obj) {
    const ref text = ref::steal(PyObject_Repr(obj));
    if (!text) return "<repr failed: " + take_error() + ">";
    return PyString_AsString(text.get());
}

std::string outcome(const ref& result) {
    if (!result) {
        const std::string error = take_error();
        return error.empty() ? "!<no result and no exception>" : "!" + error;
    }
    std::string text = std::string(Py_TYPE(result.get())->tp_name) + " " + repr_of(result.get());
    if (PyErr_Occurred()) text += " !and pending " + take_error();
    return text;
}

std::string outcome(const ref& result, const char* view) {
    if (!result || !view || !*view) return outcome(result);
    if (PyDict_SetItemString(startup.ns, "_r", result.get()) < 0) return "!" + take_error();
    const ref shown = ref::steal(PyRun_String(view, Py_eval_input, startup.ns, startup.ns));
    const std::string text = outcome(shown);
    PyDict_DelItemString(startup.ns, "_r");
    return text;
}

bool exec(const std::string& source) {
    const ref result = ref::steal(PyRun_String(source.c_str(), Py_file_input, startup.ns, startup.ns));
    if (!result) {
        ADD_FAILURE() << "Python source raised " << take_error() << "\n" << source;
        return false;
    }
    return true;
}

ref eval(const std::string& expression) {
    ref result = ref::steal(PyRun_String(expression.c_str(), Py_eval_input, startup.ns, startup.ns));
    if (!result) ADD_FAILURE() << "Python expression raised " << take_error() << ": " << expression;
    return result;
}

void host_test::SetUp() {
    // What the test binds in the namespace is dropped again at its end.
    namespace_before_ = PyDict_Copy(startup.ns);
    if (!namespace_before_) give_up("a copy of the test namespace");
    baseline_ = settled_total();
}

void host_test::TearDown() {
    PyDict_Clear(startup.ns);
    if (PyDict_Update(startup.ns, namespace_before_) < 0) give_up("restoring the test namespace");
    const long long total = settled_total();
    Py_CLEAR(namespace_before_);
    if (measuring) {
        EXPECT_EQ(total, baseline_) << "host reference total changed across the test: "
                                    << (total > baseline_ ? "leaked " : "over-released ")
                                    << (total > baseline_ ? total - baseline_ : baseline_ - total);
    }
}

}  // namespace marlstone::unit

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef Py_REF_DEBUG
    // A warming pass, then the measuring pass.
    if (GTEST_FLAG_GET(repeat) == 1) GTEST_FLAG_SET(repeat, 2);
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new marlstone::unit::pass_listener);
    marlstone::unit::start_host();
    return RUN_ALL_TESTS();
}
