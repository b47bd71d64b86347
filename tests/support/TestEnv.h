// Test helpers: a temporary home for every test program, so no test touches a
// user's files, and small file utilities.
#pragma once

#include <filesystem>
#include <string>

#include "core/archive/PlistValue.h"

namespace bv::test {

// ../shared/fixtures beside the source tree; throws, naming the path looked
// for, when that folder is missing.
std::filesystem::path fixtures();
std::filesystem::path buildDir();

// A fresh empty folder below the test program's temporary root.
std::filesystem::path tempDir(const std::string& hint = "t");

plist::Data readAll(const std::filesystem::path& p);
void writeAll(const std::filesystem::path& p, const std::string& bytes);

}  // namespace bv::test
