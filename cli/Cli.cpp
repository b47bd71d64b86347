#include "cli/Cli.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/DropletCommand.h"
#include "cli/ExportCommand.h"
#include "cli/SamplesCommand.h"
#include "cli/SettingsCommand.h"
#include "core/settings/SettingsFile.h"

namespace bv::cli {
namespace {

// Every command adds itself here; exitCode is set by the command that runs.
void addCommands(CLI::App& app, const Streams& io, int& exitCode) {
    addSettingsCommand(app, io, exitCode);
    addExportCommand(app, io, exitCode);
    addDropletCommand(app, io, exitCode);
    addSamplesCommand(app, io, exitCode);
}

}  // namespace

// The command line leaves the main application's files alone.
std::shared_ptr<Preferences> seededPreferences() { return Preferences::copyOfDomain(kMainDomain); }

SettingsContext cliContext() { return SettingsContext{seededPreferences(), Flavour::Application}; }

void reportError(const Streams& io, const std::string& message) {
    io.err << "brevato-cli: " << message << "\n";
}

bool loadSettingsFileOrReport(DataSourceProtocol& owner, const std::string& path, const SettingsContext& ctx,
                              const Streams& io, std::vector<SettingsGroup>* applied) {
    auto loaded = loadSettingsFromPath(owner, path, ctx);
    if (!loaded.ok()) {
        reportError(io, loaded.error());
        return false;
    }
    if (applied) *applied = loaded->applied;
    for (const auto& m : loaded->messages) reportError(io, m);
    return loaded->messages.empty();
}

int run(int argc, char** argv, const Streams& io) {
    CLI::App app{"brevato-cli: resize, convert, rename and watermark batches of images", "brevato-cli"};
    app.require_subcommand(0, 1);
    int exitCode = 0;
    addCommands(app, io, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, io.out, io.err) == 0 ? 0 : 2;
    }
    if (app.get_subcommands().empty()) io.out << app.help();
    return exitCode;
}

int run(int argc, char** argv) { return run(argc, argv, Streams{std::cin, std::cout, std::cerr}); }

int run(const std::vector<std::string>& args, const Streams& io) {
    std::vector<std::string> owned{"brevato-cli"};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run(static_cast<int>(owned.size()), argv.data(), io);
}

}  // namespace bv::cli
