/*
 * Decides from the raw bytes alone whether a binary property list may go on to libplist, answering
 * nothing for yes and a message for no. run() reads the 32-byte trailer and checks the sizes, the
 * object count and the offset table first, because the later steps index the bytes relying on
 * them. walk() then follows the references from the top object; header() checks an object when it
 * is first met, and addChild() adds a finished child's totals to its parent. Results are kept per
 * object in info_, so an object shared by several parents is parsed once.
 */
#include "core/archive/BinaryPlistCheck.h"

#include <algorithm>
#include <cstring>

#include "core/archive/PlistLimits.h"

namespace bv::plist {
namespace {

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::optional<std::string> BinaryPlistCheck::run() {
    if (b_.size() < 8 + 1 + 32) return notPlist("binary property list too short");
    const std::uint8_t* t = b_.data() + b_.size() - 32;
    offsetSize_ = t[6];
    refSize_ = t[7];
    numObjects_ = readBigEndian(t + 8, 8);
    const std::uint64_t top = readBigEndian(t + 16, 8);
    offsetTable_ = readBigEndian(t + 24, 8);
    end_ = b_.size() - 32;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
        return notPlist("binary property list: bad trailer");
    // An object takes at least one byte, so a count above end_ is false. This also bounds the
    // allocation of info_ below by the size of the input.
    if (numObjects_ == 0 || numObjects_ > end_) return notPlist("binary property list: bad object count");
    if (top >= numObjects_) return notPlist("binary property list: top object out of range");
    // Dividing the room left avoids the product numObjects_ * offsetSize_, which could wrap. With
    // end_ 50, the table at 40 and 2-byte offsets, (50 - 40) / 2 = 5 objects fit. The test against
    // end_ must precede the subtraction.
    if (offsetTable_ < 9 || offsetTable_ > end_ || (end_ - offsetTable_) / offsetSize_ < numObjects_)
        return notPlist("binary property list: offset table outside the file");

    info_.assign(numObjects_, Info{});
    return walk(top);
}

// Needs index < numObjects_. An accepted offset lies past the 8-byte header and before the
// trailer, so the marker byte there can be read.
std::optional<std::uint64_t> BinaryPlistCheck::offsetOf(std::uint64_t index) const {
    std::uint64_t off = readBigEndian(b_.data() + offsetTable_ + index * offsetSize_, offsetSize_);
    if (off < 8 || off >= end_) return std::nullopt;
    return off;
}

// Leaves pos at the first byte of the contents. After nibble 0xF comes an integer object: the
// bytes 11 01 00 mean 2 bytes holding 256, and pos moves on by 3. Integers wider than 8 bytes are
// refused, as v could not hold them.
std::optional<std::uint64_t> BinaryPlistCheck::length(std::uint64_t& pos, std::uint8_t nibble) const {
    if (nibble != 0xF) return nibble;
    if (pos >= end_) return std::nullopt;
    std::uint8_t m = b_[pos++];
    if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return std::nullopt;
    std::size_t n = std::size_t{1} << (m & 0x0F);
    if (end_ - pos < n) return std::nullopt;
    std::uint64_t v = readBigEndian(b_.data() + pos, n);
    pos += n;
    return v;
}

std::optional<std::string> BinaryPlistCheck::header(std::uint64_t index) {
    Info& in = info_[index];
    auto offset = offsetOf(index);
    if (!offset) return bad(index, "offset outside the file");
    std::uint64_t pos = *offset;
    const std::uint8_t marker = b_[pos++];
    const std::uint8_t kind = marker >> 4, nibble = marker & 0x0F;
    in.kind = kind;
    // pos never passes end_ here, so the subtraction cannot wrap, whereas pos + n could for a huge
    // n.
    auto need = [&](std::uint64_t n) { return end_ - pos >= n; };
    switch (kind) {
        case 0x0:
            if (marker != 0x08 && marker != 0x09) return bad(index, "unsupported object");
            return std::nullopt;
        case 0x1:
            if (nibble > 4 || !need(std::uint64_t{1} << nibble)) return bad(index, "bad integer");
            return std::nullopt;
        case 0x2:
            if ((nibble != 2 && nibble != 3) || !need(std::uint64_t{1} << nibble))
                return bad(index, "bad real");
            return std::nullopt;
        case 0x3:
            if (marker != 0x33 || !need(8)) return bad(index, "bad date");
            return std::nullopt;
        case 0x4:
        case 0x5:
        case 0x6: {
            auto n = length(pos, nibble);
            if (!n) return bad(index, "bad length");
            std::uint64_t size = *n;
            if (kind == 0x6) {
                // Tested before doubling: a length of 2^63 units would double to 0 in 64 bits and
                // pass the check on the contents.
                if (size > end_) return bad(index, "string outside the file");
                size *= 2;
            }
            if (!need(size)) return bad(index, "contents outside the file");
            if (kind == 0x5) {
                in.nul = std::memchr(b_.data() + pos, 0, size) != nullptr;
            } else if (kind == 0x6) {
                // Steps by whole units, since two zero bytes side by side need not be a NUL: 41 00
                // 00 42 is the units 0x4100 and 0x0042.
                for (std::uint64_t k = pos; k + 1 < pos + size && !in.nul; k += 2)
                    in.nul = b_[k] == 0 && b_[k + 1] == 0;
            }
            // A UTF-16 unit can become three bytes of UTF-8.
            in.bytes = kind == 0x6 ? size / 2 * 3 : size;
            return std::nullopt;
        }
        case 0x8:
            if (nibble != 0 && nibble != 1 && nibble != 3 && nibble != 7) return bad(index, "bad UID");
            if (!need(nibble + 1u)) return bad(index, "bad UID");
            return std::nullopt;
        case 0xA:
        case 0xD: {
            auto n = length(pos, nibble);
            if (!n) return bad(index, "bad length");
            if (kind == 0xD && *n > kMaxDictEntries) return bad(index, "too many dictionary entries");
            std::uint64_t refs = *n;
            // A dictionary's length counts pairs, but its references are stored as all keys
            // followed by all values, so 3 entries give 6 references.
            if (kind == 0xD) {
                if (refs > end_) return bad(index, "references outside the file");
                refs *= 2;
            }
            // With refs at most end_ and refSize_ at most 8, the product cannot wrap.
            if (refs > end_ || !need(refs * refSize_)) return bad(index, "references outside the file");
            in.refs = pos;
            in.count = refs;
            return std::nullopt;
        }
        default:
            return bad(index, "unsupported object type");
    }
}

std::uint64_t BinaryPlistCheck::ref(const Info& in, std::uint64_t i) const {
    return readBigEndian(b_.data() + in.refs + i * refSize_, refSize_);
}

std::string BinaryPlistCheck::bad(std::uint64_t index, const char* what) const {
    return notPlist("binary property list: object " + std::to_string(index) + ": " + what);
}

// Depth-first walk with an explicit stack, so that our own check cannot
// overflow the stack either. Sizes are summed per reference, as libplist
// expands them, and saturate just above the limits.
std::optional<std::string> BinaryPlistCheck::walk(std::uint64_t top) {
    struct Frame {
        std::uint64_t index;
        std::uint64_t next;
    };
    std::vector<Frame> stack;
    // Puts an unseen object on the current path, counting it as one node. The stack's size is the
    // nesting depth, so the limit is tested here.
    auto enter = [&](std::uint64_t index) -> std::optional<std::string> {
        if (auto e = header(index)) return e;
        Info& in = info_[index];
        in.state = 1;
        in.nodes = 1;
        stack.push_back({index, 0});
        if (stack.size() > kMaxDepth) return notPlist("nested too deeply");
        return std::nullopt;
    };
    if (auto e = enter(top)) return e;
    while (!stack.empty()) {
        Frame& f = stack.back();
        Info& in = info_[f.index];
        if (f.next < in.count) {
            const std::uint64_t i = f.next++;
            const std::uint64_t child = ref(in, i);
            if (child >= numObjects_) return bad(f.index, "reference out of range");
            Info& c = info_[child];
            // A child still in state 1 is one of the objects on the stack, so following it would
            // never end.
            if (c.state == 1) return bad(f.index, "reference cycle");
            if (c.state == 0) {
                // The push may move the stack's frames, leaving f dangling; hence the immediate
                // continue. The child is added to its parent later, when it is popped.
                if (auto e = enter(child)) return e;
                continue;
            }
            // A finished child is not walked again, but its totals count once more. Thirty arrays
            // in a chain, each naming the next one twice, stand for over a billion nodes.
            if (auto e = addChild(f.index, child, i)) return e;
            continue;
        }
        in.state = 2;
        const std::uint64_t done = f.index;
        stack.pop_back();
        if (!stack.empty()) {
            Frame& parent = stack.back();
            // next was advanced when the child was entered, so its position among the references
            // is next - 1.
            if (auto e = addChild(parent.index, done, parent.next - 1)) return e;
        }
    }
    return std::nullopt;
}

std::optional<std::string> BinaryPlistCheck::addChild(std::uint64_t parent, std::uint64_t child,
                                                      std::uint64_t position) {
    Info& p = info_[parent];
    const Info& c = info_[child];
    // Dictionary keys come first and must be strings.
    if (p.kind == 0xD && position < p.count / 2) {
        if (c.kind != 0x5 && c.kind != 0x6) return bad(parent, "dictionary key is not a string");
        // libplist asserts (aborts) on a key with a NUL inside.
        if (c.nul) return bad(parent, "dictionary key holds a NUL character");
    }
    p.depth = std::max(p.depth, c.depth + 1);
    p.nodes = std::min(p.nodes + c.nodes, kMaxNodes + 1);
    p.bytes = std::min(p.bytes + c.bytes, kMaxExpandedBytes + 1);
    if (p.nodes > kMaxNodes) return notPlist("too many objects");
    if (p.bytes > kMaxExpandedBytes) return notPlist("contents too large");
    return std::nullopt;
}

}  // namespace bv::plist
