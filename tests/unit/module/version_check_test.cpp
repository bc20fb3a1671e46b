// The start-up version check as a function of the running host's version
// text: which texts pass, the warning the others draw, and failure when
// warnings are errors.
#include "tests/unit/host_fixture.h"

#include "module/version_check.h"

namespace marlstone::unit {
namespace {

// Feeds version texts to check_host_version twice each, once with warnings recorded and once with
// them raised, and compares the status and one summary string with what the table foretells. The
// helper enters the recorder, runs the check, takes its error, leaves the recorder and then reads
// the record. Both tests share the table: a row's runtime entry decides between silence and a
// mismatch.
struct version_case {
    const char* text;
    const char* runtime;  // the runtime version the warning names, or nullptr: passes
};

// Runs the check with warnings recorded (or, with `as_errors`, raised).
std::string check_with_warnings(const char* version, bool as_errors, int& status) {
    // The filter is set after entering the recorder, so that __exit__ puts the old filters back.
    // With 'always' a repeated text is recorded again instead of being dropped as already seen.
    if (!exec(std::string("import warnings\nrecorder = warnings.catch_warnings(record=True)\n"
                          "seen = recorder.__enter__()\nwarnings.simplefilter('") +
              (as_errors ? "error" : "always") + "')\n")) {
        return "<setup failed>";
    }
    status = check_host_version(version);
    // Taken before any more Python runs, since an exception still pending would get mixed up with
    // the teardown code.
    const std::string error = take_error();
    if (!exec("recorder.__exit__(None, None, None)\n")) return "<teardown failed>";
    const ref seen = eval("'|'.join('%s: %s' % (w.category.__name__, w.message) for w in seen)");
    const std::string shown = seen ? PyString_AsString(seen.get()) : "<no record>";
    return "[" + shown + "]" + (error.empty() ? "" : " raised " + error);
}

std::string warning_text(const char* runtime) {
    return std::string("compiletime version 2.7 of module 'marlstone' does not match runtime version ") + runtime;
}

class version_check_test : public host_test, public ::testing::WithParamInterface<version_case> {};

TEST_P(version_check_test, warns_only_when_the_first_and_third_characters_differ) {
    const version_case& c = GetParam();
    int status = 99;
    const std::string shown = check_with_warnings(c.text, false, status);
    EXPECT_EQ(status, 0);
    if (c.runtime) {
        EXPECT_EQ(shown, "[RuntimeWarning: " + warning_text(c.runtime) + "]");
    } else {
        EXPECT_EQ(shown, "[]");
    }
}

TEST_P(version_check_test, with_warnings_as_errors_a_mismatch_fails_with_the_warning_pending) {
    const version_case& c = GetParam();
    // 99 is neither 0 nor -1, so a setup that fails before the check cannot pass for either
    // outcome.
    int status = 99;
    const std::string shown = check_with_warnings(c.text, true, status);
    if (c.runtime) {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(shown, "[] raised exceptions.RuntimeWarning: " + warning_text(c.runtime));
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(shown, "[]");
    }
}

// "2.70" passes because its first and third characters are '2' and '7', and "2-7 odd" because the
// second is not looked at. "2.6.9" differs at the third character, and the warning names only
// "2.6".
const version_case version_cases[] = {
    {"2.7.18 (default, Jun  1 2023, 12:00:00) \n[GCC 12.2.0]", nullptr},
    {"2.7", nullptr},
    {"2.70", nullptr},
    {"2-7 odd", nullptr},
    {"2.6.9", "2.6"},
    {"3.7.1", "3.7"},
    {"2.8", "2.8"},
    {"1.7", "1.7"},
    {"2", "2"},
};

INSTANTIATE_TEST_SUITE_P(cases, version_check_test, ::testing::ValuesIn(version_cases));

}  // namespace
}  // namespace marlstone::unit
