// The traceback code cache's sorted array: bisection, insertion, growth.
#include "module/traceback_code_cache.h"

#include <cstring>

namespace marlstone {

int traceback_code_cache::position(int key) const {
    const int n = count_;
    // A key above all others goes at the end without a search.
    if (key > entries_[n - 1].key) return n;
    int start = 0;
    int end = n - 1;
    int mid = 0;
    while (start < end) {
        mid = start + (end - start) / 2;
        if (key < entries_[mid].key) {
            end = mid;
        } else if (key > entries_[mid].key) {
            start = mid + 1;
        } else {
            return mid;
        }
    }
    // `mid` is the last entry probed, and the key belongs just before or just after it. With keys
    // -340, 12, 40 and key 20, the only probe is position 1 (12), so the result is 2. A single
    // entry skips the loop and leaves mid at 0.
    return key <= entries_[mid].key ? mid : mid + 1;
}

ref traceback_code_cache::lookup(int key) const {
    if (key == 0 || !entries_) return ref();
    const int pos = position(key);
    // The position may be one past the end, so the bound is tested before the entry is read.
    if (pos >= count_ || entries_[pos].key != key) return ref();
    return ref::borrow(reinterpret_cast<PyObject*>(entries_[pos].code));
}

void traceback_code_cache::insert(int key, PyCodeObject* code) {
    if (key == 0) return;
    if (!entries_) {
        auto* fresh = static_cast<entry*>(PyMem_Malloc(growth * sizeof(entry)));
        if (!fresh) return;
        entries_ = fresh;
        entries_[0] = {key, code};
        count_ = 1;
        capacity_ = growth;
        Py_INCREF(code);
        return;
    }
    const int pos = position(key);
    if (pos < count_ && entries_[pos].key == key) return;
    if (count_ == capacity_) {
        const int grown = capacity_ + growth;
        // The result goes into a separate pointer: if growing fails, the old array is still held
        // and its entries stay usable.
        auto* moved = static_cast<entry*>(PyMem_Realloc(entries_, grown * sizeof(entry)));
        if (!moved) return;
        entries_ = moved;
        capacity_ = grown;
    }
    // The ranges overlap, hence memmove; the growth above guarantees room for one more entry.
    std::memmove(entries_ + pos + 1, entries_ + pos, (count_ - pos) * sizeof(entry));
    entries_[pos] = {key, code};
    ++count_;
    Py_INCREF(code);
}

void traceback_code_cache::release() {
    // The fields are emptied before any reference is dropped, so code run by a release finds an
    // empty cache, not a half-freed array.
    entry* old = entries_;
    const int n = count_;
    entries_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    for (int k = 0; k < n; ++k) Py_DECREF(old[k].code);
    PyMem_Free(old);
}

}  // namespace marlstone
