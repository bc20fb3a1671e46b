// The failure record: where the last failing step of start-up or of the job
// stopped. A failure point records its step line (the line in
// "marlstone.py" the importer sees) and its implementation line (the line
// of the failing call in this project's source) and leaves, in one line:
//
//     if (!obj) MS_FAIL(35);
//
// Every function that holds failure points returns `bool` (true: carry on,
// false: the host's exception is pending and the record is filled).
// Implementation lines must be distinct across all failure points, since
// the traceback code cache keys on them; a test checks that they are.
#pragma once

namespace marlstone {

struct failure_record {
    const char* file_name = nullptr;  // always "marlstone.py"
    int step_line = 0;
    int impl_line = 0;
    const char* impl_file = nullptr;  // this project's source file of the failing call
};

inline failure_record failure;

[[nodiscard]] inline bool record_failure(int step_line, const char* impl_file, int impl_line) noexcept {
    failure.file_name = "marlstone.py";
    failure.step_line = step_line;
    failure.impl_line = impl_line;
    failure.impl_file = impl_file;
    return false;
}

}  // namespace marlstone

#define MS_FAIL(step_line) return ::marlstone::record_failure((step_line), __FILE__, __LINE__)
