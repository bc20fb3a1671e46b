// Setting a thread's pending exception aside while other work runs, and
// putting it back afterwards, whatever that work raised in between.
#pragma once

#include "runtime/ref.h"

namespace marlstone {

// Takes the pending exception's type, value and traceback out of `tstate`
// on construction, owning them; on destruction whatever is pending then is
// released and the saved exception is pending again.
class pending_exception_aside {
public:
    explicit pending_exception_aside(PyThreadState* tstate) noexcept
        : tstate_(tstate),
          type_(ref::steal(tstate->curexc_type)),
          value_(ref::steal(tstate->curexc_value)),
          traceback_(ref::steal(tstate->curexc_traceback)) {
        tstate->curexc_type = nullptr;
        tstate->curexc_value = nullptr;
        tstate->curexc_traceback = nullptr;
    }
    ~pending_exception_aside() {
        const ref left_type = ref::steal(tstate_->curexc_type);
        const ref left_value = ref::steal(tstate_->curexc_value);
        const ref left_traceback = ref::steal(tstate_->curexc_traceback);
        tstate_->curexc_type = type_.release();
        tstate_->curexc_value = value_.release();
        tstate_->curexc_traceback = traceback_.release();
    }
    pending_exception_aside(const pending_exception_aside&) = delete;
    pending_exception_aside& operator=(const pending_exception_aside&) = delete;

private:
    PyThreadState* tstate_;
    ref type_;
    ref value_;
    ref traceback_;
};

}  // namespace marlstone
