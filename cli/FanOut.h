// Many small images in one process wait on libvips' process-wide locks (the
// hand-over of each sink to its thread pool, the cache trimming under the
// global lock), which separate processes never share. So the export of a
// batch of small images fans out over worker processes of this program: each
// child exports one shard of the whole list (--shard k/K) under the names
// planned for all of it, and the parent reads the children's --json lines,
// hands them on in list order, and answers for the batch as one run would.
//
// Thread contract: runFanOut runs on the calling thread (the program's main
// thread, which must outlive the children) and calls its callbacks there. For
// its duration it owns SIGINT and SIGTERM: the first one is passed on to the
// children (stop after the image at hand), a second one kills them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bv::cli {

// BREVATO_FANOUT: "0" (or off, no, false) keeps every run in one process,
// "1" (or on, yes, always) fans out whenever it can, unset or anything else
// decides by the images. Children are started with it off.
enum class FanOutSwitch { Auto, Off, Always };
FanOutSwitch fanOutSwitch();

struct FanOutShape {
    std::int32_t children = 1;
    std::int32_t jobsEach = 1;
};

// Whether to fan out the list's images over child processes, and how: none
// keeps the run in this process. Decided from the file sizes alone (nothing
// is decoded): enough images for every child to have several, and most of
// them small files.
std::optional<FanOutShape> fanOutShape(const std::vector<std::string>& sources, std::int32_t jobs,
                                       FanOutSwitch sw);

struct FanOutRequest {
    std::string program;                 // the program to start (this one)
    std::vector<std::string> arguments;  // after the program's name; the shard's options are added
    std::vector<std::string> paths;      // the inputs, handed over as --files-from
    std::int32_t total = 0;              // images in the whole list
    FanOutShape shape;
};

// One image of the list, in list order: the child's JSON line, or, when its
// child ended before writing it, none and why.
struct FanOutImage {
    std::int32_t index = 0;
    std::optional<nlohmann::json> line;
    std::string text;         // the line as the child wrote it
    std::string lostMessage;  // when line is none
};

struct FanOutEnd {
    bool started = false;      // false: no child could be started, nothing was exported
    bool interrupted = false;  // SIGINT or SIGTERM stopped the batch
    bool stopped = false;      // a child's run stopped at an image (no --keep-going)
    std::vector<std::string> childFaults;  // one message per child that ended abnormally
};

// Runs the children to their end. onImage gets every image that was tried or
// lost, in list order; onMessage every line the children wrote on stderr,
// except their own end-of-run counts (the parent prints the batch's).
FanOutEnd runFanOut(const FanOutRequest& request, const std::function<void(const FanOutImage&)>& onImage,
                    const std::function<void(const std::string&)>& onMessage);

}  // namespace bv::cli
