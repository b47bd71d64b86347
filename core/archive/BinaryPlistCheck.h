// The check of a binary property list before libplist reads it.
//
// Thread contract: one check belongs to one thread; checks of different
// bytes may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/PlistValue.h"

namespace bv::plist {

// Walks the object graph of a binary property list (format "bplist00") the
// way libplist will, and refuses what libplist cannot read safely: offsets and
// lengths outside the file, references out of range or in a cycle, nesting
// deeper than kMaxDepth, and graphs whose expanded tree exceeds the limits.
class BinaryPlistCheck {
public:
    explicit BinaryPlistCheck(const Data& bytes) : b_(bytes) {}

    // Nothing when libplist may read the bytes; else why not.
    std::optional<std::string> run();

private:
    struct Info {
        std::uint8_t state = 0;   // 0 unseen, 1 on the current path, 2 done
        std::uint8_t kind = 0;    // marker's high nibble
        std::uint64_t refs = 0;   // position of the first reference
        std::uint64_t count = 0;  // number of references (keys and values)
        std::uint64_t depth = 0;
        std::uint64_t nodes = 0;
        std::uint64_t bytes = 0;
        bool nul = false;  // a string holding a NUL character
    };

    std::optional<std::uint64_t> offsetOf(std::uint64_t index) const;
    // The length that follows a marker with low nibble 0xF, or the nibble.
    std::optional<std::uint64_t> length(std::uint64_t& pos, std::uint8_t nibble) const;
    // Reads one object's header; fills kind, refs, count and its own bytes.
    std::optional<std::string> header(std::uint64_t index);
    std::uint64_t ref(const Info& in, std::uint64_t i) const;
    std::string bad(std::uint64_t index, const char* what) const;
    std::optional<std::string> walk(std::uint64_t top);
    std::optional<std::string> addChild(std::uint64_t parent, std::uint64_t child, std::uint64_t position);

    const Data& b_;
    std::uint8_t offsetSize_ = 0, refSize_ = 0;
    std::uint64_t numObjects_ = 0, offsetTable_ = 0, end_ = 0;
    std::vector<Info> info_;
};

}  // namespace bv::plist
