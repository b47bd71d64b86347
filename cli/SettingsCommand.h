// `brevato-cli settings print FILE` and `brevato-cli settings write FILE`:
// a settings file as JSON on stdout, and a settings file from JSON on stdin.
#pragma once

#include <string>

#include "cli/Cli.h"

namespace bv::cli {

// The two commands themselves; they return the exit status.
int printSettings(const std::string& path, const Streams& io);
int writeSettings(const std::string& path, const Streams& io);

}  // namespace bv::cli
