// The check of an XML property list before libplist reads it. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bv::plist {

// A light scan of the XML for what libplist's reader does not bound: the
// nesting depth, the number of elements and the size of one dictionary.
// Nothing when libplist may read the text; else why not.
std::optional<std::string> checkXmlPlist(std::string_view x);

}  // namespace bv::plist
