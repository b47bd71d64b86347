// Binary property lists built object by object, for tests that need files
// no writer makes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/archive/PlistValue.h"

namespace bv::plist {

// A binary property list of the given encoded objects (marker and payload),
// with a trailer that callers may then corrupt.
struct Bplist {
    std::vector<Data> objects;
    std::uint64_t top = 0;
    std::uint8_t refSize = 1;

    Data build() const {
        Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        const std::uint64_t table = out.size();
        for (auto off : offsets) {
            out.push_back(static_cast<std::uint8_t>(off >> 16));
            out.push_back(static_cast<std::uint8_t>(off >> 8));
            out.push_back(static_cast<std::uint8_t>(off));
        }
        Data trailer(32, 0);
        trailer[6] = 3;  // offset size
        trailer[7] = refSize;
        put(trailer, 8, objects.size());
        put(trailer, 16, top);
        put(trailer, 24, table);
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }
    static void put(Data& d, std::size_t at, std::uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) d[at + i] = static_cast<std::uint8_t>(v);
    }
};

inline Data arr(std::initializer_list<std::uint16_t> refs, std::uint8_t refSize = 1) {
    Data d{static_cast<std::uint8_t>(0xA0 | refs.size())};
    for (auto r : refs) {
        if (refSize == 2) d.push_back(static_cast<std::uint8_t>(r >> 8));
        d.push_back(static_cast<std::uint8_t>(r));
    }
    return d;
}
inline Data integer(std::uint8_t v) { return {0x10, v}; }
inline Data ascii(const std::string& s) {
    Data d{static_cast<std::uint8_t>(0x50 | s.size())};
    d.insert(d.end(), s.begin(), s.end());
    return d;
}

// A chain of arrays, each holding the next.
inline Bplist chain(std::uint16_t depth) {
    Bplist b;
    b.refSize = 2;
    for (std::uint16_t i = 0; i + 1 < depth; ++i)
        b.objects.push_back(arr({static_cast<std::uint16_t>(i + 1)}, 2));
    b.objects.push_back(integer(1));
    return b;
}

}  // namespace bv::plist
