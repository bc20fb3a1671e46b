// The table of steps: every step of start-up and of the job, once, with its
// line in "marlstone.py" (the line of the reference script,
// tests/reference/marlstone_reference.py, that the module's traceback entry
// names) and the words that the launcher's one-line failure summary gives
// that line. A failure point names its step: `MARLSTONE_FAIL(copy_image)`.
//
// Everything else reads this table: the C++ code through the enum `step`
// below; the build (launcher/CMakeLists.txt), which writes the launcher's
// module marlstone_copy/steps.py from it; the end-to-end tests
// (tests/e2e/step_table.py) and the check that every step has a failure
// point (tests/check_steps_used.py). They read it line by line, so each row
// stands on a line of its own, in one of two forms:
//
//     STEP(name, line, "text")     a step: its name (lowercase letters,
//                                  digits, `_`), its line (digits) and the
//                                  summary's text (no `"` or `\` in it)
//     SAME_LINE(name, other)       a step that reports the line of the step
//                                  `other`, named in a row above
//
// The STEP rows go in the order of their lines, each line once: the build
// fails a line given twice or out of order.
#pragma once

#include "runtime/failure_record.h"

#include <cstddef>

#define MARLSTONE_STEPS(STEP, SAME_LINE)                                                      \
    STEP(start_up, 1, "starting up")                                                          \
    SAME_LINE(import_os, start_up)                  /* the script's first line itself */      \
    SAME_LINE(bind_test, start_up)                  /* its last one, __test__ = {} */         \
    STEP(import_shutil, 2, "importing shutil")                                                \
    STEP(import_sys, 3, "importing sys")                                                      \
    STEP(import_uuid, 4, "importing uuid")                                                    \
    STEP(read_from_dir, 6, "reading the source root")                                         \
    STEP(read_to_dir, 7, "reading the destination root")                                      \
    STEP(clear_prefix, 9, "reading the arguments")                                            \
    STEP(count_arguments, 10, "counting the arguments")                                       \
    STEP(read_prefix, 11, "reading the prefix")                                               \
    STEP(name_from_xml_dir, 13, "naming the source annotations folder")                       \
    STEP(name_from_jpg_dir, 14, "naming the source images folder")                            \
    STEP(name_to_xml_dir, 15, "naming the destination annotations folder")                    \
    STEP(name_to_jpg_dir, 16, "naming the destination images folder")                         \
    STEP(look_for_to_xml_dir, 18, "looking for the destination annotations folder")           \
    STEP(make_to_xml_dir, 19, "making the destination annotations folder")                    \
    STEP(look_for_to_jpg_dir, 20, "looking for the destination images folder")                \
    STEP(make_to_jpg_dir, 21, "making the destination images folder")                         \
    STEP(name_rename_list, 23, "naming the rename list")                                      \
    STEP(test_prefix_of_list, 24, "naming the rename list")                                   \
    STEP(prefix_list_name, 25, "prefixing the rename list's name")                            \
    STEP(open_rename_list, 27, "opening the rename list")                                     \
    SAME_LINE(resolve_open, open_rename_list)       /* start-up: the cached builtin */        \
    STEP(list_names, 29, "listing the source annotations")                                    \
    STEP(count_names, 30, "counting the pairs")                                               \
    STEP(walk_pairs, 32, "walking the pairs")                                                 \
    SAME_LINE(resolve_range, walk_pairs)            /* start-up: the cached builtin */        \
    STEP(take_entry, 33, "taking the next entry")                                             \
    STEP(split_entry_name, 34, "splitting the entry's name")                                  \
    STEP(draw_new_name, 35, "drawing a new name")                                             \
    SAME_LINE(make_slice, draw_new_name)            /* start-up: the cached slice */          \
    STEP(test_prefix_of_name, 37, "drawing a new name")                                       \
    STEP(prefix_new_name, 38, "prefixing the new name")                                       \
    STEP(name_source_annotation, 40, "naming the source annotation")                          \
    STEP(name_new_annotation, 41, "naming the new annotation")                                \
    STEP(copy_annotation, 42, "copying the annotation")                                       \
    STEP(name_source_image, 44, "naming the source image")                                    \
    STEP(name_new_image, 45, "naming the new image")                                          \
    STEP(copy_image, 46, "copying the image or publishing the pair")                          \
    SAME_LINE(publish_pair, copy_image)             /* both copies given final names */       \
    STEP(write_record, 48, "writing the record")                                              \
    STEP(print_progress, 49, "printing the progress line")                                    \
    STEP(close_rename_list, 52, "closing the rename list")

namespace marlstone {

// Each step's value is its line.
enum class step : int {
#define MARLSTONE_STEP_ENUM_ROW(name, line, text) name = line,
#define MARLSTONE_STEP_ENUM_SAME_LINE(name, other) name = other,
    MARLSTONE_STEPS(MARLSTONE_STEP_ENUM_ROW, MARLSTONE_STEP_ENUM_SAME_LINE)
#undef MARLSTONE_STEP_ENUM_ROW
#undef MARLSTONE_STEP_ENUM_SAME_LINE
};

namespace step_table {

#define MARLSTONE_STEP_LINE_OF_ROW(name, line, text) line,
#define MARLSTONE_STEP_NO_LINE(name, other)
constexpr int lines[] = {MARLSTONE_STEPS(MARLSTONE_STEP_LINE_OF_ROW, MARLSTONE_STEP_NO_LINE)};
#undef MARLSTONE_STEP_LINE_OF_ROW
#undef MARLSTONE_STEP_NO_LINE

constexpr bool in_line_order() {
    for (std::size_t k = 1; k < sizeof(lines) / sizeof(lines[0]); ++k) {
        if (lines[k] <= lines[k - 1]) return false;
    }
    return lines[0] > 0;
}

}  // namespace step_table

// One text for each line, and the rows in the order of the reference script.
static_assert(step_table::in_line_order(), "the STEP rows of job/steps.h must give rising lines, each once");

}  // namespace marlstone

// A failure point: records the step `step_name` of the table above and the
// line of this call, and leaves. One short line of its own:
//
//     if (!obj) MARLSTONE_FAIL(draw_new_name);
//
// Built with MARLSTONE_LIST_FAILURE_POINTS, the preprocessor's output lists
// every failure point with its file, line and step instead, as
// `marlstone_failure_point "FILE" LINE "step_name"` (tests/check_impl_lines.py);
// that output is read, never compiled.
#ifdef MARLSTONE_LIST_FAILURE_POINTS
#define MARLSTONE_FAIL(step_name) marlstone_failure_point __FILE__ __LINE__ #step_name
#else
#define MARLSTONE_FAIL(step_name) \
    return ::marlstone::record_failure(static_cast<int>(::marlstone::step::step_name), __FILE__, __LINE__)
#endif
