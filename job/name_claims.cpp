// Claiming new names on disk: the settings read once, the exclusive create
// of each file through the host, the reading of why a create failed, and
// the removal of claims that no copy filled.
#include "job/name_claims.h"

#include "job/job_steps.h"
#include "job/job_texts.h"
#include "runtime/pending_exception_aside.h"
#include "runtime/runtime_services.h"

#include <cerrno>
#include <cstring>

namespace marlstone {
namespace {

bool is_plain_text(PyObject* obj) {
    return PyString_CheckExact(obj) || PyUnicode_CheckExact(obj);
}

// The errno of the pending exception, which stays pending (normalized);
// 0 when it has none.
int pending_errno() {
    PyObject* raw_type = nullptr;
    PyObject* raw_value = nullptr;
    PyObject* raw_traceback = nullptr;
    PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
    PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
    ref type = ref::steal(raw_type);
    ref value = ref::steal(raw_value);
    ref traceback = ref::steal(raw_traceback);
    int code = 0;
    if (value && PyObject_TypeCheck(value.get(), reinterpret_cast<PyTypeObject*>(PyExc_EnvironmentError))) {
        PyObject* number = reinterpret_cast<PyEnvironmentErrorObject*>(value.get())->myerrno;
        if (number && PyInt_Check(number)) code = static_cast<int>(PyInt_AS_LONG(number));
    }
    // Handed back whole: PyErr_Restore takes over the three references.
    PyErr_Restore(type.release(), value.release(), traceback.release());
    return code;
}

// Errors that say only that this claim cannot be made: the file system
// refused it, the path has a form the host cannot take, or the host lacks
// the call. Anything else (an interrupt, memory running out) stops the job.
bool only_this_claim_failed() {
    return exception_matches(PyExc_EnvironmentError) || exception_matches(PyExc_TypeError) ||
           exception_matches(PyExc_ValueError) || exception_matches(PyExc_AttributeError);
}

// Reads the pending exception of a failed create. An existing file (or
// folder, or link) is a taken name; the exception is cleared unless the job
// must stop.
claim_result why_not_made() {
    if (!only_this_claim_failed()) return claim_result::failed;
    const bool exists = exception_matches(PyExc_EnvironmentError) && pending_errno() == EEXIST;
    PyErr_Clear();
    return exists ? claim_result::taken : claim_result::dropped;
}

// <left> + <right> of two plain strings. A text that does not decode (a
// byte string beside a unicode one) leaves `out` empty with no exception:
// the job's own path meets the same error at its own step.
bool add_text(PyObject* left, PyObject* right, ref& out) {
    out = ref::steal(PyNumber_Add(left, right));
    if (out) return true;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeError)) return false;
    PyErr_Clear();
    return true;
}

// `to_<kind>_dir` + os.sep, or empty (no claims) when either is not a
// plain string.
bool folder_base(PyObject* dir_global, PyObject* sep, ref& base) {
    ref dir = get_global(dir_global);
    if (!dir) return false;
    if (!is_plain_text(dir.get()) || !is_plain_text(sep)) return true;
    return add_text(dir.get(), sep, base);
}

bool same_text(PyObject* a, PyObject* b) {
    if (PyString_CheckExact(a) && PyString_CheckExact(b)) {
        return PyString_GET_SIZE(a) == PyString_GET_SIZE(b) &&
               std::memcmp(PyString_AS_STRING(a), PyString_AS_STRING(b),
                           static_cast<std::size_t>(PyString_GET_SIZE(a))) == 0;
    }
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        return PyUnicode_GET_SIZE(a) == PyUnicode_GET_SIZE(b) &&
               std::memcmp(PyUnicode_AS_UNICODE(a), PyUnicode_AS_UNICODE(b),
                           static_cast<std::size_t>(PyUnicode_GET_SIZE(a)) * sizeof(Py_UNICODE)) == 0;
    }
    return false;
}

}  // namespace

bool claim_settings::prepare() {
    ref os = get_global(names.os);
    if (!os) return false;
    // O_BINARY stands only where files have a text mode; without any of the
    // others the host cannot create exclusively, and nothing is claimed.
    ref flags;
    for (PyObject* name : {names.O_WRONLY.get(), names.O_CREAT.get(), names.O_EXCL.get(), names.O_BINARY.get()}) {
        ref flag = get_attr(os.get(), name);
        if (!flag) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            if (name == names.O_BINARY) continue;
            return true;
        }
        flags = flags ? ref::steal(PyNumber_Or(flags.get(), flag.get())) : std::move(flag);
        if (!flags) return false;
    }
    // Read and write for everyone, less the umask: what open() gives.
    ref mode = ref::steal(PyInt_FromLong(0666));
    if (!mode) return false;
    ref sep = get_attr(os.get(), names.sep);
    if (!sep) return false;
    ref xml_base;
    ref jpg_base;
    if (!folder_base(names.to_xml_dir, sep.get(), xml_base)) return false;
    if (!folder_base(names.to_jpg_dir, sep.get(), jpg_base)) return false;
    if (!xml_base || !jpg_base) return true;
    flags_ = std::move(flags);
    mode_ = std::move(mode);
    xml_base_ = std::move(xml_base);
    jpg_base_ = std::move(jpg_base);
    return true;
}

claim_result claimed_file::make(const claim_settings& settings, PyObject* base, PyObject* to_name,
                                PyObject* ext) {
    // The claim of an earlier draw for this pair is given back first.
    release();
    if (!is_plain_text(to_name)) return claim_result::dropped;
    ref stem;
    if (!add_text(base, to_name, stem)) return claim_result::failed;
    if (!stem) return claim_result::dropped;
    ref path;
    if (!add_text(stem.get(), ext, path)) return claim_result::failed;
    if (!path) return claim_result::dropped;

    ref open = global_attr(names.os, names.open);
    if (!open) return why_not_made();
    const ref args = ref::steal(PyTuple_Pack(3, path.get(), settings.flags(), settings.mode()));
    if (!args) return claim_result::failed;
    const ref fd = call(open.get(), args.get(), nullptr);
    if (!fd) return why_not_made();
    // The file stands now, and is this run's.
    path_ = std::move(path);

    ref close = global_attr(names.os, names.close);
    if (close && call_one_arg(close.get(), fd.get())) return claim_result::made;
    return why_not_made() == claim_result::failed ? claim_result::failed : claim_result::made;
}

void claimed_file::keep_if_at(PyObject* to_file) {
    if (path_ && !same_text(path_.get(), to_file)) release();
}

void claimed_file::release() noexcept {
    if (!path_) return;
    const ref path = std::move(path_);
    const pending_exception_aside aside(PyThreadState_GET());
    // A file that holds anything is not this claim's to remove: a copy has
    // written to it.
    ref getsize = os_path_attr(names.getsize);
    if (!getsize) return;
    const ref size = call_one_arg(getsize.get(), path.get());
    if (!size || is_true(size.get()) != 0) return;
    ref remove = global_attr(names.os, names.remove);
    if (remove) call_one_arg(remove.get(), path.get());
}

claim_result claim_pair(const claim_settings& settings, pair_claims& claims) {
    if (!settings.enabled()) return claim_result::dropped;
    ref to_name = get_global(names.to_name);
    if (!to_name) return claim_result::failed;
    const claim_result xml = claims.xml.make(settings, settings.xml_base(), to_name.get(), texts.dot_xml);
    if (xml == claim_result::taken || xml == claim_result::failed) return xml;
    return claims.jpg.make(settings, settings.jpg_base(), to_name.get(), texts.dot_jpg);
}

}  // namespace marlstone
