// The copy-rename job: the module body, one straight sequence of steps in
// the module namespace. Each failing call is its own failure point, which
// names its step of the table (job/steps.h), whose line the importer sees
// in "marlstone.py" when that step fails. The sequence of steps comes
// first, then each step, in the order of the reference script's lines; the
// expressions they evaluate, which hold no failure point, are in
// job/step_expressions.cpp. All of the job's failure points live in this
// one file, so that no two of them share an implementation line: the
// traceback code cache keys on that line alone.
#include "job/copy_rename_job.h"

#include "job/global_access.h"
#include "job/job_names.h"
#include "job/job_texts.h"
#include "job/job_values.h"
#include "job/name_guard.h"
#include "job/prefix_check.h"
#include "job/staged_copies.h"
#include "job/step_expressions.h"
#include "job/steps.h"
#include "runtime/runtime_services.h"

namespace marlstone {

namespace {

// The steps, in the order of the reference script's lines; each is
// defined below, in the same order.
step_result import_modules();
step_result read_arguments();
step_result derive_folders();
step_result make_destination_folders();
step_result open_rename_list();
step_result list_folders(name_guard& guard, run_staging& staging);
step_result count_names();
step_result copy_pairs(name_guard& guard, run_staging& staging);
step_result take_entry();
step_result split_extension();
step_result give_new_name(name_guard& guard, int& draws);
step_result copy_annotation(run_staging& staging, staged_pair& pair);
step_result copy_image(run_staging& staging, staged_pair& pair);
step_result publish_pair(name_guard& guard, run_staging& staging, staged_pair& pair, int& draws);
step_result write_record();
step_result print_progress();
step_result finish();

// One pair, from its entry to its progress line, for the current `i`. A
// pair that stops before it is published whole leaves nothing: its
// temporaries, and anything of it already published, are removed before
// the import fails.
step_result run_pair(name_guard& guard, run_staging& staging) {
    staged_pair pair;
    int draws = 0;
    step_result done = take_entry();
    if (done) done = split_extension();
    if (done) done = give_new_name(guard, draws);
    if (done) done = copy_annotation(staging, pair);
    if (done) done = copy_image(staging, pair);
    if (done) done = publish_pair(guard, staging, pair, draws);
    if (done) done = write_record();
    if (done) done = print_progress();
    return done;
}

}  // namespace

// The hidden folders go when the run ends, whether it succeeded or not.
step_result run_copy_rename_job() {
    name_guard guard;
    run_staging staging;
    step_result done = import_modules();
    if (done) done = read_arguments();
    if (done) done = derive_folders();
    if (done) done = make_destination_folders();
    if (done) done = open_rename_list();
    if (done) done = list_folders(guard, staging);
    if (done) done = count_names();
    if (done) done = copy_pairs(guard, staging);
    if (done) done = finish();
    return done;
}

namespace {

// import os, shutil, sys, uuid.
step_result import_modules() {
    if (!import_and_bind(names.os)) MARLSTONE_FAIL(import_os);
    if (!import_and_bind(names.shutil)) MARLSTONE_FAIL(import_shutil);
    if (!import_and_bind(names.sys)) MARLSTONE_FAIL(import_sys);
    if (!import_and_bind(names.uuid)) MARLSTONE_FAIL(import_uuid);
    return step_result::carry_on();
}

// from_dir, to_dir and prefix from sys.argv.
step_result read_arguments() {
    if (!bind_argv_item(names.from_dir, 1)) MARLSTONE_FAIL(read_from_dir);
    if (!bind_argv_item(names.to_dir, 2)) MARLSTONE_FAIL(read_to_dir);
    if (!bind(names.prefix, Py_None)) MARLSTONE_FAIL(clear_prefix);
    ref argv = global_attr(names.sys, names.argv);
    if (!argv) MARLSTONE_FAIL(count_arguments);
    Py_ssize_t count = PyObject_Size(argv.get());
    if (count < 0) MARLSTONE_FAIL(count_arguments);
    argv.reset();
    if (count <= 3) return step_result::carry_on();
    ref prefix = argv_item(3);
    if (!prefix) MARLSTONE_FAIL(read_prefix);
    // Refused before anything is made in the destination.
    if (!check_plain_name(prefix.get())) MARLSTONE_FAIL(read_prefix);
    if (!bind(names.prefix, prefix)) MARLSTONE_FAIL(read_prefix);
    return step_result::carry_on();
}

// The four folders.
step_result derive_folders() {
    if (!bind_join(names.from_xml_dir, names.from_dir, texts.Annotations)) MARLSTONE_FAIL(name_from_xml_dir);
    if (!bind_join(names.from_jpg_dir, names.from_dir, texts.JPEGImages)) MARLSTONE_FAIL(name_from_jpg_dir);
    if (!bind_join(names.to_xml_dir, names.to_dir, texts.Annotations)) MARLSTONE_FAIL(name_to_xml_dir);
    if (!bind_join(names.to_jpg_dir, names.to_dir, texts.JPEGImages)) MARLSTONE_FAIL(name_to_jpg_dir);
    return step_result::carry_on();
}

// The destination folders, made where missing.
step_result make_destination_folders() {
    int xml_exists = folder_exists(names.to_xml_dir);
    if (xml_exists < 0) MARLSTONE_FAIL(look_for_to_xml_dir);
    if (!xml_exists && !make_folder(names.to_xml_dir)) MARLSTONE_FAIL(make_to_xml_dir);
    int jpg_exists = folder_exists(names.to_jpg_dir);
    if (jpg_exists < 0) MARLSTONE_FAIL(look_for_to_jpg_dir);
    if (!jpg_exists && !make_folder(names.to_jpg_dir)) MARLSTONE_FAIL(make_to_jpg_dir);
    return step_result::carry_on();
}

// The rename list, named and opened for writing.
step_result open_rename_list() {
    if (!bind(names.file_name, texts.rename_txt)) MARLSTONE_FAIL(name_rename_list);
    int prefixed = has_prefix();
    if (prefixed < 0) MARLSTONE_FAIL(test_prefix_of_list);
    if (prefixed && !bind_sum(names.file_name, names.prefix, names.file_name)) MARLSTONE_FAIL(prefix_list_name);
    ref path = join_two_globals(names.to_dir, names.file_name);
    if (!path) MARLSTONE_FAIL(open_rename_list);
    ref file = call_tuple(job_values.open, std::move(path), ref::borrow(texts.write_mode));
    if (!file) MARLSTONE_FAIL(open_rename_list);
    if (!bind(names.rename_file, file)) MARLSTONE_FAIL(open_rename_list);
    return step_result::carry_on();
}

// The source listing, then the destination listings that the
// guard needs before the first pair, and what staging the copies needs.
step_result list_folders(name_guard& guard, run_staging& staging) {
    ref listing = call_os_on_global(names.listdir, names.from_xml_dir);
    if (!listing) MARLSTONE_FAIL(list_names);
    if (!bind(names.names, listing)) MARLSTONE_FAIL(list_names);
    const std::size_t pairs = known_size(listing.get());
    listing.reset();
    ref prefix = get_global(names.prefix);
    if (!prefix) MARLSTONE_FAIL(list_names);
    if (!guard.start(prefix.get(), pairs)) MARLSTONE_FAIL(list_names);
    prefix.reset();
    if (!take_destination_listing(guard, names.to_xml_dir, ".xml")) MARLSTONE_FAIL(list_names);
    if (!take_destination_listing(guard, names.to_jpg_dir, ".jpg")) MARLSTONE_FAIL(list_names);
    if (!staging.prepare()) MARLSTONE_FAIL(list_names);
    return step_result::carry_on();
}

// num = len(names).
step_result count_names() {
    ref listing = get_global(names.names);
    if (!listing) MARLSTONE_FAIL(count_names);
    Py_ssize_t count = PyObject_Size(listing.get());
    if (count < 0) MARLSTONE_FAIL(count_names);
    ref num = ref::steal(PyInt_FromSsize_t(count));
    if (!num) MARLSTONE_FAIL(count_names);
    if (!bind(names.num, num)) MARLSTONE_FAIL(count_names);
    return step_result::carry_on();
}

// --- one pair ----------------------------------------------------------------

// A new name is drawn again when taken; this many draws that all collide
// mean something other than chance is at work.
constexpr int max_draws = 100;

// name = names[i].
step_result take_entry() {
    ref listing = get_global(names.names);
    if (!listing) MARLSTONE_FAIL(take_entry);
    ref i = get_global(names.i);
    if (!i) MARLSTONE_FAIL(take_entry);
    ref name = get_item(listing.get(), i.get());
    if (!name) MARLSTONE_FAIL(take_entry);
    if (!bind(names.name, name)) MARLSTONE_FAIL(take_entry);
    return step_result::carry_on();
}

// basename, ext = os.path.splitext(name).
step_result split_extension() {
    ref splitext = os_path_attr(names.splitext);
    if (!splitext) MARLSTONE_FAIL(split_entry_name);
    ref name = get_global(names.name);
    if (!name) MARLSTONE_FAIL(split_entry_name);
    ref parts = call_method_one_arg(std::move(splitext), name.get());
    if (!parts) MARLSTONE_FAIL(split_entry_name);
    ref base;
    ref ext;
    if (unpack_two(std::move(parts), base, ext) < 0) MARLSTONE_FAIL(split_entry_name);
    if (!bind(names.basename, base)) MARLSTONE_FAIL(split_entry_name);
    if (!bind(names.ext, ext)) MARLSTONE_FAIL(split_entry_name);
    return step_result::carry_on();
}

// The new name, drawn again while it is taken: known to the guard, or
// standing on disk. `draws` counts the pair's draws, those made again
// when its name turned out taken at publish time too.
step_result give_new_name(name_guard& guard, int& draws) {
    for (;;) {
        const int draw = ++draws;
        ref drawn = draw_uuid_text();
        if (!drawn) MARLSTONE_FAIL(draw_new_name);
        if (!bind(names.to_name, drawn)) MARLSTONE_FAIL(draw_new_name);
        const int prefixed = has_prefix();
        if (prefixed < 0) MARLSTONE_FAIL(test_prefix_of_name);
        if (prefixed && !bind_sum(names.to_name, names.prefix, names.to_name)) MARLSTONE_FAIL(prefix_new_name);
        bool by_value = false;
        uint32_t value = 0;
        const int taken = name_taken(guard, drawn.get(), by_value, value);
        if (taken < 0) MARLSTONE_FAIL(draw_new_name);
        if (!taken) {
            if (by_value && !guard.add(value)) MARLSTONE_FAIL(draw_new_name);
            return step_result::carry_on();
        }
        if (draw >= max_draws) {
            raise_no_free_name();
            MARLSTONE_FAIL(draw_new_name);
        }
    }
}

// The annotation copied.
step_result copy_annotation(run_staging& staging, staged_pair& pair) {
    if (!bind_join_name_and_ext(names.from_file, names.from_xml_dir, names.basename, texts.dot_xml)) MARLSTONE_FAIL(name_source_annotation);
    if (!bind_destination(names.to_xml_dir, texts.dot_xml, pair.xml)) MARLSTONE_FAIL(name_new_annotation);
    if (!stage(staging.xml, pair.xml)) MARLSTONE_FAIL(copy_annotation);
    if (!copy_file(pair.xml.temporary)) MARLSTONE_FAIL(copy_annotation);
    return step_result::carry_on();
}

// The image copied.
step_result copy_image(run_staging& staging, staged_pair& pair) {
    if (!bind_join_name_and_ext(names.from_file, names.from_jpg_dir, names.basename, texts.dot_jpg)) MARLSTONE_FAIL(name_source_image);
    if (!bind_destination(names.to_jpg_dir, texts.dot_jpg, pair.jpg)) MARLSTONE_FAIL(name_new_image);
    if (!stage(staging.jpg, pair.jpg)) MARLSTONE_FAIL(copy_image);
    if (!copy_file(pair.jpg.temporary)) MARLSTONE_FAIL(copy_image);
    return step_result::carry_on();
}

// Both copies are whole: they take their final names, image first. A name
// that something took since it was drawn is drawn again (the draws count
// toward the pair's limit), and both files are published under the new
// one from the same temporaries; to_file follows to the image's new path.
step_result publish_pair(name_guard& guard, run_staging& staging, staged_pair& pair, int& draws) {
    for (;;) {
        const publish_result published = pair.publish(staging.how);
        if (published == publish_result::failed) MARLSTONE_FAIL(publish_pair);
        if (published == publish_result::published) break;
        if (const step_result drawn = give_new_name(guard, draws); !drawn) return drawn;
        ref xml_path = join_name_and_ext(names.to_xml_dir, names.to_name, texts.dot_xml);
        if (!xml_path) MARLSTONE_FAIL(publish_pair);
        pair.xml.final_path = std::move(xml_path);
        if (!bind_destination(names.to_jpg_dir, texts.dot_jpg, pair.jpg)) MARLSTONE_FAIL(publish_pair);
    }
    if (!pair.settle(staging.how)) MARLSTONE_FAIL(publish_pair);
    return step_result::carry_on();
}

// The record, flushed at once, so that every pair whose copies are
// complete is on disk before the next pair starts.
step_result write_record() {
    ref write = global_attr(names.rename_file, names.write);
    if (!write) MARLSTONE_FAIL(write_record);
    ref text = record_text();
    if (!text) MARLSTONE_FAIL(write_record);
    if (!call_method_one_arg(std::move(write), text.get())) MARLSTONE_FAIL(write_record);
    ref flush = global_attr(names.rename_file, names.flush);
    if (!flush) MARLSTONE_FAIL(write_record);
    if (!call_method_no_arg(std::move(flush))) MARLSTONE_FAIL(write_record);
    return step_result::carry_on();
}

// The progress line.
step_result print_progress() {
    ref text = progress_text();
    if (!text) MARLSTONE_FAIL(print_progress);
    if (print_one(text.get()) < 0) MARLSTONE_FAIL(print_progress);
    return step_result::carry_on();
}

// The loop over range(num); the walked sequence is released when this
// returns.
step_result copy_pairs(name_guard& guard, run_staging& staging) {
    ref num = get_global(names.num);
    if (!num) MARLSTONE_FAIL(walk_pairs);
    ref positions = call_one_arg(job_values.range, num.get());
    if (!positions) MARLSTONE_FAIL(walk_pairs);
    num.reset();
    sequence_walk walk(std::move(positions));
    if (!walk.ok()) MARLSTONE_FAIL(walk_pairs);
    for (;;) {
        ref i;
        int more = walk.next(i);
        if (more < 0) MARLSTONE_FAIL(walk_pairs);
        if (more == 0) return step_result::carry_on();
        if (!bind(names.i, i)) MARLSTONE_FAIL(walk_pairs);
        i.reset();
        if (const step_result done = run_pair(guard, staging); !done) return done;
    }
}

// The rename list closed, and __test__ bound.
step_result finish() {
    ref close = global_attr(names.rename_file, names.close);
    if (!close) MARLSTONE_FAIL(close_rename_list);
    if (!call_no_arg(close.get())) MARLSTONE_FAIL(close_rename_list);
    ref test = ref::steal(PyDict_New());
    if (!test) MARLSTONE_FAIL(bind_test);
    if (!bind(names.test_, test)) MARLSTONE_FAIL(bind_test);
    return step_result::carry_on();
}

}  // namespace

}  // namespace marlstone
