// `brevato-cli presets list`, and the presets as `export --preset NAME`
// finds them: the main application's presets folder, read, never written.
#pragma once

#include <string>

#include "cli/Cli.h"
#include "core/util/Result.h"

namespace bv::cli {

// One preset a line: its name, a tab, its path (control characters escaped,
// so one line is always one preset). Exit status 0, also for none.
int listPresets(const Streams& io);

// The settings file of the preset of that name; an error naming the preset
// when there is none, or when presets in several subfolders share the name.
Result<std::string> presetSettingsFile(const std::string& name);

}  // namespace bv::cli
