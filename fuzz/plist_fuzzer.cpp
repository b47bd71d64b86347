// Property-list reader: any bytes must give a value or an error. A value
// that was read must also survive being written again in both forms, as the
// preferences and settings files write back what they read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/archive/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bv::plist::Data bytes(data, data + size);
    auto value = bv::plist::readBytes(bytes);
    if (!value) return 0;
    if (!bv::plist::readBytes(bv::plist::writeBinary(*value))) std::abort();
    if (!bv::plist::readBytes(bv::plist::writeXml(*value))) std::abort();
    return 0;
}
