// Claims of new names on disk. The name guard decides from listings taken
// before the first pair, so a name that another process takes later, or a
// file that appears later, is unknown to it. Before a pair is copied, both
// of its new files are therefore created empty and exclusively (the host's
// os.open with O_CREAT | O_EXCL), so that the copies only ever fill files
// this run made: a claim that meets an existing file means the name is
// taken and is drawn again.
//
// A claim is a file on disk owned by this run until its copy fills it. A
// claim that no copy filled (the job stopped first, or the job's own path
// turned out to be another) is removed again, if it is still empty.
#pragma once

#include "runtime/host.h"
#include "runtime/ref.h"

namespace marlstone {

// What a claim came to. `failed`: the host's exception is pending and the
// job stops.
enum class claim_result { made, taken, dropped, failed };

// What every claim of the run shares, read once before the first pair: the
// flags and mode for os.open, and the two destination folders each joined
// with os.sep.
class claim_settings {
public:
    // Reads the settings from the bound `os`, `to_xml_dir` and `to_jpg_dir`.
    // A host without the flags, or folders that are not plain strings, make
    // no claims. false: the host's exception is pending.
    [[nodiscard]] bool prepare();

    bool enabled() const noexcept { return static_cast<bool>(jpg_base_); }
    PyObject* flags() const noexcept { return flags_.get(); }
    PyObject* mode() const noexcept { return mode_.get(); }
    PyObject* xml_base() const noexcept { return xml_base_.get(); }
    PyObject* jpg_base() const noexcept { return jpg_base_.get(); }

private:
    ref flags_;
    ref mode_;
    ref xml_base_;
    ref jpg_base_;
};

// One claimed file: removed on release, or when the owner goes away, unless
// its copy has filled it.
class claimed_file {
public:
    claimed_file() noexcept = default;
    claimed_file(const claimed_file&) = delete;
    claimed_file& operator=(const claimed_file&) = delete;
    ~claimed_file() { release(); }

    // Claims <base><to_name><ext>, after giving back what this file claimed
    // before. `dropped`: the claim could not be made
    // for another reason than an existing file (the copy then meets that
    // reason, if any, at its own step).
    claim_result make(const claim_settings& settings, PyObject* base, PyObject* to_name, PyObject* ext);

    // The job's own destination path for this file: the claim is kept only
    // when it is that path.
    void keep_if_at(PyObject* to_file);
    // The copy has filled the file: it is no longer this claim's to remove.
    void filled() noexcept { path_.reset(); }
    // Removes the claimed file if it is still empty. Whatever exception is
    // pending stays pending, as it was.
    void release() noexcept;

private:
    ref path_;
};

// The two files of the pair in hand.
struct pair_claims {
    claimed_file xml;
    claimed_file jpg;
};

// Claims both files of the bound `to_name`, the annotation first. When the
// image's name is taken, the annotation's claim is given back by the next
// draw's, or when the pair stops.
claim_result claim_pair(const claim_settings& settings, pair_claims& claims);

}  // namespace marlstone
