/*
 * Builds an HKPresets over the presets path on each call, either to print its items or to turn a
 * preset's name into its settings file. Preset names and paths are escaped for display only.
 */
#include "cli/PresetsCommand.h"

#include <ostream>

#include "core/droplet/RunReport.h"
#include "core/presets/HKPresets.h"

namespace bv::cli {

int listPresets(const Streams& io) {
    // Not gloabalPresets(): that would make the folder, and the command line
    // leaves the main application's files alone.
    for (const auto& p : HKPresets(HKPresets::path()).items())
        io.out << RunReport::oneLine(p.name) << '\t' << RunReport::oneLine(p.path) << '\n';
    return 0;
}

Result<std::string> presetSettingsFile(const std::string& name) {
    const HKPresets presets(HKPresets::path());
    const auto found = presets.named(name);
    const std::string shown = "\"" + RunReport::oneLine(name) + "\"";
    if (found.empty())
        return Error{"there is no preset " + shown + " in " + presets.folder() +
                     " (brevato-cli presets list shows them)"};
    // A shared name is refused rather than settled by list order, which could pick the wrong
    // settings unnoticed.
    if (found.size() > 1) {
        std::string message = "the preset name " + shown + " is held by " + std::to_string(found.size()) +
                              " files; use --settings with one of them:";
        for (const auto& p : found) message += " " + RunReport::oneLine(p.path);
        return Error{message};
    }
    // Exactly one match remains, so front() is valid; its path stays unescaped because it has to
    // name the real file.
    return found.front().path;
}

}  // namespace bv::cli
