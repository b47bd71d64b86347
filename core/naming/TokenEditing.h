// What the token editor decides without a window: the token a menu item
// stands for, the example line of an element list, the integer a text field
// holds, and the example the number window shows.
//
// Thread contract: plain functions, callable from any thread; tokenForMenuItem
// logs through the system log.
#pragma once

#include <cstdint>
#include <string>

#include "core/naming/HKNaming.h"
#include "core/owner/SettingsContext.h"

namespace bv {

// The token for a menu item of the token menu, by its title and (for the
// four titles that come twice) its tag: 0 for the size before scaling or the
// weekday, 1 for the size after scaling or the month. Null for an item that
// names no token.
HKTokenPtr tokenForMenuItem(const std::string& title, std::int32_t tag,
                            Flavour flavour = Flavour::Application);

// Appends the menu item's token to the list; an unknown item logs
// "No knowed token :s Compability error?" and leaves the list as it was.
bool addTokenForMenuItem(NamingElements& elements, const std::string& title, std::int32_t tag,
                         Flavour flavour = Flavour::Application);

// The text pieces unchanged and each token's preview, in order.
std::string exampleTextOfElements(const NamingElements& elements);
// "Example: " followed by that text.
std::string exampleOfElements(const NamingElements& elements);

// The integer a text field holds, read as a number field reads it: leading
// white space, an optional sign, then digits up to the first other character;
// nothing readable gives 0, and a value beyond 32 bits stops at the nearest
// limit.
std::int32_t integerValueOfText(const std::string& text);

// The number window's example: `startingNumber` in decimal, with zeros in
// front when `numberOfDigits` exceeds its length and the text has at most 14
// characters; never more than 15 zeros, none for a count of zero or less.
std::string numberWindowExample(std::int64_t startingNumber, std::int32_t numberOfDigits);

}  // namespace bv
