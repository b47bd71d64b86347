// The folders the programs keep their files in, by the XDG base-directory
// rules: a variable that is unset, empty or not an absolute path is ignored
// and its default taken. Tests point the variables into a temporary home.
//
// The temporary folders hold images of the user's (previews, pictures dragged
// in from other programs), so they are the user's alone: mode 0700, owned by
// the user, never reached through a symbolic link. A fixed name in a shared,
// world-writable folder could otherwise be taken first by someone else, as a
// folder of theirs or a link to one.
//
// Thread contract: every function may be called from any thread; each reads
// the environment when called.
#pragma once

#include <string>

#include "core/util/Result.h"

namespace bv {

class UserFolders {
public:
    // $HOME when absolute, else the user's home from the password database;
    // empty when neither is an absolute path.
    static std::string home();
    // $XDG_CONFIG_HOME, default ~/.config; empty without a home.
    static std::string configHome();
    // $XDG_DATA_HOME, default ~/.local/share; empty without a home.
    static std::string dataHome();
    // $XDG_STATE_HOME, default ~/.local/state; empty without a home.
    static std::string stateHome();

    // <data home>/brevato/Presets; empty without a home. Not created here.
    static std::string presets();
    // <state home>/brevato/CrashReporter, where the crash handler writes its
    // logs; empty without a home. Not created here.
    static std::string crashReports();

    // The user's private temporary folder, created when missing: brevato in
    // $XDG_RUNTIME_DIR when that is a private folder of the user's, else
    // brevato-<uid> in the temporary directory ($TMPDIR, default /tmp). When
    // that name is taken by anything but a private folder of the user's (a
    // symbolic link, someone else's folder, a folder others may enter), it is
    // left alone, reported in one log line, and a fresh private folder of a
    // random name beside it serves instead for the rest of the process.
    static Result<std::string> privateTemporary();
    // BV364S in the private folder: the preview export's run folder.
    static Result<std::string> previewFolder();
    // BVTemp in the private folder: pictures dragged in as image data.
    static Result<std::string> draggedImagesFolder();
};

}  // namespace bv
