// The embedded host itself: the start-up values the services read are
// those module start-up makes.
#include "tests/unit/host_fixture.h"

#include "job/job_values.h"
#include "module/module_values.h"
#include "runtime/startup_values.h"

#include <cstddef>

namespace marlstone::unit {
namespace {

using startup_values_test = host_test;

// Compares the stored start-up values with what the host itself reports, by identity for shared
// objects and by type and repr for constants, then checks that exec() and eval() work on the same
// namespace.
TEST_F(startup_values_test, frame_locals_offset_is_where_the_host_keeps_local_slots) {
    EXPECT_EQ(startup.frame_locals_offset, static_cast<Py_ssize_t>(offsetof(PyFrameObject, f_localsplus)));
}

TEST_F(startup_values_test, values_are_the_hosts_objects) {
    EXPECT_EQ(startup.ns, PyModule_GetDict(startup.module));
    EXPECT_EQ(startup.builtins, PyImport_AddModule("__builtin__"));
    EXPECT_EQ(module_values.options, PyImport_AddModule("marlstone_runtime"));
    EXPECT_EQ(PyDict_GetItemString(startup.ns, "__builtins__"), startup.builtins);
    // PyObject_GetAttrString returns a new reference, unlike the borrowed ones above. When the
    // comparison holds it is the same object as job_values.open, so the release below goes through
    // that name and keeps the reference total level.
    EXPECT_EQ(PyObject_GetAttrString(startup.builtins, "open"), job_values.open);
    Py_DECREF(job_values.open);
    EXPECT_EQ(outcome(ref::borrow(job_values.slice_to_8)), "slice slice(None, 8, None)");
    EXPECT_EQ(outcome(ref::borrow(startup.empty_tuple)), "tuple ()");
    EXPECT_EQ(outcome(ref::borrow(module_values.empty_bytes)), "str ''");
    EXPECT_EQ(outcome(ref::borrow(job_values.int_one)), "int 1");
    EXPECT_EQ(outcome(ref::borrow(job_values.int_eight)), "int 8");
}

TEST_F(startup_values_test, source_runs_in_the_test_namespace) {
    ASSERT_TRUE(exec("unit_probe = [1, 2]\n"));
    EXPECT_EQ(outcome(eval("unit_probe + [3]")), "list [1, 2, 3]");
    // The statement's binding must be in the module's own dictionary, not just visible to eval().
    EXPECT_NE(PyDict_GetItemString(startup.ns, "unit_probe"), nullptr);
    ASSERT_TRUE(exec("del unit_probe\n"));
}

}  // namespace
}  // namespace marlstone::unit
