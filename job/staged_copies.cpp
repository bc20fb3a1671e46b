// Staged copies: the hidden folders and their temporaries, the ways of
// giving a final name, and the undoing of a pair that stopped part-way.
#include "job/staged_copies.h"

#include "job/global_access.h"
#include "job/job_names.h"
#include "job/job_texts.h"
#include "runtime/pending_exception_aside.h"
#include "runtime/runtime_services.h"

#include <cerrno>

namespace marlstone {
namespace {

bool is_plain_text(PyObject* obj) {
    return PyString_CheckExact(obj) || PyUnicode_CheckExact(obj);
}

// os.<attr>(args...), each argument lent.
template <typename... Args>
ref call_os(PyObject* attr, Args... args) {
    ref fn = global_attr(names.os, attr);
    if (!fn) return ref();
    const ref packed = ref::steal(PyTuple_Pack(sizeof...(args), args...));
    if (!packed) return ref();
    return call(fn.get(), packed.get(), nullptr);
}

// A failed call whose file already exists names a taken name: the error is
// cleared. Anything else stays pending.
publish_result taken_or_failed() {
    if (pending_errno() != EEXIST) return publish_result::failed;
    PyErr_Clear();
    return publish_result::taken;
}

// The errors by which a file system says it has no hard links (FAT, some
// network shares), rather than that this one link is refused.
bool links_unsupported() {
    const int code = pending_errno();
    if (code == EPERM || code == EOPNOTSUPP || code == ENOSYS) return true;
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
    if (code == ENOTSUP) return true;
#endif
    return false;
}

// Removes a file of the run's own whatever is pending, keeping that as it
// was. A copy has its source's permission bits, and Windows refuses to
// remove a read-only file (EACCES): refused so, the file is made writable
// by its owner and removed again.
void unlink_quietly(PyObject* path) noexcept {
    const pending_exception_aside aside(PyThreadState_GET());
    if (call_os(names.unlink, path) || pending_errno() != EACCES) return;
    PyErr_Clear();
    const ref writable = ref::steal(PyInt_FromLong(0600));
    if (writable && call_os(names.chmod, path, writable.get())) call_os(names.unlink, path);
}

}  // namespace

// --- publisher ---------------------------------------------------------------

bool publisher::prepare() {
    ref os = get_global(names.os);
    if (!os) return false;
    ref link = get_attr(os.get(), names.link);
    if (!link) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        way_ = way::rename;
        return true;
    }
    // The exclusive create of a final name, for a file system without hard
    // links; O_BINARY stands only where files have a text mode.
    ref flags;
    for (PyObject* name : {names.O_WRONLY.get(), names.O_CREAT.get(), names.O_EXCL.get(), names.O_BINARY.get()}) {
        ref flag = get_attr(os.get(), name);
        if (!flag) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            if (name == names.O_BINARY) continue;
            flags.reset();
            break;
        }
        flags = flags ? ref::steal(PyNumber_Or(flags.get(), flag.get())) : std::move(flag);
        if (!flags) return false;
    }
    claim_flags_ = std::move(flags);
    way_ = way::link;
    return true;
}

publish_result publisher::put(PyObject* temporary, PyObject* final_path) {
    if (way_ == way::rename) {
        if (call_os(names.rename, temporary, final_path)) return publish_result::published;
        return taken_or_failed();
    }
    if (way_ == way::claim_then_rename) return claim_then_rename(temporary, final_path);
    if (call_os(names.link, temporary, final_path)) return publish_result::published;
    if (!links_unsupported() || !claim_flags_) return taken_or_failed();
    PyErr_Clear();
    way_ = way::claim_then_rename;
    return claim_then_rename(temporary, final_path);
}

publish_result publisher::claim_then_rename(PyObject* temporary, PyObject* final_path) {
    // Read and write for everyone, less the umask: what open() gives.
    const ref mode = ref::steal(PyInt_FromLong(0666));
    if (!mode) return publish_result::failed;
    const ref fd = call_os(names.open, final_path, claim_flags_.get(), mode.get());
    if (!fd) return taken_or_failed();
    // The claim stands, empty, until the rename puts the whole copy there.
    if (call_os(names.close, fd.get()) && call_os(names.rename, temporary, final_path)) {
        return publish_result::published;
    }
    unlink_quietly(final_path);
    return publish_result::failed;
}

bool publisher::take_back(PyObject* temporary, PyObject* final_path) {
    if (way_ == way::link) return static_cast<bool>(call_os(names.unlink, final_path));
    return static_cast<bool>(call_os(names.rename, final_path, temporary));
}

bool publisher::settle(PyObject* temporary) {
    return way_ != way::link || call_os(names.unlink, temporary);
}

// --- staging_folder --------------------------------------------------------------

bool staging_folder::prepare(PyObject* dir, PyObject* sep, long pid, PyObject* name) {
    ref base = ref::steal(PyNumber_Add(dir, sep));
    if (!base) {
        // A byte string beside a unicode one that does not decode: the job's
        // own paths meet the same error at their own steps.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeError)) return false;
        PyErr_Clear();
        return true;
    }
    base_ = std::move(base);
    sep_ = ref::borrow(sep);
    name_ = ref::borrow(name);
    pid_ = pid;
    return true;
}

// <base>.marlstone-<pid>-<n> for the first n that no one has made yet: an
// exclusive mkdir, readable by this user alone.
bool staging_folder::make_folder() {
    const ref mode = ref::steal(PyInt_FromLong(0700));
    if (!mode) return false;
    constexpr int tries = 100;
    for (int n = 0;; ++n) {
        const ref leaf = ref::steal(PyString_FromFormat(staging_folder_format, pid_, n));
        if (!leaf) return false;
        ref folder = ref::steal(PyNumber_Add(base_.get(), leaf.get()));
        if (!folder) return false;
        if (call_os(names.mkdir, folder.get(), mode.get())) {
            ref temporary = ref::steal(PyNumber_Add(folder.get(), sep_.get()));
            if (temporary) temporary = ref::steal(PyNumber_Add(temporary.get(), name_.get()));
            folder_ = std::move(folder);
            if (!temporary) return false;
            temporary_ = std::move(temporary);
            return true;
        }
        // Left by another run, or by a run of the same number that was
        // killed: the next number.
        if (n + 1 == tries || pending_errno() != EEXIST) return false;
        PyErr_Clear();
    }
}

PyObject* staging_folder::temporary() {
    if (!temporary_ && !make_folder()) return nullptr;
    return temporary_.get();
}

void staging_folder::remove() noexcept {
    if (!folder_) return;
    const ref folder = std::move(folder_);
    temporary_.reset();
    // The temporary is gone after every pair, whole or undone; a folder
    // that still holds it (its removal failed too) stays, as a kill would
    // leave it.
    const pending_exception_aside aside(PyThreadState_GET());
    call_os(names.rmdir, folder.get());
}

bool run_staging::prepare() {
    if (!how.prepare()) return false;
    ref os = get_global(names.os);
    if (!os) return false;
    ref sep = get_attr(os.get(), names.sep);
    if (!sep) return false;
    // The process's number makes the hidden folder's name; a host without
    // it still gets a folder of its own, by the exclusive mkdir.
    long pid = 0;
    ref getpid = get_attr(os.get(), names.getpid);
    ref number = getpid ? call_no_arg(getpid.get()) : ref();
    if (number) {
        pid = PyInt_AsLong(number.get());
        if (pid == -1 && PyErr_Occurred()) return false;
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
    } else {
        return false;
    }
    // Both folders are staged, or neither: a pair is published whole.
    ref xml_dir = get_global(names.to_xml_dir);
    if (!xml_dir) return false;
    ref jpg_dir = get_global(names.to_jpg_dir);
    if (!jpg_dir) return false;
    if (!is_plain_text(xml_dir.get()) || !is_plain_text(jpg_dir.get()) || !is_plain_text(sep.get())) {
        return true;
    }
    if (!xml.prepare(xml_dir.get(), sep.get(), pid, texts.staged_xml)) return false;
    if (!jpg.prepare(jpg_dir.get(), sep.get(), pid, texts.staged_jpg)) return false;
    if (!xml.enabled() || !jpg.enabled()) {
        xml = staging_folder();
        jpg = staging_folder();
    }
    return true;
}

// --- staged_pair -------------------------------------------------------------------

publish_result staged_pair::publish(publisher& how) {
    if (!staged()) return publish_result::published;
    const publish_result image = how.put(jpg.temporary, jpg.final_path.get());
    if (image != publish_result::published) return image;
    jpg.published = true;
    const publish_result annotation = how.put(xml.temporary, xml.final_path.get());
    if (annotation == publish_result::published) {
        xml.published = true;
        return annotation;
    }
    if (annotation == publish_result::failed) return annotation;
    // The annotation's name is taken: the image may not stay under it.
    if (!how.take_back(jpg.temporary, jpg.final_path.get())) return publish_result::failed;
    jpg.published = false;
    return publish_result::taken;
}

bool staged_pair::settle(publisher& how) {
    if (!staged()) {
        settled_ = true;
        return true;
    }
    if (!how.settle(jpg.temporary)) return false;
    jpg.written = false;
    if (!how.settle(xml.temporary)) return false;
    xml.written = false;
    settled_ = true;
    return true;
}

void staged_pair::undo() noexcept {
    if (settled_) return;
    for (staged_file* file : {&jpg, &xml}) {
        if (file->published) unlink_quietly(file->final_path.get());
        if (file->written) unlink_quietly(file->temporary);
    }
}

}  // namespace marlstone
