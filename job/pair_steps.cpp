// Lines 33 to 49 of the job: one pair, from its listing entry to its
// progress line. Every name is looked up anew in the module namespace, the
// callable of a step before its arguments, the arguments left to right.
#include "job/pair_steps.h"

#include "job/job_steps.h"
#include "runtime/runtime_services.h"

#include <cerrno>

namespace marlstone {
namespace {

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
    return slice_to(text.get(), 8, startup.slice_to_8);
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
    const int xml = stands_on_disk(names.to_xml_dir, names.dot_xml);
    if (xml != 0) return xml;
    return stands_on_disk(names.to_jpg_dir, names.dot_jpg);
}

void raise_no_free_name() {
    ref to_name = get_global(names.to_name);
    if (!to_name) return;
    ref args = ref::steal(Py_BuildValue("(isO)", EEXIST, "File exists: no free new name after 100 draws",
                                        to_name.get()));
    if (args) PyErr_SetObject(PyExc_OSError, args.get());
}

// Lines 35 to 38, drawn again while the name is taken.
bool give_new_name(name_guard& guard) {
    for (int draw = 1;; ++draw) {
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
        if (draw == max_draws) {
            raise_no_free_name();
            MS_FAIL(35);
        }
    }
}

bool bind_join(PyObject* target, PyObject* dir_global, PyObject* base_global, PyObject* ext) {
    ref joined = join_in_loop(dir_global, base_global, ext);
    return joined && bind(target, joined);
}

// shutil.copy(from_file, to_file)
bool copy_file() {
    ref copy = global_attr(names.shutil, names.copy);
    if (!copy) return false;
    ref args[2];
    args[0] = get_global(names.from_file);
    if (!args[0]) return false;
    args[1] = get_global(names.to_file);
    if (!args[1]) return false;
    return static_cast<bool>(call_method_args(std::move(copy), args, 2));
}

bool copy_annotation() {
    if (!bind_join(names.from_file, names.from_xml_dir, names.basename, names.dot_xml)) MS_FAIL(40);
    if (!bind_join(names.to_file, names.to_xml_dir, names.to_name, names.dot_xml)) MS_FAIL(41);
    if (!copy_file()) MS_FAIL(42);
    return true;
}

bool copy_image() {
    if (!bind_join(names.from_file, names.from_jpg_dir, names.basename, names.dot_jpg)) MS_FAIL(44);
    if (!bind_join(names.to_file, names.to_jpg_dir, names.to_name, names.dot_jpg)) MS_FAIL(45);
    if (!copy_file()) MS_FAIL(46);
    return true;
}

// "{:30} -> {}\n".format(basename, to_name)
ref record_text() {
    ref format = get_attr(names.fmt_record, names.format);
    if (!format) return ref();
    ref args[2];
    args[0] = get_global(names.basename);
    if (!args[0]) return ref();
    args[1] = get_global(names.to_name);
    if (!args[1]) return ref();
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
    ref format = get_attr(names.fmt_progress, names.format);
    if (!format) return ref();
    ref args[4];
    ref i = get_global(names.i);
    if (!i) return ref();
    args[0] = add_int_const(i.get(), startup.int_one, 1);
    if (!args[0]) return ref();
    args[1] = get_global(names.num);
    if (!args[1]) return ref();
    args[2] = get_global(names.basename);
    if (!args[2]) return ref();
    args[3] = get_global(names.to_name);
    if (!args[3]) return ref();
    return call_method_args(std::move(format), args, 4);
}

bool print_progress() {
    ref text = progress_text();
    if (!text) MS_FAIL(49);
    if (print_one(text.get()) < 0) MS_FAIL(49);
    return true;
}

}  // namespace

bool run_pair(name_guard& guard) {
    return take_entry() && split_extension() && give_new_name(guard) && copy_annotation() &&
           copy_image() && write_record() && print_progress();
}

}  // namespace marlstone
