// brevato-cli export [options] PATH...: the export run of the main window,
// with a text owner. Exit status 0 when every image was written, 1 when any
// was skipped or failed or the run stopped, 2 for bad arguments or settings
// (then nothing is exported).
//
// --json: one line per input on stdout, then {"summary": ...}. Each line has
// "index" (the list position; null for a path refused before the run),
// "source", "output" (null unless written), "originalSize", "newSize",
// "status" ("written", "skipped", "failed") and "message"; under a size limit
// also "fileSize" (bytes), "encodes", "quality" (1 to 100, when the limit
// lowered it) and "overLimit" (written, but larger than the limit; counted
// in the summary and in the exit status as 1). JSON holds text
// and paths are bytes: a path that is not UTF-8 is given with U+FFFD for its
// stray bytes, and exactly as the base64 of its bytes under "sourceBase64"
// or "outputBase64".
//
// --files-from adds paths read from a file or stdin; --shard K/N exports only
// the images at list positions K, K+N, K+2N, ... of the whole list, so N
// programs given the same paths share one batch, numbering their images and
// naming their files as one run over all of it would, whichever comes first
// (the names are planned for the whole list before anything is exported).
// --resume LOG finishes such a program's share after it was stopped.
// Written images also carry "pixelSize", the file's own width and height.
//
// A batch of many small files with more than one job is exported by child
// processes of the program, one shard each (FanOut.h), with the same files,
// names, lines and exit status; BREVATO_FANOUT=0 keeps it in one process. A
// summary of a run that stopped at an image (not by a signal) has
// "stopped": true.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "core/prefs/Preferences.h"
#include "core/util/Result.h"

namespace bv {
class HKFiletypeOptions;
}

namespace bv::cli {

struct ExportArgs {
    std::vector<std::string> paths;
    std::optional<std::string> settings;
    std::optional<std::string> preset;     // a preset's name, used as its settings file
    std::vector<std::string> assignments;  // --set GROUP.KEY=VALUE, in order
    std::optional<std::string> output;
    bool yes = false;
    bool keepGoing = false;
    std::string progress = "auto";
    bool json = false;
    std::int32_t jobs = 0;                 // images in flight; 0: one per core
    std::optional<std::string> filesFrom;  // a file of paths, "-" for stdin
    std::optional<std::string> shard;      // "K/N"
    std::optional<std::string> resume;     // the --json log of the run to finish
    bool verbose = false;                  // libvips' warnings on stderr
    // --format NAME: conversion on, into that type; --max-file-size SIZE.
    // Both after the settings file, before the --set values.
    std::optional<std::string> format;
    std::optional<std::string> maxFileSize;
};

struct Shard {
    std::int32_t index = 0;
    std::int32_t count = 1;
};

// The list positions that a --json log shows as written; lines that are not
// an image's (the summary, a line cut short by a kill) are passed over.
std::set<std::int32_t> writtenPositionsInLog(std::istream& log);

// Images in flight when --jobs is not given: one per core the program may
// run on, and no more than the CPUs a Slurm task was given
// (SLURM_CPUS_PER_TASK), where the cluster does not bind tasks to them.
std::int32_t defaultCliJobs();

// "K/N" with 0 <= K < N, both decimal numbers.
Result<Shard> parseShard(const std::string& text);

// One path per line, used as given; blank lines are left out, and so is the
// carriage return of a line ended as CR LF.
std::vector<std::string> readPathList(std::istream& in);

int runExport(const ExportArgs& args, const Streams& io);

// --format and --max-file-size into the file-type options; nothing changes
// when either is refused.
Status applyFormatOptions(HKFiletypeOptions& options, const ExportArgs& args);

// "pref.KEY=VALUE" (without "pref."): VALUE read as a boolean (true/false,
// yes/no, on/off), an integer, a real, or else a text.
Status applyPreferenceAssignment(Preferences& prefs, const std::string& keyAndValue);

// The path of the running program (/proc/self/exe), empty when unknown.
std::string ownExecutablePath();

}  // namespace bv::cli
