// brevato-cli export [options] PATH...: the export run of the main window,
// with a text owner. Exit status 0 when every image was written, 1 when any
// was skipped or failed or the run stopped, 2 for bad arguments or settings
// (then nothing is exported).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "core/prefs/Preferences.h"
#include "core/util/Result.h"

namespace CLI {
class App;
}

namespace bv::cli {

struct ExportArgs {
    std::vector<std::string> paths;
    std::optional<std::string> settings;
    std::vector<std::string> assignments;  // --set GROUP.KEY=VALUE, in order
    std::optional<std::string> output;
    bool yes = false;
    bool keepGoing = false;
    std::string progress = "auto";
    bool json = false;
};

void addExportCommand(CLI::App& app, const Streams& io, int& exitCode);
int runExport(const ExportArgs& args, const Streams& io);

// "pref.KEY=VALUE" (without "pref."): VALUE read as a boolean (true/false,
// yes/no, on/off), an integer, a real, or else a text.
Status applyPreferenceAssignment(Preferences& prefs, const std::string& keyAndValue);

// The path of the running program (/proc/self/exe), empty when unknown.
std::string ownExecutablePath();

}  // namespace bv::cli
