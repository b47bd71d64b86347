// What the property-list reader accepts from outside bytes, shared by the
// checks that run before libplist sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bv::plist {

// Bounds for outside bytes. libplist 2.2 recurses once per nesting level
// (deep nesting overflows the stack), copies a binary object once for every
// reference to it (a small file can expand without bound), and builds large
// dictionaries in quadratic time; so input is checked against these limits
// before libplist sees it.
inline constexpr std::size_t kMaxInputBytes = 64u << 20;
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr std::uint64_t kMaxNodes = 1u << 20;
inline constexpr std::uint64_t kMaxExpandedBytes = 256u << 20;
inline constexpr std::uint64_t kMaxDictEntries = 1u << 16;

// The message of every refusal: "not a property list (why)".
inline std::string notPlist(const std::string& why) { return "not a property list (" + why + ")"; }

}  // namespace bv::plist
