// The failure record: where the last failing step of start-up or of the job
// stopped. A failure point (MARLSTONE_FAIL, job/steps.h, which names its
// step) records the step line (the line in "marlstone.py" the importer
// sees) and the implementation line (the line of the failing call in this
// project's source) and leaves.
//
// Every function that holds failure points returns a `step_result`: it
// carries on (`step_result::carry_on()`), or it failed, with the host's
// exception pending and the record filled. Only the failure macro makes a
// failed result, so a step cannot report a failure that it did not record;
// and a result cannot be ignored (the warning it gives is an error in the
// project's own code). Implementation lines must be distinct across all
// failure points, since the traceback code cache keys on them; a test
// checks that they are.
#pragma once

namespace marlstone {

struct failure_record {
    const char* file_name = nullptr;  // always "marlstone.py"
    int step_line = 0;
    int impl_line = 0;
    const char* impl_file = nullptr;  // this project's source file of the failing call
};

inline failure_record failure;

class [[nodiscard]] step_result {
public:
    static constexpr step_result carry_on() noexcept { return step_result(true); }
    // true: carry on; false: failed, the record filled.
    constexpr explicit operator bool() const noexcept { return carried_on_; }

private:
    friend step_result record_failure(int step_line, const char* impl_file, int impl_line) noexcept;
    constexpr explicit step_result(bool carried_on) noexcept : carried_on_(carried_on) {}
    bool carried_on_;
};

inline step_result record_failure(int step_line, const char* impl_file, int impl_line) noexcept {
    failure.file_name = "marlstone.py";
    failure.step_line = step_line;
    failure.impl_line = impl_line;
    failure.impl_file = impl_file;
    return step_result(false);
}

}  // namespace marlstone
