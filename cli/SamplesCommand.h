// brevato-cli samples DIR: a handful of test images drawn by our own code
// (gradients and shapes in a few sizes and types, a PNG with transparency, a
// folder tree with two images of the same name), so a fresh machine has
// something to export.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "core/util/Result.h"

namespace CLI {
class App;
}

namespace bv::cli {

void addSamplesCommand(CLI::App& app, const Streams& io, int& exitCode);
// The files written, relative to dir.
Result<std::vector<std::string>> writeSampleImages(const std::string& dir);

}  // namespace bv::cli
