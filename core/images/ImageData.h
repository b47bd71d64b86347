// The record built afresh for every export of one image and handed to the
// scaling back ends, the output location and the naming. Strings are copies,
// so later changes of the image record do not reach a record already built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/geometry/Geometry.h"
#include "core/images/BVImage.h"

namespace bv {

// What became of the image: not part of the record's keys, but what the
// command line and logs report.
enum class ExportOutcome {
    None,     // not (yet) exported
    Written,  // the output file is in place at newPath
    Skipped,  // the source could not be read, or its size was zero
    Failed,   // encoding or writing failed; nothing was written
};

struct ImageData {
    NSSize originalSize{0.0, 0.0};       // "originalSize": the source's pixel size, set by the back end
    NSSize newSize{0.0, 0.0};            // "newSize": the size the back end produced
    std::string originalPath;            // "originalPath": copy of the image's relPath
    std::optional<std::string> path;     // "path": the output folder (none when no folder was given)
    std::string name;                    // "name": copy of the image's name
    std::int32_t index = 0;              // "index": 0-based position in the list (0 for a preview)
    std::shared_ptr<BVImage> bvimage;    // "bvimage"
    std::optional<std::string> newPath;  // "newPath": the full output path, once known
    // The encoded file's own pixel size, once it is encoded (newSize is the
    // computed size, which need not be whole).
    std::int32_t pixelWidth = 0;
    std::int32_t pixelHeight = 0;

    ExportOutcome outcome = ExportOutcome::None;
    std::string message;  // why an image was skipped or failed, naming the file
    // Written, but the original that was to be removed could not be: it is
    // still there, and message says why.
    bool originalKept = false;
    // Under a file-size limit: the quality the limit lowered the file to (0
    // when it did not), the encodes it took, and whether the file is still
    // larger than the limit (written at the lowest quality, or a type
    // without one).
    std::int32_t limitedQuality = 0;
    std::int32_t encodes = 0;
    bool overLimit = false;
    std::int64_t fileSize = 0;     // bytes written, when a limit was set
    std::int64_t maxFileSize = 0;  // the limit, 0: none
};

}  // namespace bv
