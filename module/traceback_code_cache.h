// The traceback code cache: the code objects built for failure reports,
// kept sorted by key so that a report for a key seen before reuses its
// code object instead of building strings and a code object again.
//
// Key: the step line when the implementation line is not reported, the
// negated implementation line when it is; 0 is never stored.
#pragma once

#include "runtime/ref.h"

#include <vector>

namespace marlstone {

class traceback_code_cache {
public:
    // Entries are added this many at a time.
    static constexpr int growth = 64;

    // A new reference to the code object cached under `key`, or empty.
    ref lookup(int key) const;
    // Stores `code` under `key` with a reference of its own. Meant for a key
    // that lookup() has just missed; a key already held keeps its entry. A
    // key of 0, or an array that cannot be allocated or grown, stores
    // nothing.
    void insert(int key, PyCodeObject* code);

    int count() const noexcept { return count_; }
    int capacity() const noexcept { return capacity_; }
    // The keys in array order, for the tests. Defined here, so that the
    // module, which never asks, links nothing of the C++ library for it.
    std::vector<int> keys() const {
        std::vector<int> out;
        out.reserve(count_);
        for (int k = 0; k < count_; ++k) out.push_back(entries_[k].key);
        return out;
    }

    // Releases the array and its references. The module's own cache lives
    // for the process and is never released; this is for caches made for
    // a shorter life, such as a test's.
    void release();

private:
    struct entry {
        int key;
        PyCodeObject* code;
    };
    // The first position whose key is not less than `key`; needs count_ > 0.
    int position(int key) const;

    entry* entries_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// The module's cache, held for the life of the process.
inline traceback_code_cache code_cache;

}  // namespace marlstone
