// Keyed-archive reader, with the classes of the core and a generic class for
// the names the fixtures use, so that every key of such objects is decoded.
// What decodes as an attributed string or a colour must archive into bytes
// that decode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/archive/KeyedArchive.h"
#include "core/text/AttributedString.h"
#include "core/text/Color.h"

namespace {

struct Generic : bv::archive::Codable {
    std::string name;
    std::string className() const override { return name; }
    void encodeWithCoder(bv::archive::Encoder&) const override {}
    static bv::archive::CodablePtr initWithCoder(bv::archive::Decoder& coder) {
        for (const auto& key : coder.allKeys()) {
            (void)coder.decodeObject(key);
            (void)coder.decodeInt64(key);
            (void)coder.decodeBytes(key);
        }
        auto g = std::make_shared<Generic>();
        g->name = coder.className();
        return g;
    }
};

const bv::archive::ClassRegistry& registry() {
    static const bv::archive::ClassRegistry r = [] {
        bv::archive::ClassRegistry copy = bv::archive::ClassRegistry::shared();
        for (const char* n : {"TestDummy", "Note", "NSURL", "NSUUID", "NSColorSpace"})
            copy.add(n, &Generic::initWithCoder);
        return copy;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bv::plist::Data bytes(data, data + size);
    (void)bv::archive::KeyedUnarchiver::unarchiveObjectWithData(bytes, registry());
    if (auto s = bv::unarchiveAttributedString(bytes)) {
        if (!bv::unarchiveAttributedString(bv::archiveAttributedString(*s))) std::abort();
    }
    if (auto c = bv::unarchiveColor(bytes)) {
        if (!bv::unarchiveColor(bv::archiveColor(*c))) std::abort();
    }
    return 0;
}
