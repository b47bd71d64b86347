/*
 * Builds the command tree, parses the arguments against it and turns the outcome into an exit
 * status. The add functions declare options and hang a callback on each command that does work;
 * parsing fires the callback of the command given, which calls the code for it and stores its
 * result. That result travels through one int owned by run, which the callbacks hold by reference
 * together with the streams. The functions after the tree are helpers that the commands share for
 * preferences, error lines and loading settings files.
 */
#include "cli/Cli.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

#include "cli/DropletCommand.h"
#include "cli/ExportCommand.h"
#include "cli/FormatOptions.h"
#include "cli/PresetsCommand.h"
#include "cli/SamplesCommand.h"
#include "cli/SettingsCommand.h"
#include "core/settings/SettingsFile.h"

namespace bv::cli {
namespace {

// The callbacks run inside app.parse, after this function has returned, so the option strings live
// in shared pointers that the callbacks copy. A plain local string would be gone by then. io and
// exitCode are captured by reference and must outlive the parse, which run sees to.
void addSettingsCommand(CLI::App& app, const Streams& io, int& exitCode) {
    auto* settings = app.add_subcommand("settings", "Read and write settings files (.bvdata) as JSON");
    // A bare "settings" is a parse error and ends with status 2, as the group has nothing of its
    // own to run.
    settings->require_subcommand(1);

    auto printPath = std::make_shared<std::string>();
    auto* print =
        settings->add_subcommand("print", "Write a settings file's groups as JSON on standard output");
    print->add_option("FILE", *printPath, "the settings file")->required();
    print->callback([printPath, &io, &exitCode] { exitCode = printSettings(*printPath, io); });

    auto writePath = std::make_shared<std::string>();
    auto* write = settings->add_subcommand(
        "write", "Write a settings file from JSON on standard input; missing keys take their defaults");
    write->add_option("FILE", *writePath, "the settings file to write")->required();
    write->callback([writePath, &io, &exitCode] { exitCode = writeSettings(*writePath, io); });
}

// Options whose absence matters are first read into strings of their own and reach ExportArgs only
// when they were given. The others write straight into its fields, where the value already there
// stands as the default.
void addExportCommand(CLI::App& app, const Streams& io, int& exitCode) {
    auto args = std::make_shared<ExportArgs>();
    auto settings = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto filesFrom = std::make_shared<std::string>();
    auto shard = std::make_shared<std::string>();
    auto resume = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "export",
        "Export images and folders with the settings of a settings file, or those the main "
        "application last used");
    cmd->add_option("PATH", args->paths, "Images and folders to export");
    CLI::Option* settingsOption =
        cmd->add_option("--settings", *settings, "Settings file (.bvdata) to export with");
    // excludes makes --preset together with --settings a parse error, so the callback sees at most
    // one of the two set.
    auto preset = std::make_shared<std::string>();
    CLI::Option* presetOption =
        cmd->add_option("--preset", *preset, "Export with the preset of this name (see: presets list)")
            ->excludes(settingsOption);
    cmd->add_option("--set", args->assignments,
                    "Override one value: GROUP.KEY=VALUE (size, location, filetype, watermark, naming) or "
                    "pref.KEY=VALUE; repeatable")
        // One value per --set, so the paths after it stay paths.
        ->allow_extra_args(false);
    CLI::Option* outputOption =
        cmd->add_option("--output", *output,
                        "Export into this folder (created when missing), whatever the "
                        "location settings say");
    cmd->add_flag("--yes", args->yes, "Confirm the removal of the original images");
    cmd->add_flag("--keep-going", args->keepGoing, "Go on with the next image when one cannot be converted");
    cmd->add_option("--progress", args->progress, "auto, bar, plain or none")->capture_default_str();
    cmd->add_flag("--json", args->json,
                  "One JSON object per input on stdout, then a summary; a path that is not UTF-8 also "
                  "comes exactly as base64 under sourceBase64/outputBase64");
    // The range is checked while parsing: --jobs 0 or --jobs 1025 ends with status 2 before
    // runExport is called.
    cmd->add_option("--jobs", args->jobs, "Images in flight at once (default: one per core)")
        ->check(CLI::Range(1, 1024));
    CLI::Option* filesFromOption = cmd->add_option(
        "--files-from", *filesFrom,
        "Read further paths from FILE, one per line (- for stdin); relative ones are taken from "
        "the current folder");
    CLI::Option* shardOption = cmd->add_option(
        "--shard", *shard,
        "K/N: export only the images at positions K, K+N, K+2N, ... of the whole list (0 <= K < "
        "N); numbering counts the whole list");
    CLI::Option* resumeOption = cmd->add_option(
        "--resume", *resume,
        "LOG: finish a run whose --json lines are in LOG: export, into the same folder and under the "
        "names they would have had, only the images (of the --shard) that LOG does not show as written");
    // The function runs only when the option is given, so args->format stays as it was otherwise
    // and the callback below needs no count check for it. The same holds for --max-file-size.
    cmd->add_option_function<std::string>(
        "--format", [args](const std::string& v) { args->format = v; },
        std::string("Convert every image into this format: ") + kFormatNames +
            " (as --set filetype.ConvertImage=yes --set filetype.FileType=N)");
    cmd->add_option_function<std::string>(
        "--max-file-size", [args](const std::string& v) { args->maxFileSize = v; },
        "SIZE: the largest file to write (150k, 2M; k and M count 1024s, kB and MB 1000s; 0: no limit). "
        "JPEG, WebP, AVIF, HEIC and JPEG XL are written at the highest quality that fits");
    cmd->add_flag("--verbose", args->verbose, "Show libvips' warnings about the files it reads");
    // The option pointers are captured because their counts are known only after parsing. The
    // command owns the options, so they live as long as this callback.
    cmd->callback([args, settings, preset, output, filesFrom, shard, settingsOption, presetOption,
                   outputOption, filesFromOption, shardOption, resume, resumeOption, &io, &exitCode] {
        if (settingsOption->count() > 0) args->settings = *settings;
        if (presetOption->count() > 0) args->preset = *preset;
        if (outputOption->count() > 0) args->output = *output;
        // Given but empty is still given: it is refused, not ignored.
        if (filesFromOption->count() > 0) args->filesFrom = *filesFrom;
        if (shardOption->count() > 0) args->shard = *shard;
        if (resumeOption->count() > 0) args->resume = *resume;
        exitCode = runExport(*args, io);
    });
}

void addDropletCommand(CLI::App& app, const Streams& io, int& exitCode) {
    CLI::App* droplet =
        app.add_subcommand("droplet", "Droplets: settings frozen into a program to drop files on");
    droplet->require_subcommand(1);
    CLI::App* create = droplet->add_subcommand("create", "Create a droplet from a settings file");
    auto settings = std::make_shared<std::string>();
    auto name = std::make_shared<std::string>();
    // The string's starting value is the default: without --dest the parser leaves it alone and
    // createDroplet gets ".". capture_default_str shows the same value in the help.
    auto dest = std::make_shared<std::string>(".");
    create->add_option("--settings", *settings, "Settings file (.bvdata) to freeze into the droplet")
        ->required();
    create->add_option("--name", *name, "Name of the droplet (NAME.app and NAME.desktop)")->required();
    create->add_option("--dest", *dest, "Folder to create it in")->capture_default_str();
    create->callback(
        [settings, name, dest, &io, &exitCode] { exitCode = createDroplet(*settings, *name, *dest, io); });
}

void addPresetsCommand(CLI::App& app, const Streams& io, int& exitCode) {
    CLI::App* presets = app.add_subcommand("presets", "The main application's presets");
    presets->require_subcommand(1);
    CLI::App* list = presets->add_subcommand("list", "One preset a line: its name, a tab, its settings file");
    list->callback([&io, &exitCode] { exitCode = listPresets(io); });
}

void addSamplesCommand(CLI::App& app, const Streams& io, int& exitCode) {
    auto dir = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("samples", "Write a few sample images (our own drawings) into DIR");
    cmd->add_option("DIR", *dir, "Folder for the samples (created when missing)")->required();
    cmd->callback([dir, &io, &exitCode] { exitCode = runSamples(*dir, io); });
}

// Every command is added here; exitCode is set by the command that runs.
void addCommands(CLI::App& app, const Streams& io, int& exitCode) {
    addSettingsCommand(app, io, exitCode);
    addExportCommand(app, io, exitCode);
    addDropletCommand(app, io, exitCode);
    addPresetsCommand(app, io, exitCode);
    addSamplesCommand(app, io, exitCode);
}

}  // namespace

// The command line leaves the main application's files alone.
std::shared_ptr<Preferences> seededPreferences() { return Preferences::copyOfDomain(kMainDomain); }

// Each call asks for a new copy of the preferences, so a command with several steps must keep one
// context and pass it on, as createDroplet does.
SettingsContext cliContext() { return SettingsContext{seededPreferences(), Flavour::Application}; }

void reportError(const Streams& io, const std::string& message) {
    io.err << "brevato-cli: " << message << "\n";
}

// There are two ways to fail. If the load itself fails, one error is reported and applied is left
// untouched; if it succeeds with messages, applied is filled, each message is reported and the
// result is still false. A caller must therefore not take false to mean that applied is empty.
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

// The parser and exitCode are local to the call, so runs on several threads, as in
// bench/Together.cpp, share no parsing state.
int run(int argc, char** argv, const Streams& io) {
    CLI::App app{"brevato-cli: resize, convert, rename and watermark batches of images", "brevato-cli"};
    app.require_subcommand(0, 1);
    // Stays 0 when no command runs, so the bare program prints its help and succeeds.
    int exitCode = 0;
    addCommands(app, io, exitCode);
    // The chosen command does all its work inside parse. Only parse errors are caught here;
    // another exception thrown by a command passes on to the caller.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help, with code 0, and exit prints the help on io.out. Real
        // errors carry codes of its own, such as 106 for a missing required option, and become 2
        // to keep to the statuses in Cli.h.
        return app.exit(e, io.out, io.err) == 0 ? 0 : 2;
    }
    if (app.get_subcommands().empty()) io.out << app.help();
    return exitCode;
}

int run(int argc, char** argv) { return run(argc, argv, Streams{std::cin, std::cout, std::cerr}); }

int run(const std::vector<std::string>& args, const Streams& io) {
    // The parser skips argv[0] as the program's name, so without this entry the command's own name
    // would be lost.
    std::vector<std::string> owned{"brevato-cli"};
    owned.insert(owned.end(), args.begin(), args.end());
    // The pointers lead into the strings of owned, so they are taken only once it has stopped
    // growing; a later insertion could move the strings and leave them dangling.
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    // The closing null is not counted in argc: for {"samples", "out"}, argc is 3 and argv has four
    // entries.
    argv.push_back(nullptr);
    return run(static_cast<int>(owned.size()), argv.data(), io);
}

}  // namespace bv::cli
