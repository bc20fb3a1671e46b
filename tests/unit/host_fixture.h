// The embedded host for the unit tests: main() starts the interpreter once
// and fills the start-up values the runtime services read, the way module
// start-up fills them; helpers run Python source in the test module's
// namespace to build inputs and describe results; and `host_test`, the base
// of every fixture that touches host objects, which under the debug host
// fails a test whose references do not balance.
#pragma once

#include "runtime/host.h"
#include "runtime/ref.h"

#include <gtest/gtest.h>

#include <string>

namespace marlstone::unit {

// Python source of a few iterables for the unpacking and walking tests:
// gen(n) yields n items; Broken(k) yields k items, then raises KeyError;
// StopsWithSubclass() ends at once with a subclass of StopIteration.
extern const char* const iterables_source;

// Runs statements in the test namespace. false (and a test failure naming
// the Python error) when they raise.
bool exec(const std::string& source);

// Evaluates an expression in the test namespace: an owned result, or empty
// (and a test failure naming the Python error).
ref eval(const std::string& expression);

// The pending exception as "TypeName: text", cleared; "" when none is
// pending.
std::string take_error();

// repr() of the pending exception's value, cleared; "" when none is
// pending. What Python's `except Exception as e: repr(e)` would record.
std::string take_error_repr();

// Names a parameterized case after the `what` field of its parameter.
struct case_name {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.what;
    }
};

// What an operation gave, in one comparable text: for a value the exact
// type name and the repr ("int 5"), for a failure "!" and take_error()
// ("!TypeError: ..."). Clears the pending exception. A result and a pending
// exception at once is reported as such, since no service may leave both.
std::string outcome(const ref& result);

// outcome() of `view` (a Python expression over `_r`) applied to a
// successful result, e.g. "list(_r)" for a generator; a failure as above.
std::string outcome(const ref& result, const char* view);

// repr() of an object, or the error text if repr failed.
std::string repr_of(PyObject* obj);

// The exception type `type_name` the pending error must be, and its text.
std::string error_text(const char* type_name, const std::string& text);

// Base fixture. Under the debug host (Py_REF_DEBUG) the binary runs every
// test twice: the first pass warms the host's caches (interned strings,
// lazily made singletons, imported modules); in the second pass SetUp and
// TearDown compare the host's total reference count after a collection,
// so that a leaked or over-released reference fails the very test that
// made it. The namespace is put back as it was before the test, so that
// globals a test binds die with it; a test must hold no other host
// reference outside its body.
class host_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    long long baseline_ = 0;
    PyObject* namespace_before_ = nullptr;
};

// Whether this run checks reference totals (debug host, measuring pass).
bool measuring_references();

}  // namespace marlstone::unit
