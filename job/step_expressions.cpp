// The expressions of the copy-rename job's steps that hold no failure point.
#include "job/step_expressions.h"

#include "job/global_access.h"
#include "job/job_names.h"
#include "job/job_texts.h"
#include "job/job_values.h"
#include "runtime/pending_exception_aside.h"
#include "runtime/runtime_services.h"

#include <cerrno>

namespace marlstone {

namespace {

// os.path.join(<dir_global>, second()): the one join of the job, with the
// join fetched first, then the folder looked up, then the second part made.
template <class SecondPart>
ref join_path(PyObject* dir_global, SecondPart second) {
    ref join = os_path_attr(names.join);
    if (!join) return ref();
    ref dir = get_global(dir_global);
    if (!dir) return ref();
    ref last = second();
    if (!last) return ref();
    PyObject* args[] = {nullptr, dir.get(), last.get()};  // [0]: room for a self
    return call_method_args(std::move(join), args, 2);
}

// fn(<arg_global>), with `fn` already fetched (an empty `fn` is a failed
// fetch) before its argument is looked up.
ref call_on_global(ref fn, PyObject* arg_global) {
    if (!fn) return ref();
    ref arg = get_global(arg_global);
    if (!arg) return ref();
    return call_one_arg(fn.get(), arg.get());
}

// 1: os.path.lexists(os.path.join(<dir_global>, to_name + ext)), 0: not, -1: failure.
int stands_on_disk(PyObject* dir_global, PyObject* ext) {
    ref lexists = os_path_attr(names.lexists);
    if (!lexists) return -1;
    ref path = join_name_and_ext(dir_global, names.to_name, ext);
    if (!path) return -1;
    ref found = call_method_one_arg(std::move(lexists), path.get());
    if (!found) return -1;
    return is_true(found.get());
}

}  // namespace

bool import_and_bind(PyObject* module_name) {
    ref module = import_module(module_name, nullptr, -1);
    return module && bind(module_name, module);
}

ref argv_item(Py_ssize_t k) {
    ref argv = global_attr(names.sys, names.argv);
    if (!argv) return ref();
    return get_item_at(argv.get(), k);
}

bool bind_argv_item(PyObject* target, Py_ssize_t k) {
    ref item = argv_item(k);
    return item && bind(target, item);
}

ref join_dir_and_text(PyObject* dir_global, PyObject* text) {
    return join_path(dir_global, [text] { return ref::borrow(text); });
}

ref join_two_globals(PyObject* dir_global, PyObject* part_global) {
    return join_path(dir_global, [part_global] { return get_global(part_global); });
}

ref join_name_and_ext(PyObject* dir_global, PyObject* base_global, PyObject* ext) {
    return join_path(dir_global, [base_global, ext] {
        ref base = get_global(base_global);
        if (!base) return ref();
        return ref::steal(PyNumber_Add(base.get(), ext));
    });
}

bool bind_join(PyObject* target, PyObject* dir_global, PyObject* text) {
    ref joined = join_dir_and_text(dir_global, text);
    return joined && bind(target, joined);
}

bool bind_join_name_and_ext(PyObject* target, PyObject* dir_global, PyObject* base_global, PyObject* ext) {
    ref joined = join_name_and_ext(dir_global, base_global, ext);
    return joined && bind(target, joined);
}

ref call_os_on_global(PyObject* attr, PyObject* arg_global) {
    return call_on_global(global_attr(names.os, attr), arg_global);
}

int folder_exists(PyObject* dir_global) {
    ref result = call_on_global(os_path_attr(names.exists), dir_global);
    return result ? is_true(result.get()) : -1;
}

bool make_folder(PyObject* dir_global) {
    if (call_os_on_global(names.makedirs, dir_global)) return true;
    if (pending_errno() != EEXIST) return false;
    int made_by_another = 0;
    {
        const pending_exception_aside aside(PyThreadState_GET());
        ref found = call_on_global(os_path_attr(names.isdir), dir_global);
        made_by_another = found ? is_true(found.get()) : -1;
    }
    if (made_by_another != 1) return false;
    PyErr_Clear();
    return true;
}

// A folder that the host cannot list (one that may be written but not
// read, or a file where the folder should be) is no reason to stop a job
// that only makes files there: the guard then checks every new name on
// disk, and a folder that cannot take the copies fails at the copy, as it
// would without the guard.
bool take_destination_listing(name_guard& guard, PyObject* dir_global, std::string_view ext) {
    ref taken = call_os_on_global(names.listdir, dir_global);
    if (!taken) {
        if (!exception_matches(PyExc_EnvironmentError)) return false;
        PyErr_Clear();
        guard.check_on_disk();
        return true;
    }
    return guard.add_listing(taken.get(), ext);
}

ref draw_uuid_text() {
    ref uuid1 = global_attr(names.uuid, names.uuid1);
    if (!uuid1) return ref();
    ref uuid = call_method_no_arg(std::move(uuid1));
    if (!uuid) return ref();
    ref text = call_one_arg(reinterpret_cast<PyObject*>(&PyString_Type), uuid.get());
    if (!text) return ref();
    return slice_to(text.get(), 8, job_values.slice_to_8);
}

int name_taken(const name_guard& guard, PyObject* drawn, bool& by_value, uint32_t& value) {
    by_value = guard.decides_by_value() && name_guard::digits_of(drawn, value);
    if (by_value) return guard.taken(value) ? 1 : 0;
    const int xml = stands_on_disk(names.to_xml_dir, texts.dot_xml);
    if (xml != 0) return xml;
    return stands_on_disk(names.to_jpg_dir, texts.dot_jpg);
}

void raise_no_free_name() {
    ref to_name = get_global(names.to_name);
    if (!to_name) return;
    ref args = ref::steal(Py_BuildValue("(isO)", EEXIST, "File exists: no free new name after 100 draws",
                                        to_name.get()));
    if (args) PyErr_SetObject(PyExc_OSError, args.get());
}

bool copy_file(PyObject* temporary) {
    ref copy = global_attr(names.shutil, names.copy);
    if (!copy) return false;
    ref from = get_global(names.from_file);
    if (!from) return false;
    ref to = temporary ? ref::borrow(temporary) : get_global(names.to_file);
    if (!to) return false;
    PyObject* args[] = {nullptr, from.get(), to.get()};  // [0]: room for a self
    return static_cast<bool>(call_method_args(std::move(copy), args, 2));
}

bool bind_destination(PyObject* dir_global, PyObject* ext, staged_file& file) {
    ref joined = join_name_and_ext(dir_global, names.to_name, ext);
    if (!joined || !bind(names.to_file, joined)) return false;
    file.final_path = std::move(joined);
    return true;
}

bool stage(staging_folder& folder, staged_file& file) {
    if (!folder.enabled()) return true;
    file.temporary = folder.temporary();
    file.written = file.temporary != nullptr;
    return file.written;
}

ref record_text() {
    ref format = get_attr(texts.fmt_record, names.format);
    if (!format) return ref();
    ref basename = get_global(names.basename);
    if (!basename) return ref();
    ref to_name = get_global(names.to_name);
    if (!to_name) return ref();
    PyObject* args[] = {nullptr, basename.get(), to_name.get()};  // [0]: room for a self
    return call_method_args(std::move(format), args, 2);
}

ref progress_text() {
    ref format = get_attr(texts.fmt_progress, names.format);
    if (!format) return ref();
    ref i = get_global(names.i);
    if (!i) return ref();
    ref position = add_int_const(i.get(), job_values.int_one, 1);
    if (!position) return ref();
    ref num = get_global(names.num);
    if (!num) return ref();
    ref basename = get_global(names.basename);
    if (!basename) return ref();
    ref to_name = get_global(names.to_name);
    if (!to_name) return ref();
    PyObject* args[] = {nullptr, position.get(), num.get(), basename.get(), to_name.get()};  // [0]: room for a self
    return call_method_args(std::move(format), args, 4);
}

}  // namespace marlstone
