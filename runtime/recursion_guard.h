// The host's recursion guard around a call into its call machinery, as an
// object: entering raises the thread's recursion depth and may fail with the
// host's recursion error; leaving lowers it again.
#pragma once

#include "runtime/host.h"

namespace marlstone {

class recursion_guard {
public:
    recursion_guard() noexcept
        : entered_(Py_EnterRecursiveCall(" while calling a Python object") == 0) {}
    ~recursion_guard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    recursion_guard(const recursion_guard&) = delete;
    recursion_guard& operator=(const recursion_guard&) = delete;

    // false: the depth was past the limit; the host has lowered it again and
    // raised its recursion error.
    bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

}  // namespace marlstone
