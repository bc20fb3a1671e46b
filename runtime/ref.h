// Owning and lent references to host objects.
//
// `ref` owns exactly one reference and releases it exactly once: when it is
// destroyed, reset or assigned over. It is move-only, so a reference cannot
// be released twice by accident and cannot be forgotten on an early return.
// A plain `PyObject*` is always a lent reference: valid while its owner
// holds it, never released by whoever received it.
//
// `process_lifetime_ref` is the owner of a process-wide value (the start-up
// values), held for the life of the process: it holds one reference until
// it is given another, and then releases the old one, so that start-up,
// run again after a failed import, replaces its values instead of leaking
// them; the last one is never released, not even at exit.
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

// Has no destructor of its own: static destructors run after the host has
// been finalized, so the last value held is deliberately never released.
// Reads give the lent pointer, so that it passes wherever a `PyObject*` is
// taken.
class process_lifetime_ref {
public:
    constexpr process_lifetime_ref() noexcept = default;
    process_lifetime_ref(const process_lifetime_ref&) = delete;
    process_lifetime_ref& operator=(const process_lifetime_ref&) = delete;

    // Takes over `fresh` (which may be empty) and releases what was held
    // before. Returns the new value, lent.
    PyObject* set(ref fresh) noexcept {
        PyObject* old = p_;
        p_ = fresh.release();
        Py_XDECREF(old);
        return p_;
    }
    void clear() noexcept { set(ref()); }

    PyObject* get() const noexcept { return p_; }
    operator PyObject*() const noexcept { return p_; }

private:
    PyObject* p_ = nullptr;
};

}  // namespace marlstone
