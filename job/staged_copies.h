// Copies that appear whole under their final names, or not at all. Each copy
// of a pair is written to a temporary in a hidden folder of the run's own
// inside its destination folder (`.marlstone-<pid>-<n>`, made with an
// exclusive mkdir, so no other run writes there, and never of the form of a
// drawn name). Only when both copies of the pair are whole is each given
// its final name, with a call that refuses a name that exists: the image
// first and the annotation last, so that an annotation under a final name
// always has its image beside it. A kill therefore leaves at most the
// temporaries of the pair in flight, inside such a folder.
//
// Every call goes through the host's os module: os.link then os.unlink of
// the temporary where the host has hard links; os.rename where it has no
// os.link (on Windows it refuses an existing target); on a file system
// that refuses hard links, an exclusive create of the final name, then
// os.rename of the temporary over it.
#pragma once

#include "runtime/host.h"
#include "runtime/ref.h"

namespace marlstone {

// What an attempt to give a final name came to. `taken`: a file (or
// anything else) stands under that name; `failed`: the host's exception is
// pending.
enum class publish_result { published, taken, failed };

// How final names are given, chosen once for the run and changed only when
// the file system turns out to refuse hard links.
class publisher {
public:
    // Reads from the bound `os` whether the host has os.link, and the flags
    // of an exclusive create. false: the host's exception is pending.
    [[nodiscard]] bool prepare();

    // Gives `temporary` the name `final_path` without replacing anything.
    publish_result put(PyObject* temporary, PyObject* final_path);
    // Undoes a put: the file is under its temporary name again, and
    // `final_path` is free. false: the host's exception is pending.
    [[nodiscard]] bool take_back(PyObject* temporary, PyObject* final_path);
    // After a whole pair is published: the temporary's name is given up
    // (where a hard link made the final name, the temporary still names the
    // file). false: the host's exception is pending.
    [[nodiscard]] bool settle(PyObject* temporary);

private:
    enum class way { link, rename, claim_then_rename };
    publish_result claim_then_rename(PyObject* temporary, PyObject* final_path);

    way way_ = way::link;
    ref claim_flags_;
};

// One destination folder's hidden folder and the one temporary in it: the
// pairs are copied one after the other, so one name serves them all.
class staging_folder {
public:
    staging_folder() noexcept = default;
    staging_folder(const staging_folder&) = delete;
    staging_folder& operator=(const staging_folder&) = delete;
    // Only a folder that has made nothing yet is replaced.
    staging_folder& operator=(staging_folder&&) noexcept = default;
    ~staging_folder() { remove(); }

    // `dir` + `sep` (both plain text), the run's `pid` and the temporary's
    // `name`; a byte string and a unicode one that do not join leave the
    // folder unstaged. false: the host's exception is pending.
    [[nodiscard]] bool prepare(PyObject* dir, PyObject* sep, long pid, PyObject* name);
    bool enabled() const noexcept { return static_cast<bool>(base_); }

    // The temporary's path, the hidden folder made the first time it is
    // asked for. Lent, valid for the run; null: the host's exception is
    // pending.
    PyObject* temporary();

    // Removes the hidden folder, which every pair leaves empty. Whatever
    // exception is pending stays pending, as it was.
    void remove() noexcept;

private:
    [[nodiscard]] bool make_folder();

    ref base_;       // the destination folder and os.sep
    ref sep_;
    ref name_;
    long pid_ = 0;
    ref folder_;     // the hidden folder, once made
    ref temporary_;  // its temporary
};

// Everything the run's copies are staged in and published by: made before
// the first pair, the hidden folders removed when the run ends.
struct run_staging {
    publisher how;
    staging_folder xml;
    staging_folder jpg;

    // Reads os.sep, os.getpid() and the bound `to_xml_dir` and `to_jpg_dir`.
    // Folders that are not plain text (only a replaced os.path.join gives
    // them) are not staged: their copies go straight to their final names.
    // false: the host's exception is pending.
    [[nodiscard]] bool prepare();
};

// One file of the pair in hand: where it is copied to, the final path the
// job bound for it, and how far it got.
struct staged_file {
    PyObject* temporary = nullptr;  // lent from its staging_folder; null: not staged
    ref final_path;
    bool written = false;    // a copy into the temporary has begun
    bool published = false;  // the final name is given
};

// The pair in hand. When it stops part-way, its temporaries and whatever
// of it was already published are removed, with the pending exception kept
// as it was; a pair is either whole under its final names, or absent.
class staged_pair {
public:
    staged_pair() noexcept = default;
    staged_pair(const staged_pair&) = delete;
    staged_pair& operator=(const staged_pair&) = delete;
    ~staged_pair() { undo(); }

    staged_file xml;
    staged_file jpg;

    bool staged() const noexcept { return xml.temporary && jpg.temporary; }
    // Publishes the image, then the annotation. When the annotation's name
    // is taken, the image is taken back, so that neither stands under the
    // taken name; `taken` then asks for a new name and a new try.
    publish_result publish(publisher& how);
    // Gives up the temporaries' names; from then on the pair is the run's
    // result and is never undone. false: the host's exception is pending.
    [[nodiscard]] bool settle(publisher& how);

private:
    void undo() noexcept;
    bool settled_ = false;
};

}  // namespace marlstone
