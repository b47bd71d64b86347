// brevato-cli droplet create --settings FILE --name NAME [--dest DIR]: a
// droplet that applies the settings file to whatever is dropped on it.
#pragma once

#include <string>

#include "cli/Cli.h"

namespace bv::cli {

// Exit status 0 when the droplet was made (or its settings replaced), 1 when
// creating it failed, 2 for bad arguments or settings (nothing made).
int createDroplet(const std::string& settings, const std::string& name, const std::string& dest,
                  const Streams& io);

}  // namespace bv::cli
