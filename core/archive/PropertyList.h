// Reading and writing property lists (XML or binary) over libplist, closing
// the gaps of libplist 2.2: {CF$UID: n} dictionaries in XML become UIDs,
// negative integers stay signed, XML reals are parsed independently of the
// process locale. Hostile bytes give an error, never a crash.
#pragma once

#include <string>

#include "core/archive/PlistValue.h"
#include "core/util/Result.h"

namespace bv::plist {

// Any form (XML or binary). Errors say what is wrong; readFile names the file.
Result<Value> readBytes(const Data& bytes);
Result<Value> readFile(const std::string& path);

Data writeXml(const Value& value);
Data writeBinary(const Value& value);

}  // namespace bv::plist
