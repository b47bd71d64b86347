// The command-line tool's entry point, kept in a library so tests can call it.
// Cli.cpp alone parses the arguments; each command lives in its own file and
// takes its options as plain values (ExportArgs, paths, names).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/owner/DataSourceProtocol.h"
#include "core/owner/SettingsContext.h"
#include "core/prefs/Preferences.h"
#include "core/settings/SettingsFile.h"

namespace bv::cli {

// Where a run reads and writes: the process's streams, or a test's.
struct Streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// Exit statuses: 0 success, 1 a run that did not do all it should, 2 bad
// arguments or input (nothing done).
int run(int argc, char** argv);
int run(int argc, char** argv, const Streams& io);
int run(const std::vector<std::string>& args, const Streams& io);  // args without the program name

// The command line never writes the main application's preferences: it works
// on a copy in memory, seeded from the main domain's file when there is one.
std::shared_ptr<Preferences> seededPreferences();
SettingsContext cliContext();

// "brevato-cli: " + message, on the error stream.
void reportError(const Streams& io, const std::string& message);

// Applies a settings file to the owner's groups; false, with every fault
// reported, when the file or any group entry in it cannot be read. The groups
// the file set go to `applied` when given.
bool loadSettingsFileOrReport(DataSourceProtocol& owner, const std::string& path, const SettingsContext& ctx,
                              const Streams& io, std::vector<SettingsGroup>* applied = nullptr);

}  // namespace bv::cli
