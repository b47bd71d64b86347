/*
 * Maps menu choices to token objects and builds the sample texts shown while a custom name is
 * edited. A title, with a tag where one title serves two items, picks a factory from static
 * tables, and the new token joins the end of the element list. The example line then strings
 * together the fixed texts and the tokens' previews. Reading a typed integer and building the
 * number example are independent of that list.
 */
#include "core/naming/TokenEditing.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>

#include "core/util/Log.h"

namespace bv {
namespace {

// Together these limit a padded example to 29 characters: 14 of text and 15 zeros.
constexpr std::size_t kLongestPaddedText = 14;
constexpr std::int64_t kMostZeros = 15;

}  // namespace

// Titles are compared exactly, so a reworded menu title must be changed here too. Each call makes
// a new object.
HKTokenPtr tokenForMenuItem(const std::string& title, std::int32_t tag, Flavour flavour) {
    struct Plain {
        const char* title;
        HKTokenPtr (*make)();
    };
    // The constructor numbers are row positions in kTimeRows and kDateRows of HKToken.cpp;
    // HKDate(4), for instance, selects "%j". They must change together with those tables.
    static const Plain kAnyTag[] = {
        {"Original Name", [] { return HKTokenPtr(std::make_shared<HKName>()); }},
        {"Hour 12-hour (01-12)", [] { return HKTokenPtr(std::make_shared<HKTime>(0)); }},
        {"Hour 24-hour (00-24)", [] { return HKTokenPtr(std::make_shared<HKTime>(1)); }},
        {"Minutes", [] { return HKTokenPtr(std::make_shared<HKTime>(2)); }},
        {"Seconds", [] { return HKTokenPtr(std::make_shared<HKTime>(3)); }},
        {"Miliseconds", [] { return HKTokenPtr(std::make_shared<HKTime>(4)); }},
        {"AM/PM", [] { return HKTokenPtr(std::make_shared<HKTime>(5)); }},
        {"As Number (1-31)", [] { return HKTokenPtr(std::make_shared<HKDate>(0)); }},
        {"As Number (01-31)", [] { return HKTokenPtr(std::make_shared<HKDate>(1)); }},
        {"Decimal number (001-366)", [] { return HKTokenPtr(std::make_shared<HKDate>(4)); }},
        {"As Number (01-12)", [] { return HKTokenPtr(std::make_shared<HKDate>(5)); }},
        {"Without Century (08)", [] { return HKTokenPtr(std::make_shared<HKDate>(8)); }},
        {"With Century (2008)", [] { return HKTokenPtr(std::make_shared<HKDate>(9)); }},
    };
    struct Paired {
        const char* title;
        HKTokenPtr (*tag0)();
        HKTokenPtr (*tag1)();
    };
    static const Paired kByTag[] = {
        {"Width", [] { return HKTokenPtr(std::make_shared<HKOriginalWidth>()); },
         [] { return HKTokenPtr(std::make_shared<HKNewWidth>()); }},
        {"Height", [] { return HKTokenPtr(std::make_shared<HKOriginalHeight>()); },
         [] { return HKTokenPtr(std::make_shared<HKNewHeight>()); }},
        {"Full Name", [] { return HKTokenPtr(std::make_shared<HKDate>(2)); },
         [] { return HKTokenPtr(std::make_shared<HKDate>(7)); }},
        {"Abbreviated Name", [] { return HKTokenPtr(std::make_shared<HKDate>(3)); },
         [] { return HKTokenPtr(std::make_shared<HKDate>(6)); }},
    };

    // Kept out of the tables because their factories take no arguments and could not pass on the
    // flavour.
    if (title == "Index number") return std::make_shared<HKNumber>(flavour);
    for (const Plain& p : kAnyTag)
        if (title == p.title) return p.make();
    for (const Paired& p : kByTag)
        if (title == p.title) {
            if (tag == 0) return p.tag0();
            if (tag == 1) return p.tag1();
            return nullptr;
        }
    return nullptr;
}

bool addTokenForMenuItem(NamingElements& elements, const std::string& title, std::int32_t tag,
                         Flavour flavour) {
    HKTokenPtr token = tokenForMenuItem(title, tag, flavour);
    if (!token) {
        logLine("No knowed token :s Compability error?");
        return false;
    }
    elements.emplace_back(std::move(token));
    return true;
}

std::string exampleTextOfElements(const NamingElements& elements) {
    std::string example;
    for (const auto& e : elements) {
        // A null token pointer adds nothing to the line.
        if (const auto* text = std::get_if<std::string>(&e))
            example += *text;
        else if (const auto& token = std::get<HKTokenPtr>(e))
            example += token->preview();
    }
    return example;
}

std::string exampleOfElements(const NamingElements& elements) {
    return "Example: " + exampleTextOfElements(elements);
}

std::int32_t integerValueOfText(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // One sign at most is taken: "+-5" stops at the minus and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a magnitude, capped just past the 32-bit range.
    constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    // The cap is 2147483648, one above the positive limit, so that -2147483648 can still be
    // reached. Capping at each digit keeps the product within 64 bits however long the text is;
    // "99999999999" ends as 2147483647.
    std::int64_t magnitude = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        magnitude = std::min(kCap, magnitude * 10 + (text[i] - '0'));
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::string numberWindowExample(std::int64_t startingNumber, std::int32_t numberOfDigits) {
    std::string text = std::to_string(startingNumber);
    const auto length = static_cast<std::int64_t>(text.size());
    // The limit counts zeros, not total length as in generateNameWithInt: 7 with three digits
    // gives "007", but with twenty it gives 15 zeros and the 7, 16 characters in all.
    if (numberOfDigits > length && text.size() <= kLongestPaddedText)
        text.insert(0, static_cast<std::size_t>(std::min(numberOfDigits - length, kMostZeros)), '0');
    return text;
}

}  // namespace bv
