// The copy-rename job: the module body, one straight sequence of steps in
// the module namespace. Every step line below is the line the importer sees
// in "marlstone.py" when that step fails; each failing call is its own
// failure point. The per-pair steps are in job/pair_steps.cpp.
#include "job/copy_rename_job.h"

#include "job/job_steps.h"
#include "job/name_guard.h"
#include "job/pair_steps.h"
#include "job/prefix_check.h"
#include "runtime/runtime_services.h"

namespace marlstone {

namespace {

bool import_and_bind(PyObject* module_name) {
    ref module = import_module(module_name, nullptr, -1);
    return module && bind(module_name, module);
}

// Item k of sys.argv, sys and its argv fetched anew.
ref argv_item(Py_ssize_t k) {
    ref argv = global_attr(names.sys, names.argv);
    if (!argv) return nullptr;
    return get_item_at(argv.get(), k);
}

bool bind_argv_item(PyObject* target, Py_ssize_t k) {
    ref item = argv_item(k);
    return item && bind(target, item);
}

// Outside the loop: os.path.join(<dir_global>, <part>) through a packed
// tuple, where `part` is a string constant or, when `part_is_global`, the
// name of a global looked up after the folder.
ref join_before_loop(PyObject* dir_global, PyObject* part, bool part_is_global) {
    ref join = os_path_attr(names.join);
    if (!join) return nullptr;
    ref dir = get_global(dir_global);
    if (!dir) return nullptr;
    ref second = part_is_global ? get_global(part) : ref::borrow(part);
    if (!second) return nullptr;
    return call_tuple(join.get(), std::move(dir), std::move(second));
}

bool bind_join(PyObject* target, PyObject* dir_global, PyObject* part) {
    ref joined = join_before_loop(dir_global, part, false);
    return joined && bind(target, joined);
}

// os.<attr>(<arg_global>), the callable fetched before its argument.
ref call_os_on_global(PyObject* attr, PyObject* arg_global) {
    ref fn = global_attr(names.os, attr);
    if (!fn) return nullptr;
    ref arg = get_global(arg_global);
    if (!arg) return nullptr;
    return call_one_arg(fn.get(), arg.get());
}

// 1: os.path.exists(<dir_global>) is true, 0: false, -1: failure.
int folder_exists(PyObject* dir_global) {
    ref exists = os_path_attr(names.exists);
    if (!exists) return -1;
    ref dir = get_global(dir_global);
    if (!dir) return -1;
    ref result = call_one_arg(exists.get(), dir.get());
    if (!result) return -1;
    return is_true(result.get());
}

bool import_modules() {
    if (!import_and_bind(names.os)) MS_FAIL(1);
    if (!import_and_bind(names.shutil)) MS_FAIL(2);
    if (!import_and_bind(names.sys)) MS_FAIL(3);
    if (!import_and_bind(names.uuid)) MS_FAIL(4);
    return true;
}

bool read_arguments() {
    if (!bind_argv_item(names.from_dir, 1)) MS_FAIL(6);
    if (!bind_argv_item(names.to_dir, 2)) MS_FAIL(7);
    if (!bind(names.prefix, Py_None)) MS_FAIL(9);
    ref argv = global_attr(names.sys, names.argv);
    if (!argv) MS_FAIL(10);
    Py_ssize_t count = PyObject_Size(argv.get());
    if (count < 0) MS_FAIL(10);
    argv.reset();
    if (count <= 3) return true;
    ref prefix = argv_item(3);
    if (!prefix) MS_FAIL(11);
    // Refused before anything is made in the destination.
    if (!check_plain_name(prefix.get())) MS_FAIL(11);
    if (!bind(names.prefix, prefix)) MS_FAIL(11);
    return true;
}

bool derive_folders() {
    if (!bind_join(names.from_xml_dir, names.from_dir, names.Annotations)) MS_FAIL(13);
    if (!bind_join(names.from_jpg_dir, names.from_dir, names.JPEGImages)) MS_FAIL(14);
    if (!bind_join(names.to_xml_dir, names.to_dir, names.Annotations)) MS_FAIL(15);
    if (!bind_join(names.to_jpg_dir, names.to_dir, names.JPEGImages)) MS_FAIL(16);
    return true;
}

bool make_destination_folders() {
    int xml_exists = folder_exists(names.to_xml_dir);
    if (xml_exists < 0) MS_FAIL(18);
    if (!xml_exists && !call_os_on_global(names.makedirs, names.to_xml_dir)) MS_FAIL(19);
    int jpg_exists = folder_exists(names.to_jpg_dir);
    if (jpg_exists < 0) MS_FAIL(20);
    if (!jpg_exists && !call_os_on_global(names.makedirs, names.to_jpg_dir)) MS_FAIL(21);
    return true;
}

bool open_rename_list() {
    if (!bind(names.file_name, names.rename_txt)) MS_FAIL(23);
    int prefixed = has_prefix();
    if (prefixed < 0) MS_FAIL(24);
    if (prefixed && !bind_sum(names.file_name, names.prefix, names.file_name)) MS_FAIL(25);
    ref path = join_before_loop(names.to_dir, names.file_name, true);
    if (!path) MS_FAIL(27);
    ref file = call_tuple(startup.open, std::move(path), ref::borrow(names.w));
    if (!file) MS_FAIL(27);
    if (!bind(names.rename_file, file)) MS_FAIL(27);
    return true;
}

// The source listing, then the destination listings that the guard needs
// before the first pair.
bool list_folders(name_guard& guard) {
    ref listing = call_os_on_global(names.listdir, names.from_xml_dir);
    if (!listing) MS_FAIL(29);
    if (!bind(names.names, listing)) MS_FAIL(29);
    listing.reset();
    ref prefix = get_global(names.prefix);
    if (!prefix) MS_FAIL(29);
    if (!guard.start(prefix.get())) MS_FAIL(29);
    prefix.reset();
    ref xml_taken = call_os_on_global(names.listdir, names.to_xml_dir);
    if (!xml_taken) MS_FAIL(29);
    if (!guard.add_listing(xml_taken.get(), ".xml")) MS_FAIL(29);
    xml_taken.reset();
    ref jpg_taken = call_os_on_global(names.listdir, names.to_jpg_dir);
    if (!jpg_taken) MS_FAIL(29);
    if (!guard.add_listing(jpg_taken.get(), ".jpg")) MS_FAIL(29);
    return true;
}

bool count_names() {
    ref listing = get_global(names.names);
    if (!listing) MS_FAIL(30);
    Py_ssize_t count = PyObject_Size(listing.get());
    if (count < 0) MS_FAIL(30);
    ref num = ref::steal(PyInt_FromSsize_t(count));
    if (!num) MS_FAIL(30);
    if (!bind(names.num, num)) MS_FAIL(30);
    return true;
}

// The loop of line 32; the walked sequence is released when this returns.
bool copy_pairs(name_guard& guard) {
    ref num = get_global(names.num);
    if (!num) MS_FAIL(32);
    ref positions = call_one_arg(startup.range, num.get());
    if (!positions) MS_FAIL(32);
    num.reset();
    sequence_walk walk(std::move(positions));
    if (!walk.ok()) MS_FAIL(32);
    for (;;) {
        ref i;
        int more = walk.next(i);
        if (more < 0) MS_FAIL(32);
        if (more == 0) return true;
        if (!bind(names.i, i)) MS_FAIL(32);
        i.reset();
        if (!run_pair(guard)) return false;
    }
}

bool finish() {
    ref close = global_attr(names.rename_file, names.close);
    if (!close) MS_FAIL(52);
    if (!call_no_arg(close.get())) MS_FAIL(52);
    ref test = ref::steal(PyDict_New());
    if (!test) MS_FAIL(1);
    if (!bind(names.test_, test)) MS_FAIL(1);
    return true;
}

}  // namespace

bool run_copy_rename_job() {
    name_guard guard;
    return import_modules() && read_arguments() && derive_folders() &&
           make_destination_folders() && open_rename_list() && list_folders(guard) &&
           count_names() && copy_pairs(guard) && finish();
}

}  // namespace marlstone
