// brevato-cli samples DIR: a handful of test images drawn by our own code
// (gradients and shapes in a few sizes and types, a PNG with transparency, a
// folder tree with two images of the same name), so a fresh machine has
// something to export.
#pragma once

#include <string>
#include <vector>

#include "cli/Cli.h"
#include "core/util/Result.h"

namespace bv::cli {

// Writes the samples and lists them on the output stream, one path a line;
// exit status 1 when they cannot be written.
int runSamples(const std::string& dir, const Streams& io);
// The files written, relative to dir.
Result<std::vector<std::string>> writeSampleImages(const std::string& dir);

}  // namespace bv::cli
