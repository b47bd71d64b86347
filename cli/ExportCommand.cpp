/*
 * Carries out an export from the command line: arguments become checked settings, paths become a
 * list of images, and the results go out as JSON lines, progress text and an exit status. Control
 * enters at runExport, which wraps exportImages so that an exception still ends in a status and,
 * with --json, a summary. exportImages layers the settings (preferences, settings file, format
 * options, --set) and checks them before it creates a folder or an image. Then it hands the batch
 * to child processes through fannedOutExport, or runs a CliExport here while the main loop waits.
 * An image's position in the list is the shared key for JSON indexes, shards, resuming and planned
 * names, so runs that share a batch need the same list in the same order.
 */
#include "cli/ExportCommand.h"

#include <unistd.h>

#include <vips/vips.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>

#include "cli/FanOut.h"
#include "cli/FormatOptions.h"
#include "cli/PresetsCommand.h"
#include "cli/Progress.h"
#include "cli/SettingsJson.h"
#include "cli/TextOwner.h"
#include "core/archive/Utf8.h"
#include "core/export/HKExport.h"
#include "core/export/NamePlan.h"
#include "core/images/HKImagesManager.h"
#include "core/images/ImageFileTypes.h"
#include "core/render/VipsRuntime.h"
#include "core/settings/HKFiletypeOptions.h"
#include "core/settings/HKLocation.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsRanges.h"
#include "core/util/BoolWords.h"

namespace fs = std::filesystem;

namespace bv::cli {

// Resolves the /proc link of the running process, so it works however the program was started. A
// failure gives an empty string, which exportImages takes as a reason to stay in one process.
std::string ownExecutablePath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// Takes the text after "pref." and stores it under the type it looks like: whole number, yes/no
// word, real, then plain text. The split is at the first "=", so "a=b=c" stores "b=c" under "a". A
// refused assignment leaves the preferences as they were.
Status applyPreferenceAssignment(Preferences& prefs, const std::string& keyAndValue) {
    const auto eq = keyAndValue.find('=');
    if (eq == std::string::npos || eq == 0)
        return Error{"--set pref.KEY=VALUE: no key or no \"=\" in \"pref." + keyAndValue + "\""};
    const std::string key = keyAndValue.substr(0, eq);
    const std::string text = keyAndValue.substr(eq + 1);
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old value
    // would spoil the test below. A number too large for 64 bits, such as 99999999999999999999,
    // fails that test and can still be stored as the real 1e20.
    errno = 0;
    const long long i = std::strtoll(text.c_str(), &end, 10);
    // Whole numbers first: "pref.engine=1" is the number 1, not a yes.
    if (!text.empty() && *end == '\0' && errno == 0) {
        prefs.saveObject(plist::Value(static_cast<std::int64_t>(i)), key);
    } else if (auto word = parseBoolWord(text)) {
        prefs.saveBool(*word, key);
    } else {
        // Reals in C notation, whatever the locale says.
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double d = 0;
        // The peek makes sure the number took up the whole text: "1.5" is stored as a real, "1.5x"
        // as text.
        if (!text.empty() && (in >> d) && in.peek() == std::char_traits<char>::eof())
            prefs.saveObject(plist::Value(d), key);
        else
            prefs.saveObject(plist::Value(text), key);
    }
    return success();
}

// Reads K/N into a zero-based share index and the number of shares: "2/8" is index 2 of 8, the
// third share, and "8/8" is refused.
Result<Shard> parseShard(const std::string& text) {
    const Error bad{"--shard must be K/N with 0 <= K < N (got \"" + text + "\")"};
    const auto slash = text.find('/');
    if (slash == std::string::npos) return bad;
    auto number = [](const std::string& digits) -> std::optional<std::int32_t> {
        // Nine digits at most keep the value below 2^31 (999999999 fits), so neither stol nor the
        // cast can overflow. As the loop accepts digits alone, signs and spaces are refused too.
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        return static_cast<std::int32_t>(std::stol(digits));
    };
    auto k = number(text.substr(0, slash));
    auto n = number(text.substr(slash + 1));
    // N of at least 1 is what lets the callers compute "position % count" without a division by
    // zero.
    if (!k || !n || *n < 1 || *k >= *n) return bad;
    return Shard{*k, *n};
}

// Gives one path per line in the order read, which decides the positions of the images later.
// Duplicates stay, and so do spaces around a name, as they can be part of it; lines of nothing but
// blanks are dropped.
std::vector<std::string> readPathList(std::istream& in) {
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        // Lists with CRLF line ends leave a carriage return on the line, which would otherwise
        // become part of the file name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        paths.push_back(line);
    }
    return paths;
}

// Turns --format and --max-file-size into file type options. It runs after the settings file is
// loaded and before the --set assignments, so it overrides the file and a --set can override it in
// turn.
Status applyFormatOptions(HKFiletypeOptions& options, const ExportArgs& args) {
    std::optional<std::int32_t> type, limit;
    if (args.format) {
        auto code = fileTypeForFormatName(*args.format);
        if (!code) return Error{code.error()};
        type = code.value();
    }
    if (args.maxFileSize) {
        auto bytes = parseFileSize(*args.maxFileSize);
        if (!bytes) return Error{bytes.error()};
        limit = bytes.value();
    }
    // Only once both are known to be good: a refused option changes nothing.
    if (type) {
        options.setConvertImage(true);
        options.setFileType(*type);
    }
    if (limit) options.setMaxFileSize(*limit);
    return success();
}

// Collects the zero-based positions that an earlier --json log shows as written. Failed and
// skipped images are left out of the set, so a resumed run tries them again.
std::set<std::int32_t> writtenPositionsInLog(std::istream& log) {
    std::set<std::int32_t> written;
    std::string text;
    while (std::getline(log, text)) {
        // With exceptions off, a line that does not parse gives a discarded value, which is not an
        // object. A last line cut short when the run was killed is therefore passed over instead
        // of ending the resume.
        const auto line = nlohmann::json::parse(text, nullptr, false);
        if (!line.is_object()) continue;
        const auto index = line.find("index");
        const auto status = line.find("status");
        // Summary lines have no index, and paths refused before the run have a null one; neither
        // stands for a position in the list.
        if (index == line.end() || !index->is_number_integer() || status == line.end() ||
            !status->is_string() || *status != "written")
            continue;
        written.insert(index->get<std::int32_t>());
    }
    return written;
}

// The job count for runs without an explicit number. A Slurm allocation can lower the usual
// default but not raise it: with a default of 16, a value of 4 gives 4 and a value of 32 leaves
// 16.
std::int32_t defaultCliJobs() {
    std::int32_t jobs = defaultExportJobs();
    if (const char* given = std::getenv("SLURM_CPUS_PER_TASK")) {
        char* end = nullptr;
        const long cpus = std::strtol(given, &end, 10);
        // An empty value, trailing characters as in "4x", zero and negative numbers are ignored.
        // The comparison with jobs also keeps the cast in range, since a value that overflowed to
        // LONG_MAX is not below it.
        if (end != given && *end == '\0' && cpus > 0 && cpus < jobs) jobs = static_cast<std::int32_t>(cpus);
    }
    return jobs;
}

namespace {

// These words are a format that other code here reads back: writtenPositionsInLog looks for
// "written", and fannedOutExport counts children's lines by "written" and "failed". Changing one
// breaks resuming from existing logs.
const char* statusName(ExportOutcome outcome) {
    switch (outcome) {
        case ExportOutcome::Written:
            return "written";
        case ExportOutcome::Failed:
            return "failed";
        default:
            return "skipped";
    }
}

// Packs three bytes into 24 bits and cuts them into four 6-bit digits; "=" fills the digits for
// which no byte is left. "Hi" is 0x48 0x69, so n is 0x486900 and the result is "SGk=".
std::string base64(std::string_view bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The step through unsigned char matters where char is signed: a byte from 0x80 up would
        // otherwise be sign-extended and set bits outside its own eight.
        std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// A path in a JSON line. JSON holds text only, and file names are bytes: a
// name that is not UTF-8 is given readable, its stray bytes as U+FFFD, and
// exactly, as base64 of its bytes under KEY + "Base64".
void putPath(nlohmann::json& line, const std::string& key, const std::optional<std::string>& path) {
    // A path that does not exist is written as null rather than left out, so readers find the key
    // in each image line.
    if (!path) {
        line[key] = nullptr;
        return;
    }
    if (isValidUtf8(*path)) {
        line[key] = *path;
        return;
    }
    // For "source" with the single byte 0xE9, the line has a readable "source" and a
    // "sourceBase64" of "6Q==", from which the exact name can be recovered.
    line[key] = validUtf8(*path);
    line[key + "Base64"] = base64(*path);
}

// One image's JSON line: every input gets one, the images of the list with
// their index, paths refused before the run with none.
struct ImageLine {
    // Zero-based; the progress text shows the same position plus one.
    std::optional<std::int32_t> index;
    std::string source;
    // Filled in for written images alone; otherwise the line says null.
    std::optional<std::string> output;
    NSSize originalSize{0.0, 0.0};
    NSSize newSize{0.0, 0.0};
    // Under a size limit (fileSize 0: none was set).
    std::int64_t fileSize = 0;
    std::int32_t encodes = 0;
    // Zero when there is no quality to report; jsonLine then leaves the key out.
    std::int32_t quality = 0;
    bool overLimit = false;

    std::string status;
    std::string message;
    bool originalKept = false;  // written, but its original could not be removed
    std::int32_t pixelWidth = 0;  // the written file's own size
    std::int32_t pixelHeight = 0;
};

// Turns one ImageLine into one line of JSON. Fields that apply to some images only are left out
// rather than given as false or zero, so a reader must supply the default itself, as
// fannedOutExport does for "originalKept" and "overLimit".
std::string jsonLine(const ImageLine& l) {
    nlohmann::json line;
    line["index"] = l.index ? nlohmann::json(*l.index) : nlohmann::json(nullptr);
    putPath(line, "source", l.source);
    putPath(line, "output", l.output);
    line["originalSize"] = {l.originalSize.width, l.originalSize.height};
    line["newSize"] = {l.newSize.width, l.newSize.height};
    // A file size above zero is the mark that a limit was set; without it none of the limit's
    // fields appear.
    if (l.fileSize > 0) {
        line["fileSize"] = l.fileSize;
        line["encodes"] = l.encodes;
        if (l.quality > 0) line["quality"] = l.quality;
        line["overLimit"] = l.overLimit;
    }

    line["status"] = l.status;
    // Messages quote paths; they are for reading, so stray bytes become U+FFFD.
    line["message"] = validUtf8(l.message);
    if (l.originalKept) line["originalKept"] = true;
    if (l.pixelWidth > 0 && l.pixelHeight > 0) line["pixelSize"] = {l.pixelWidth, l.pixelHeight};
    // An indent of -1 keeps the object on one line, which the line-by-line readers of the log
    // need. By default dump throws on invalid UTF-8; the replace handler lets the line go out all
    // the same.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The command line exports every image it was given: there is no selection,
// and its list is its own.
class CliExport final : public HKExport {
public:
    using HKExport::HKExport;
    bool shouldExportImage(std::int32_t) override { return true; }

protected:
    bool removesFromListAfterExport() const override { return false; }
};

// The counts of a run in this process. An image adds to exactly one of written, skipped and
// failed; a written one can add to the last two counts as well, and these also turn the exit
// status to 1. The mutex guards all the counts.
struct Tally {
    std::mutex mutex;
    std::int32_t written = 0;
    std::int32_t skipped = 0;
    std::int32_t failed = 0;
    std::int32_t originalsKept = 0;  // written, but the original could not be removed
    std::int32_t overLimit = 0;      // written, but larger than the size limit
};

// Does no more than pass the signal on: cancelling the run is left to the main loop in
// exportImages, outside the signal handler, where ordinary calls are allowed.
void onInterrupt(int) { TextOwner::interrupt(); }

// Judges by name alone, without opening the file. exportImages asks it about files named in the
// request, not about the contents of a folder.
bool hiddenOrNotImage(const fs::path& p) {
    const std::string name = p.filename().string();
    if (name.empty() || name.front() == '.') return true;
    const std::string ext = p.extension().string();
    // The extension includes its dot, so "photo.jpg" is looked up as "jpg". A size below 2 means
    // no extension at all, or a bare dot as in "photo.".
    return ext.size() < 2 || !isImageFileType(ext.substr(1));
}

}  // namespace

namespace {

// The batch over child processes, as the parent tells it: the children's
// lines in list order, one summary, and the exit status of one run. None when
// no child could be started (the run then stays in this process).
std::optional<int> fannedOutExport(const FanOutRequest& request, const std::vector<std::string>& sources,
                                   bool json, const Streams& io, Progress& progress, ProgressMode mode,
                                   std::int32_t notExported, bool& summaryWritten) {
    const auto started = std::chrono::steady_clock::now();
    // The refused paths start the skipped count here because the caller has already printed their
    // lines; no child will report them.
    std::int32_t written = 0, skipped = notExported, failed = 0, originalsKept = 0, overLimit = 0;
    const std::string total = std::to_string(request.total);
    progress.begin(request.total);
    // Called with a child's parsed line, or with none when the child was lost. It keeps the
    // counts, passes the JSON on and moves the progress, which was begun with the total of the
    // whole list.
    auto onImage = [&](const FanOutImage& image) {
        if (!image.line) {
            // Its child died before the image's line: failed, and said so.
            ImageLine line;
            line.index = image.index;
            line.source = sources.at(static_cast<std::size_t>(image.index));
            line.status = statusName(ExportOutcome::Failed);
            line.message = image.lostMessage + ": " + line.source;
            ++failed;
            if (json) io.out << jsonLine(line) << '\n' << std::flush;
            progress.message("brevato-cli: " + line.message);
            progress.step({});
            return;
        }
        const auto& l = *image.line;
        // A line without a status falls into the last branch below and counts as skipped.
        const std::string status = l.value("status", std::string());
        if (status == "written")
            ++written;
        else if (status == "failed")
            ++failed;
        else
            ++skipped;
        if (l.value("originalKept", false)) ++originalsKept;
        if (status == "written" && l.value("overLimit", false)) ++overLimit;
        // The child's own text is passed on instead of being built again from the parsed object,
        // so the parent's log carries exactly what the child wrote.
        if (json) io.out << image.text << '\n' << std::flush;
        // A negative index belongs to no image of the list. Such a line is counted and printed,
        // but there is no source to look up and no progress step to take.
        if (image.index < 0) return;
        // The child has printed the image's messages; the parent counts.
        const std::string& source = sources.at(static_cast<std::size_t>(image.index));
        if (status == "written") {
            const auto output = l.find("output");
            progress.step("[" + std::to_string(image.index + 1) + "/" + total + "] " + source + " -> " +
                          (output != l.end() && output->is_string() ? output->get<std::string>() : ""));
        } else {
            // Images that were not written need a step too, or the count would not reach the total
            // given to begin.
            progress.step({});
        }
    };
    auto onMessage = [&](const std::string& line) { progress.message(line); };
    const FanOutEnd end = runFanOut(request, onImage, onMessage);
    // The caller takes an empty result to mean that it must export the list itself. It starts the
    // progress again, so this one is closed first; no summary has been written at this point.
    if (!end.started) {
        progress.end();
        return std::nullopt;
    }
    progress.end();
    // A child's fault makes the exit status 1 further down even when every image was written.
    for (const auto& fault : end.childFaults) reportError(io, fault);
    if (json) {
        nlohmann::json s;
        s["summary"] = {{"written", written},
                        {"skipped", skipped},
                        {"failed", failed},
                        {"originalsKept", originalsKept},
                        {"overLimit", overLimit},
                        {"seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()}};
        if (end.stopped && !end.interrupted) s["summary"]["stopped"] = true;
        io.out << s.dump() << '\n' << std::flush;
        summaryWritten = true;
    }
    // Tested before the plain stop, so that an end with both flags set is reported as an
    // interruption.
    if (end.interrupted) {
        reportError(io, "interrupted: the run stopped after the current image");
        return 1;
    }
    if (end.stopped) {
        reportError(io, "the run stopped");
        return 1;
    }
    // With progress switched off a clean run says nothing, but the totals still appear when
    // something needs attention.
    if (mode != ProgressMode::None || skipped + failed + originalsKept + overLimit > 0) {
        progress.message(
            "brevato-cli: " + std::to_string(written) + " written, " + std::to_string(skipped) + " skipped, " +
            std::to_string(failed) + " failed" +
            (originalsKept > 0 ? ", " + std::to_string(originalsKept) + " originals not removed" : std::string()) +
            (overLimit > 0 ? ", " + std::to_string(overLimit) + " over the size limit" : std::string()));
    }
    return (skipped + failed + originalsKept + overLimit) == 0 && end.childFaults.empty() ? 0 : 1;
}

// The export; summaryWritten is set once its summary line is out.
int exportImages(const ExportArgs& args, const Streams& io, bool& summaryWritten) {
    // An unset shell variable gives an empty value: never read it as "not
    // given", which could make the originals' folders the output.
    for (const auto& [option, value] :
         {std::pair{"--output", &args.output}, {"--settings", &args.settings}, {"--preset", &args.preset}}) {
        if (value->has_value() && (*value)->empty()) {
            reportError(io, std::string(option) + " was given an empty value (nothing was exported)");
            return 2;
        }
    }
    // When both a settings file and a preset are given, the preset's file replaces the other.
    // Later code sees just this path, also when it names the origin of a bad value.
    std::optional<std::string> settingsPath = args.settings;
    if (args.preset) {
        auto found = presetSettingsFile(*args.preset);
        if (!found) {
            reportError(io, found.error() + " (nothing was exported)");
            return 2;
        }
        settingsPath = *found;
    }
    // A caller that passes its own error stream is not treated as a terminal, even if the process
    // has one; the progress mode depends on this.
    const bool terminal = &io.err == &std::cerr && isatty(STDERR_FILENO);
    auto mode = parseProgressMode(args.progress, terminal);
    if (!mode.ok()) {
        reportError(io, mode.error());
        return 2;
    }
    std::optional<Shard> shard;
    if (args.shard) {
        auto parsed = parseShard(*args.shard);
        if (!parsed.ok()) {
            reportError(io, parsed.error());
            return 2;
        }
        shard = parsed.value();
    }
    // Present but empty is different from absent: a log with nothing written still makes this a
    // resumed run, with planned names and a look for files already in place.
    std::optional<std::set<std::int32_t>> alreadyWritten;
    if (args.resume) {
        std::ifstream log(*args.resume);
        if (!log) {
            reportError(io, "cannot read the log to resume " + *args.resume);
            return 2;
        }
        alreadyWritten = writtenPositionsInLog(log);
    }
    // Paths from the command line come first, then those of the list. This order shapes the image
    // positions, so a resumed or sharded run has to be given its paths in the same way.
    std::vector<std::string> requested = args.paths;
    if (args.filesFrom) {
        std::vector<std::string> listed;
        if (*args.filesFrom == "-") {
            listed = readPathList(io.in);
        } else {
            std::ifstream file(*args.filesFrom);
            if (!file) {
                reportError(io, "cannot read the list of paths " + *args.filesFrom);
                return 2;
            }
            listed = readPathList(file);
            // The reading loop ends alike at the end of the file and at a read error. Without this
            // test a list cut short by an error would be exported as if it were whole.
            if (file.bad()) {
                reportError(io, "cannot read the list of paths " + *args.filesFrom);
                return 2;
            }
        }
        requested.insert(requested.end(), listed.begin(), listed.end());
    }
    // An empty --files-from list gets past this test on purpose of the condition: it ends further
    // down as "nothing to export", with a summary under --json.
    if (requested.empty() && !args.filesFrom) {
        reportError(io, "no PATH given: name images or folders, or a list of them with --files-from FILE");
        return 2;
    }
    setLibraryWarningsShown(args.verbose);
    startVips();

    // The main application's settings, in memory; its first-start defaults
    // where it has not stored a value (so "warnForOverwrite" is on unless the
    // user switched it off).
    auto prefs = seededPreferences();
    checkDefaultValues(*prefs);
    std::vector<std::string> groupAssignments;
    for (const auto& a : args.assignments) {
        // Preferences are assigned at once because the owner below is built on them. The other
        // assignments wait until the owner exists and the settings file is loaded, so that they
        // win over it. "pref.engine=1" is passed on as "engine=1".
        if (a.rfind("pref.", 0) == 0) {
            if (auto s = applyPreferenceAssignment(*prefs, a.substr(5)); !s.ok()) {
                reportError(io, s.error());
                return 2;
            }
        } else {
            groupAssignments.push_back(a);
        }
    }

    Progress progress(mode.value(), io.err);
    DialogAnswers answers{args.yes, args.keepGoing, std::nullopt};
    // Made absolute once, here, so the plan of names, the folder check and the child processes all
    // work with the same path.
    if (args.output) answers.output = fs::absolute(*args.output).lexically_normal().string();
    SettingsContext ctx{prefs, Flavour::Application};
    TextOwner owner(ctx, answers, progress);

    // Receives the groups that the settings file contained, so that a value out of range can be
    // traced to the file or to the stored settings.
    std::vector<SettingsGroup> fromFile;
    if (settingsPath) {
        if (!loadSettingsFileOrReport(owner, *settingsPath, ctx, io, &fromFile)) return 2;
    }
    if (auto s = applyFormatOptions(*owner.groups().filetype->options(), args); !s.ok()) {
        reportError(io, s.error());
        return 2;
    }
    std::map<std::string, std::string> assigned;  // "group.key" -> the last --set of it
    for (const auto& a : groupAssignments) {
        if (auto s = applySettingAssignment(owner.groups(), a); !s.ok()) {
            reportError(io, s.error());
            return 2;
        }
        // Keyed by the part before "=", the form in which a problem is named below. A repeated
        // --set overwrites the earlier one, as it does in the settings themselves.
        assigned[a.substr(0, a.find('='))] = a;
    }
    // Every value in range before anything is exported, named by where it
    // came from: a --set, the settings file, or the stored settings.
    if (const auto problems = checkSettings(owner); !problems.empty()) {
        for (const auto& p : problems) {
            std::string origin;
            // The --set assignments are looked up first because they were applied last: a key
            // found there has its value from the command line, whatever the file says.
            if (auto a = assigned.find(p.name()); a != assigned.end())
                origin = "--set " + a->second;
            else if (std::find(fromFile.begin(), fromFile.end(), p.group) != fromFile.end())
                origin = *settingsPath;
            else
                origin = "the stored settings";
            reportError(io, origin + ": " + p.text());
        }
        reportError(io, "settings out of range; nothing was exported");
        return 2;
    }

    auto location = owner.groups().location->options();
    if (answers.output) {
        // --output wins over the location option: the folder panels are
        // answered with it, and option 0 asks for a panel too.
        if (location->locationOption() == 0) location->setLocationOption(1);
    } else if (location->locationOption() != 0) {
        reportError(io, "the location settings ask for an output folder (option " +
                            std::to_string(location->locationOption()) + "); give one with --output DIR");
        return 2;
    }
    // Removing originals needs consent, given by --yes or by having the warning switched off. The
    // preference is read after the "pref." assignments, so it can be set for a single run.
    if (location->removeOriginal() && prefs->boolForKey("warnForOverwrite") && !args.yes) {
        reportError(io,
                    "these settings remove the original images; confirm with --yes (nothing was exported)");
        return 2;
    }

    // The paths: missing ones and files that are not images are named, and
    // each gets its line and its count as skipped.
    std::mutex outMutex;
    // The text is built before the lock is taken, and the lock keeps lines from different threads
    // apart. The flush puts each line out at once, so that a run that is killed leaves a log to
    // resume from.
    auto writeLine = [&](const ImageLine& line) {
        if (!args.json) return;
        const std::string text = jsonLine(line);
        std::lock_guard lock(outMutex);
        io.out << text << '\n' << std::flush;
    };
    std::int32_t notExported = 0;
    std::vector<std::string> paths;
    for (const auto& p : requested) {
        std::error_code ec;
        // The error-code form reports a missing path through its status instead of throwing. It
        // follows links, so a link to nothing counts as missing. Folders must be readable and
        // searchable; their contents are not judged here.
        const auto st = fs::status(p, ec);
        std::string refused;
        if (!fs::exists(st))
            refused = "no such file or folder: " + p;
        else if (fs::is_directory(st) && ::access(p.c_str(), R_OK | X_OK) != 0)
            refused = "cannot read the folder " + p;
        else if (!fs::is_directory(st) && hiddenOrNotImage(p))
            refused = "not an image type Brevato reads, skipped: " + p;
        if (refused.empty()) {
            paths.push_back(p);
            continue;
        }
        reportError(io, refused);
        ImageLine line;
        line.source = p;
        line.status = statusName(ExportOutcome::Skipped);
        line.message = refused;
        writeLine(line);
        // Added to the skipped count at the end, so a refused path makes the exit status 1 even if
        // the other images are written.
        ++notExported;
    }
    // Prints the totals as the last JSON line and notes that it did, so that runExport does not
    // add a second summary should an exception follow.
    auto writeSummary = [&](std::int32_t written, std::int32_t skipped, std::int32_t failed,
                            std::int32_t originalsKept, std::int32_t overLimit, double seconds,
                            bool stopped = false) {
        if (!args.json) return;
        nlohmann::json s;
        s["summary"] = {{"written", written},     {"skipped", skipped},
                        {"failed", failed},       {"originalsKept", originalsKept},
                        {"overLimit", overLimit}, {"seconds", seconds}};
        // Stopped at an image (not by a signal): a parent stops its batch.
        if (stopped) s["summary"]["stopped"] = true;
        std::lock_guard lock(outMutex);
        io.out << s.dump() << '\n' << std::flush;
        summaryWritten = true;
    };
    // Lines for refused paths may already be on stdout here, so a summary closes the log although
    // the status is that of refused input.
    if (paths.empty()) {
        reportError(io, "nothing to export");
        writeSummary(0, notExported, 0, 0, 0, 0.0);
        return 2;
    }

    if (answers.output) {
        std::error_code ec;
        fs::create_directories(*answers.output, ec);
        // The folder's existence decides, not the error code: a folder that was there before is as
        // good as a new one. The code just adds its reason to the message.
        if (!fs::is_directory(*answers.output)) {
            reportError(io, "cannot create the output folder " + *answers.output +
                                (ec ? ": " + ec.message() : std::string()));
            return 2;
        }
        // Asked once before the run, so that an unwritable folder gives one clear message instead
        // of a failure per image.
        if (::access(answers.output->c_str(), W_OK | X_OK) != 0) {
            reportError(io, "cannot write into the output folder " + *answers.output);
            return 2;
        }
    }

    auto list = std::make_shared<HKImagesManager>(&owner, Flavour::Application, prefs);
    list->importImagesFromArray(paths);
    owner.setImagesManager(list);
    // The paths in list order: sources[i] belongs to position i. Its size can differ from that of
    // the requested paths, since a folder stands for the images in it.
    std::vector<std::string> sources;
    for (const auto& image : list->images()) sources.push_back(image->path());
    if (sources.empty()) progress.message("brevato-cli: no images found");
    const std::int32_t jobs = args.jobs > 0 ? args.jobs : defaultCliJobs();
    tuneAllocatorForSources(sources, jobs);

    // A batch of small images goes faster over several processes of this
    // program than in one (see FanOut.h). Only from the program itself (not
    // from a caller in the same process), and only where every child can
    // know the names the whole list gives its images.
    if (!shard && !alreadyWritten && &io.out == &std::cout && &io.err == &std::cerr) {
        if (auto shape = fanOutShape(sources, jobs, fanOutSwitch())) {
            // The list goes over line by line: a path it cannot carry keeps
            // the run here.
            const bool listable = std::none_of(paths.begin(), paths.end(), [](const std::string& p) {
                // Mirrors what readPathList does to a line: a newline would split the path, a
                // final carriage return would be stripped and a blank path dropped. back() needs a
                // non-empty path, and an empty one was refused above as not existing.
                return p.find('\n') != std::string::npos || p.back() == '\r' ||
                       p.find_first_not_of(" \t") == std::string::npos;
            });
            const std::string program = ownExecutablePath();
            // The plan itself is not kept here; making it tests whether the names can be known
            // from the whole list.
            if (listable && !program.empty() &&
                NamePlan::make(owner, *owner.groups().location, list->images(), answers.output)) {
                FanOutRequest request;
                request.program = program;
                request.arguments.push_back("export");
                // Children get the resolved file even when a preset was named, so they need not
                // look the preset up. Each value is joined to its option by "=", which keeps the
                // two in one argument.
                if (settingsPath) request.arguments.push_back("--settings=" + *settingsPath);
                if (args.format) request.arguments.push_back("--format=" + *args.format);
                if (args.maxFileSize) request.arguments.push_back("--max-file-size=" + *args.maxFileSize);
                for (const auto& a : args.assignments) request.arguments.push_back("--set=" + a);
                if (answers.output) request.arguments.push_back("--output=" + *answers.output);
                if (args.yes) request.arguments.push_back("--yes");
                if (args.keepGoing) request.arguments.push_back("--keep-going");
                if (args.verbose) request.arguments.push_back("--verbose");
                request.paths = paths;
                request.total = static_cast<std::int32_t>(sources.size());
                request.shape = *shape;
                // A status means that the children did the batch. Without one, control falls
                // through and the same list is exported in this process.
                if (auto status = fannedOutExport(request, sources, args.json, io, progress, mode.value(),
                                                  notExported, summaryWritten))
                    return *status;
            }
        }
    }

    // Programs sharing a list name their files from a plan of the whole list,
    // so no name depends on which of them placed a file first.
    std::shared_ptr<const NamePlan> names;
    // In an ordinary run the plan stays null. It can also be null after this call, which is why
    // the search for files in place tests it first.
    if (shard || alreadyWritten)
        names = NamePlan::make(owner, *owner.groups().location, list->images(), answers.output);
    // Resuming: this share's images that the log does not show as written. A
    // file already at an image's planned name was placed by the stopped run
    // (after its last line was written) and is kept as it is.
    std::set<std::int32_t> inPlace;
    if (alreadyWritten && names) {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(sources.size()); ++i) {
            // Shares are dealt out by remainder: with 10 images and 3 shares, share 1 has
            // positions 1, 4 and 7. The shares do not overlap and together cover the list.
            if (shard && i % shard->count != shard->index) continue;
            if (alreadyWritten->contains(i)) continue;
            std::error_code ec;
            // symlink_status looks at the link itself, so a link at the planned name counts as
            // being in place even if its target is gone.
            if (const std::string* planned = names->pathFor(i); planned && fs::exists(fs::symlink_status(*planned, ec)))
                inPlace.insert(i);
        }
    }

    Tally tally;
    const auto started = std::chrono::steady_clock::now();
    const std::int32_t total = static_cast<std::int32_t>(sources.size());
    // The images this program exports: all of them, or its shard's.
    auto isOurs = [&](std::int32_t i) {
        if (shard && i % shard->count != shard->index) return false;
        return !alreadyWritten || (!alreadyWritten->contains(i) && !inPlace.contains(i));
    };
    // The share's own number, for the progress alone. The "[5/20]" texts use the position and
    // total of the whole list, so the output of several shares can be read together.
    std::int32_t ours = 0;
    for (std::int32_t i = 0; i < total; ++i) ours += isOurs(i) ? 1 : 0;

    HKExport::Options options;
    options.environment.context = ctx;
    options.environment.mainApplicationDefaults = prefs;
    options.jobs = jobs;
    options.environment.names = names;
    // Records one finished image: counts, JSON line, progress. The tally's lock is released before
    // writeLine takes the output lock, and no code here holds both, so there is no lock order to
    // keep.
    options.onImageExported = [&](std::int32_t index, const ImageData& data) {
        const std::string& source = sources.at(static_cast<std::size_t>(index));
        {
            std::lock_guard lock(tally.mutex);
            if (data.outcome == ExportOutcome::Written)
                ++tally.written;
            else if (data.outcome == ExportOutcome::Failed)
                ++tally.failed;
            else
                ++tally.skipped;
            if (data.originalKept) ++tally.originalsKept;
            if (data.outcome == ExportOutcome::Written && data.overLimit) ++tally.overLimit;
        }
        ImageLine line;
        line.index = index;
        line.source = source;
        if (data.outcome == ExportOutcome::Written && data.newPath) line.output = *data.newPath;
        line.originalSize = data.originalSize;
        line.newSize = data.newSize;
        // Without a limit these fields keep their zeros, and jsonLine leaves them out.
        if (data.outcome == ExportOutcome::Written && data.maxFileSize > 0) {
            line.fileSize = data.fileSize;
            line.encodes = data.encodes;
            line.quality = data.limitedQuality;
            line.overLimit = data.overLimit;
        }

        line.status = statusName(data.outcome);
        line.message = data.message;
        line.originalKept = data.originalKept;
        if (data.outcome == ExportOutcome::Written) {
            line.pixelWidth = data.pixelWidth;
            line.pixelHeight = data.pixelHeight;
        }
        writeLine(line);
        const std::string count = "[" + std::to_string(index + 1) + "/" + std::to_string(total) + "] ";
        if (data.outcome == ExportOutcome::Written) {
            progress.step(count + source + " -> " + data.newPath.value_or(""));
            // For a written image the message is shown just when the original stayed behind; the
            // other branch shows the message of an image that was not written.
            if (data.originalKept) progress.message("brevato-cli: " + data.message);
            if (data.overLimit)
                progress.message("brevato-cli: " + data.newPath.value_or(source) + " is " +
                                 std::to_string(data.fileSize) + " bytes, over the limit of " +
                                 std::to_string(data.maxFileSize) +
                                 (data.encodes > 1 ? " even at the lowest quality" : ""));
        } else {
            // An image without a message still gets a text, such as "skipped: a.jpg".
            progress.message("brevato-cli: " + (data.message.empty()
                                                    ? std::string(statusName(data.outcome)) + ": " + source
                                                    : data.message));
            progress.step({});
        }
    };
    // Wakes the loop that waits below, so that it tests its condition again when the run has
    // finished.
    options.onFinished = [&owner](const RunSummary&) { owner.textMainLoop().wake(); };

    // The former handlers are kept and put back after the run, as the caller may go on living in
    // this process with its own handling of both signals.
    struct sigaction previous {};
    struct sigaction handler {};
    handler.sa_handler = onInterrupt;
    // The reset works per signal: after a first Ctrl-C, a first SIGTERM still reaches the handler.
    handler.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program at once
    sigemptyset(&handler.sa_mask);
    sigaction(SIGINT, &handler, &previous);
    // What batch systems send at a time-out: stop after the current image too.
    struct sigaction previousTerm {};
    sigaction(SIGTERM, &handler, &previousTerm);

    progress.begin(ours);
    // The options are moved into the run, so they must be complete here and cannot be read
    // afterwards.
    auto run = std::make_shared<CliExport>(std::move(options));
    if (shard || alreadyWritten) run->setPositionFilter(isOurs);
    // Images found in place are reported as written, with a line of their own, so a further resume
    // from this log passes over them. The set can be filled only when a plan exists, so names is
    // not null here. They are not part of the progress count.
    for (const std::int32_t i : inPlace) {
        ImageLine line;
        line.index = i;
        line.source = sources.at(static_cast<std::size_t>(i));
        line.output = *names->pathFor(i);
        line.status = statusName(ExportOutcome::Written);
        line.message = "already in place";
        writeLine(line);
        std::lock_guard lock(tally.mutex);
        ++tally.written;
    }
    bool ended = false;
    // Registered before the run starts, so that the end of a very short run is not missed.
    run->whenEnded([&ended](const RunSummary&) { ended = true; });
    run->exportImagesWithDelegation(owner);
    owner.textMainLoop().runUntil([&] {
        // A signal stops the run after the image at hand.
        if (TextOwner::interrupted() && run->state() == RunState::Running) run->cancel();
        return ended;
    });
    const RunSummary summary = run->wait();
    progress.end();
    sigaction(SIGINT, &previous, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Copied under the lock into plain variables, which the summary, the text and the exit status
    // then share.
    std::int32_t written, skipped, failed, originalsKept, overLimit;
    {
        std::lock_guard lock(tally.mutex);
        written = tally.written;
        skipped = tally.skipped;
        failed = tally.failed;
        originalsKept = tally.originalsKept;
        overLimit = tally.overLimit;
    }
    // Paths refused before the run count as skipped.
    skipped += notExported;
    // Written before the state is looked at, so that cancelled, abandoned and failed runs also
    // close their log with a summary.
    writeSummary(written, skipped, failed, originalsKept, overLimit, seconds,
                 summary.state == RunState::Canceled && !TextOwner::interrupted());

    switch (summary.state) {
        case RunState::Completed:
            break;
        case RunState::Canceled:
            reportError(io, TextOwner::interrupted() ? "interrupted: the run stopped after the current image"
                                                     : "the run stopped");
            return 1;
        case RunState::Abandoned:
            return 2;
        default:
            reportError(io, "the export could not be carried out");
            return 1;
    }
    if (mode.value() != ProgressMode::None || skipped + failed + originalsKept + overLimit > 0) {
        progress.message(
            "brevato-cli: " + std::to_string(written) + " written, " + std::to_string(skipped) +
            " skipped, " + std::to_string(failed) + " failed" +
            (originalsKept > 0 ? ", " + std::to_string(originalsKept) + " originals not removed"
                               : std::string()) +
            (overLimit > 0 ? ", " + std::to_string(overLimit) + " over the size limit" : std::string()));
    }
    // Zero means that every image was written within its limit, with no original left behind that
    // should have gone and no path refused.
    return (skipped + failed + originalsKept + overLimit) == 0 ? 0 : 1;
}

}  // namespace

// The entry point. Refusals and finished runs return the status of exportImages unchanged; the
// code after the try block is reached through an exception alone.
int runExport(const ExportArgs& args, const Streams& io) {
    // Refused arguments print nothing on stdout; a run that began ends its
    // --json log with a summary whatever way it stops, so that a batch can
    // tell a run that stopped from one that was killed.
    bool summaryWritten = false;
    try {
        return exportImages(args, io, summaryWritten);
    } catch (const std::exception& e) {
        reportError(io, std::string("the export stopped: ") + e.what());
    }
    // The real counts were lost with the locals of exportImages, so the summary gives zeros, and
    // "error" tells it apart from a run that had nothing to do. If the exception came after the
    // real summary, nothing is added.
    if (args.json && !summaryWritten) {
        nlohmann::json s;
        s["summary"] = {{"written", 0}, {"skipped", 0}, {"failed", 0}, {"originalsKept", 0}, {"overLimit", 0}, {"seconds", 0.0},
                        {"error", true}};
        io.out << s.dump() << '\n' << std::flush;
    }
    return 1;
}

}  // namespace bv::cli
