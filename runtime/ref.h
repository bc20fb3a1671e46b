// Owning and lent references to host objects.
//
// `ref` owns exactly one reference and releases it exactly once: when it is
// destroyed, reset or assigned over. It is move-only, so a reference cannot
// be released twice by accident and cannot be forgotten on an early return.
// A plain `PyObject*` is always a lent reference: valid while its owner
// holds it, never released by whoever received it.
#pragma once

#include "runtime/host.h"

#include <utility>

namespace marlstone {

class ref {
public:
    ref() noexcept = default;
    ref(std::nullptr_t) noexcept {}

    // Takes over a reference the caller already owns (a "new reference"
    // returned by the host). A null pointer gives an empty ref.
    static ref steal(PyObject* p) noexcept { return ref(p); }

    // Makes a new reference to a lent object.
    static ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return ref(p);
    }

    ref(ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ref& operator=(ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ref(const ref&) = delete;
    ref& operator=(const ref&) = delete;

    ~ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Hands the reference to a host call that steals it (e.g. a tuple slot).
    [[nodiscard]] PyObject* release() noexcept {
        PyObject* p = p_;
        p_ = nullptr;
        return p;
    }

    // Releases the held reference now.
    void reset() noexcept {
        PyObject* old = p_;
        p_ = nullptr;
        Py_XDECREF(old);
    }

private:
    explicit ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace marlstone
