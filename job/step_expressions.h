// The expressions of the copy-rename job's steps that hold no failure
// point: the imports and argument reads, the path joins, the calls on
// globals, the tests for folders and names, the copies and the two texts
// of a pair. Each returns what it makes (an empty ref, false or -1 with the
// host's exception pending) and leaves the failure point, with its step
// line, to the step that calls it (job/copy_rename_job.cpp).
#pragma once

#include "job/name_guard.h"
#include "job/staged_copies.h"
#include "runtime/host.h"
#include "runtime/ref.h"

#include <cstdint>
#include <string_view>

namespace marlstone {

// import <module_name>, bound under its own name. false: not imported or
// not bound.
[[nodiscard]] bool import_and_bind(PyObject* module_name);

// Item k of sys.argv, sys and its argv fetched anew.
ref argv_item(Py_ssize_t k);
// Binds `target` to item k of sys.argv.
[[nodiscard]] bool bind_argv_item(PyObject* target, Py_ssize_t k);

// os.path.join(<dir_global>, <second>), with the join fetched first, then
// the folder looked up, then the second part made; the call is made
// through the bound-method split. The second part is a string constant
// (join_dir_and_text), a global (join_two_globals), or a global with an
// extension added (join_name_and_ext).
ref join_dir_and_text(PyObject* dir_global, PyObject* text);
ref join_two_globals(PyObject* dir_global, PyObject* part_global);
ref join_name_and_ext(PyObject* dir_global, PyObject* base_global, PyObject* ext);
// Binds `target` to join_dir_and_text(dir_global, text).
[[nodiscard]] bool bind_join(PyObject* target, PyObject* dir_global, PyObject* text);
// Binds `target` to join_name_and_ext(dir_global, base_global, ext).
[[nodiscard]] bool bind_join_name_and_ext(PyObject* target, PyObject* dir_global, PyObject* base_global,
                                          PyObject* ext);

// os.<attr>(<arg_global>)
ref call_os_on_global(PyObject* attr, PyObject* arg_global);

// 1: os.path.exists(<dir_global>) is true, 0: false, -1: failure.
int folder_exists(PyObject* dir_global);

// os.makedirs(<dir_global>). A folder that another run made between the
// test for it and this call is no failure: the path is a folder now.
// true: the folder stands.
[[nodiscard]] bool make_folder(PyObject* dir_global);

// A destination folder's listing, taken into the guard; a folder that the
// host cannot list makes the guard check every new name on disk. true: the
// guard knows how to test the folder's names.
[[nodiscard]] bool take_destination_listing(name_guard& guard, PyObject* dir_global, std::string_view ext);

// str(uuid.uuid1())[:8]
ref draw_uuid_text();

// Whether the bound `to_name` is taken: in memory when the drawn digits
// name the files exactly (`by_value`, with their `value`), on disk
// otherwise. 1: taken, 0: free, -1: failure.
int name_taken(const name_guard& guard, PyObject* drawn, bool& by_value, uint32_t& value);

// Sets the OSError of a pair that found no free new name (nothing is set
// when `to_name` cannot be looked up: that lookup's error is pending).
void raise_no_free_name();

// shutil.copy(from_file, <to>): the file's temporary where it is staged,
// else to_file itself. true: copied.
[[nodiscard]] bool copy_file(PyObject* temporary);

// Binds to_file to <dir_global>/<to_name><ext>, the file's final path, and
// gives `file` that path. true: bound.
[[nodiscard]] bool bind_destination(PyObject* dir_global, PyObject* ext, staged_file& file);

// The temporary that `file` is copied into, its hidden folder made when
// first needed; none where the folder is not staged. true: `file` has its
// place.
[[nodiscard]] bool stage(staging_folder& folder, staged_file& file);

// "{:30} -> {}\n".format(basename, to_name)
ref record_text();

// "{}/{} {:30} -> {}".format(i + 1, num, basename, to_name)
ref progress_text();

}  // namespace marlstone
