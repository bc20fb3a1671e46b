// The copy-rename job: the module body, one straight sequence of steps in
// the module namespace. Every step line below is the line the importer sees
// in "marlstone.py" when that step fails; each failing call is its own
// failure point. All of the job's failure points live in this one file, so
// that no two of them share an implementation line: the traceback code cache
// keys on that line alone.
#include "job/copy_rename_job.h"

#include "job/job_names.h"
#include "job/job_steps.h"
#include "job/job_texts.h"
#include "job/job_values.h"
#include "job/name_guard.h"
#include "job/prefix_check.h"
#include "job/staged_copies.h"
#include "runtime/failure_record.h"
#include "runtime/pending_exception_aside.h"
#include "runtime/runtime_services.h"

#include <cerrno>

namespace marlstone {

namespace {

bool import_and_bind(PyObject* module_name) {
    ref module = import_module(module_name, nullptr, -1);
    return module && bind(module_name, module);
}

// Item k of sys.argv, sys and its argv fetched anew.
ref argv_item(Py_ssize_t k) {
    ref argv = global_attr(names.sys, names.argv);
    if (!argv) return ref();
    return get_item_at(argv.get(), k);
}

bool bind_argv_item(PyObject* target, Py_ssize_t k) {
    ref item = argv_item(k);
    return item && bind(target, item);
}

// Outside the loop: os.path.join(<dir_global>, <second>) through a packed
// tuple, with the join fetched first and the folder looked up next.
ref join_before_loop(PyObject* dir_global, ref (*second)(PyObject*), PyObject* part) {
    ref join = os_path_attr(names.join);
    if (!join) return ref();
    ref dir = get_global(dir_global);
    if (!dir) return ref();
    ref last = second(part);
    if (!last) return ref();
    return call_tuple(join.get(), std::move(dir), std::move(last));
}

ref constant(PyObject* text) {
    return ref::borrow(text);
}

// os.path.join(<dir_global>, <text>), the second part a string constant.
ref join_dir_and_text(PyObject* dir_global, PyObject* text) {
    return join_before_loop(dir_global, constant, text);
}

// os.path.join(<dir_global>, <part_global>), the part looked up after the
// folder.
ref join_two_globals(PyObject* dir_global, PyObject* part_global) {
    return join_before_loop(dir_global, get_global, part_global);
}

bool bind_join(PyObject* target, PyObject* dir_global, PyObject* text) {
    ref joined = join_dir_and_text(dir_global, text);
    return joined && bind(target, joined);
}

// fn(<arg_global>), with `fn` already fetched (an empty `fn` is a failed
// fetch) before its argument is looked up.
ref call_on_global(ref fn, PyObject* arg_global) {
    if (!fn) return ref();
    ref arg = get_global(arg_global);
    if (!arg) return ref();
    return call_one_arg(fn.get(), arg.get());
}

// os.<attr>(<arg_global>)
ref call_os_on_global(PyObject* attr, PyObject* arg_global) {
    return call_on_global(global_attr(names.os, attr), arg_global);
}

// 1: os.path.exists(<dir_global>) is true, 0: false, -1: failure.
int folder_exists(PyObject* dir_global) {
    ref result = call_on_global(os_path_attr(names.exists), dir_global);
    return result ? is_true(result.get()) : -1;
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
    if (!bind_join(names.from_xml_dir, names.from_dir, texts.Annotations)) MS_FAIL(13);
    if (!bind_join(names.from_jpg_dir, names.from_dir, texts.JPEGImages)) MS_FAIL(14);
    if (!bind_join(names.to_xml_dir, names.to_dir, texts.Annotations)) MS_FAIL(15);
    if (!bind_join(names.to_jpg_dir, names.to_dir, texts.JPEGImages)) MS_FAIL(16);
    return true;
}

// os.makedirs(<dir_global>). A folder that another run made between the
// test for it and this call is no failure: the path is a folder now.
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

bool make_destination_folders() {
    int xml_exists = folder_exists(names.to_xml_dir);
    if (xml_exists < 0) MS_FAIL(18);
    if (!xml_exists && !make_folder(names.to_xml_dir)) MS_FAIL(19);
    int jpg_exists = folder_exists(names.to_jpg_dir);
    if (jpg_exists < 0) MS_FAIL(20);
    if (!jpg_exists && !make_folder(names.to_jpg_dir)) MS_FAIL(21);
    return true;
}

bool open_rename_list() {
    if (!bind(names.file_name, texts.rename_txt)) MS_FAIL(23);
    int prefixed = has_prefix();
    if (prefixed < 0) MS_FAIL(24);
    if (prefixed && !bind_sum(names.file_name, names.prefix, names.file_name)) MS_FAIL(25);
    ref path = join_two_globals(names.to_dir, names.file_name);
    if (!path) MS_FAIL(27);
    ref file = call_tuple(job_values.open, std::move(path), ref::borrow(texts.w));
    if (!file) MS_FAIL(27);
    if (!bind(names.rename_file, file)) MS_FAIL(27);
    return true;
}

// A destination folder's listing, taken into the guard. A folder that the
// host cannot list (one that may be written but not read, or a file where
// the folder should be) is no reason to stop a job that only makes files
// there: the guard then checks every new name on disk, and a folder that
// cannot take the copies fails at the copy, as it would without the guard.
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

// The source listing, then the destination listings that the guard needs
// before the first pair, and what staging the copies needs.
bool list_folders(name_guard& guard, run_staging& staging) {
    ref listing = call_os_on_global(names.listdir, names.from_xml_dir);
    if (!listing) MS_FAIL(29);
    if (!bind(names.names, listing)) MS_FAIL(29);
    const std::size_t pairs = known_size(listing.get());
    listing.reset();
    ref prefix = get_global(names.prefix);
    if (!prefix) MS_FAIL(29);
    if (!guard.start(prefix.get(), pairs)) MS_FAIL(29);
    prefix.reset();
    if (!take_destination_listing(guard, names.to_xml_dir, ".xml")) MS_FAIL(29);
    if (!take_destination_listing(guard, names.to_jpg_dir, ".jpg")) MS_FAIL(29);
    if (!staging.prepare()) MS_FAIL(29);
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

// --- one pair: lines 33 to 49 ---------------------------------------------

// A new name is drawn again when taken; this many draws that all collide
// mean something other than chance is at work.
constexpr int max_draws = 100;

bool take_entry() {
    ref listing = get_global(names.names);
    if (!listing) MS_FAIL(33);
    ref i = get_global(names.i);
    if (!i) MS_FAIL(33);
    ref name = get_item(listing.get(), i.get());
    if (!name) MS_FAIL(33);
    if (!bind(names.name, name)) MS_FAIL(33);
    return true;
}

bool split_extension() {
    ref splitext = os_path_attr(names.splitext);
    if (!splitext) MS_FAIL(34);
    ref name = get_global(names.name);
    if (!name) MS_FAIL(34);
    ref parts = call_method_one_arg(std::move(splitext), name.get());
    if (!parts) MS_FAIL(34);
    ref base;
    ref ext;
    if (unpack_two(std::move(parts), base, ext) < 0) MS_FAIL(34);
    if (!bind(names.basename, base)) MS_FAIL(34);
    if (!bind(names.ext, ext)) MS_FAIL(34);
    return true;
}

// str(uuid.uuid1())[:8]
ref draw_uuid_text() {
    ref uuid1 = global_attr(names.uuid, names.uuid1);
    if (!uuid1) return ref();
    ref uuid = call_method_no_arg(std::move(uuid1));
    if (!uuid) return ref();
    ref text = call_one_arg(reinterpret_cast<PyObject*>(&PyString_Type), uuid.get());
    if (!text) return ref();
    return slice_to(text.get(), 8, job_values.slice_to_8);
}

// 1: os.path.lexists(os.path.join(<dir_global>, to_name + ext)), 0: not, -1: failure.
int stands_on_disk(PyObject* dir_global, PyObject* ext) {
    ref lexists = os_path_attr(names.lexists);
    if (!lexists) return -1;
    ref path = join_in_loop(dir_global, names.to_name, ext);
    if (!path) return -1;
    ref found = call_method_one_arg(std::move(lexists), path.get());
    if (!found) return -1;
    return is_true(found.get());
}

// Whether the bound `to_name` is taken: in memory when the drawn digits name
// the files exactly, on disk otherwise. 1: taken, 0: free, -1: failure.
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

// Lines 35 to 38, drawn again while the name is taken: known to the guard,
// or standing on disk. `draws` counts the pair's draws, those made again
// when its name turned out taken at publish time too.
bool give_new_name(name_guard& guard, int& draws) {
    for (;;) {
        const int draw = ++draws;
        ref drawn = draw_uuid_text();
        if (!drawn) MS_FAIL(35);
        if (!bind(names.to_name, drawn)) MS_FAIL(35);
        const int prefixed = has_prefix();
        if (prefixed < 0) MS_FAIL(37);
        if (prefixed && !bind_sum(names.to_name, names.prefix, names.to_name)) MS_FAIL(38);
        bool by_value = false;
        uint32_t value = 0;
        const int taken = name_taken(guard, drawn.get(), by_value, value);
        if (taken < 0) MS_FAIL(35);
        if (!taken) {
            if (by_value && !guard.add(value)) MS_FAIL(35);
            return true;
        }
        if (draw >= max_draws) {
            raise_no_free_name();
            MS_FAIL(35);
        }
    }
}

bool bind_join_in_loop(PyObject* target, PyObject* dir_global, PyObject* base_global, PyObject* ext) {
    ref joined = join_in_loop(dir_global, base_global, ext);
    return joined && bind(target, joined);
}

// shutil.copy(from_file, <to>): the file's temporary where it is staged,
// else to_file itself.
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

// Binds to_file to <dir_global>/<to_name><ext>, the file's final path.
bool bind_destination(PyObject* dir_global, PyObject* ext, staged_file& file) {
    ref joined = join_in_loop(dir_global, names.to_name, ext);
    if (!joined || !bind(names.to_file, joined)) return false;
    file.final_path = std::move(joined);
    return true;
}

// The temporary that `file` is copied into, its hidden folder made when
// first needed; none where the folder is not staged. false: the host's
// exception is pending.
bool stage(staging_folder& folder, staged_file& file) {
    if (!folder.enabled()) return true;
    file.temporary = folder.temporary();
    file.written = file.temporary != nullptr;
    return file.written;
}

bool copy_annotation(run_staging& staging, staged_pair& pair) {
    if (!bind_join_in_loop(names.from_file, names.from_xml_dir, names.basename, texts.dot_xml)) MS_FAIL(40);
    if (!bind_destination(names.to_xml_dir, texts.dot_xml, pair.xml)) MS_FAIL(41);
    if (!stage(staging.xml, pair.xml)) MS_FAIL(42);
    if (!copy_file(pair.xml.temporary)) MS_FAIL(42);
    return true;
}

bool copy_image(run_staging& staging, staged_pair& pair) {
    if (!bind_join_in_loop(names.from_file, names.from_jpg_dir, names.basename, texts.dot_jpg)) MS_FAIL(44);
    if (!bind_destination(names.to_jpg_dir, texts.dot_jpg, pair.jpg)) MS_FAIL(45);
    if (!stage(staging.jpg, pair.jpg)) MS_FAIL(46);
    if (!copy_file(pair.jpg.temporary)) MS_FAIL(46);
    return true;
}

// Both copies are whole: they take their final names, image first. A name
// that something took since it was drawn is drawn again (the draws count
// toward the pair's limit), and both files are published under the new
// one from the same temporaries; to_file follows to the image's new path.
bool publish_pair(name_guard& guard, run_staging& staging, staged_pair& pair, int& draws) {
    for (;;) {
        const publish_result published = pair.publish(staging.how);
        if (published == publish_result::failed) MS_FAIL(46);
        if (published == publish_result::published) break;
        if (!give_new_name(guard, draws)) return false;
        ref xml_path = join_in_loop(names.to_xml_dir, names.to_name, texts.dot_xml);
        if (!xml_path) MS_FAIL(46);
        pair.xml.final_path = std::move(xml_path);
        if (!bind_destination(names.to_jpg_dir, texts.dot_jpg, pair.jpg)) MS_FAIL(46);
    }
    if (!pair.settle(staging.how)) MS_FAIL(46);
    return true;
}

// "{:30} -> {}\n".format(basename, to_name)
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

// The record is flushed at once, so that every pair whose copies are
// complete is on disk before the next pair starts.
bool write_record() {
    ref write = global_attr(names.rename_file, names.write);
    if (!write) MS_FAIL(48);
    ref text = record_text();
    if (!text) MS_FAIL(48);
    if (!call_method_one_arg(std::move(write), text.get())) MS_FAIL(48);
    ref flush = global_attr(names.rename_file, names.flush);
    if (!flush) MS_FAIL(48);
    if (!call_method_no_arg(std::move(flush))) MS_FAIL(48);
    return true;
}

// "{}/{} {:30} -> {}".format(i + 1, num, basename, to_name)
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

bool print_progress() {
    ref text = progress_text();
    if (!text) MS_FAIL(49);
    if (print_one(text.get()) < 0) MS_FAIL(49);
    return true;
}

// Lines 33 to 49 for the current `i`. A pair that stops before it is
// published whole leaves nothing: its temporaries, and anything of it
// already published, are removed before the import fails.
bool run_pair(name_guard& guard, run_staging& staging) {
    staged_pair pair;
    int draws = 0;
    return take_entry() && split_extension() && give_new_name(guard, draws) &&
           copy_annotation(staging, pair) && copy_image(staging, pair) &&
           publish_pair(guard, staging, pair, draws) && write_record() && print_progress();
}


// The loop of line 32; the walked sequence is released when this returns.
bool copy_pairs(name_guard& guard, run_staging& staging) {
    ref num = get_global(names.num);
    if (!num) MS_FAIL(32);
    ref positions = call_one_arg(job_values.range, num.get());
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
        if (!run_pair(guard, staging)) return false;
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

// The hidden folders go when the run ends, whether it succeeded or not.
bool run_copy_rename_job() {
    name_guard guard;
    run_staging staging;
    return import_modules() && read_arguments() && derive_folders() &&
           make_destination_folders() && open_rename_list() && list_folders(guard, staging) &&
           count_names() && copy_pairs(guard, staging) && finish();
}

}  // namespace marlstone
