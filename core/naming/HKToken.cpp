/*
 * Turns the variable parts of a custom file name into text and moves them to and from keyed
 * archives. One static table ties each class name to a factory and to the integer fields it
 * archives: encoding walks the fields of the token's own row, decoding builds an object with the
 * factory and sets the same fields. Time and date tokens turn their type into a pattern and format
 * the current moment with it. That moment comes from a replaceable global clock, which is guarded
 * by a mutex.
 */
#include "core/naming/HKToken.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "core/naming/DateFormat.h"

namespace bv {

namespace {

constexpr std::int32_t kMaxDigits = 15;
// A digit count beyond a file name's length could only ask for a name no file
// system takes, and for gigabytes of zeros: the droplet, which has no digit
// cap, still pads no further than this.
constexpr std::int64_t kMaxPaddedLength = 255;

// Truncated toward zero to a 32-bit integer, as "%i" of (int)value writes it;
// values outside that range are held at its ends instead of being undefined.
std::string sideText(double side) {
    // NaN fails both range checks below and would reach the integer cast, where it is undefined.
    if (std::isnan(side)) return "0";
    double t = std::trunc(side);
    // 3000.9 has become 3000 by here, and -0.5 ends as "0" because the integer cast drops the sign
    // of a negative zero.
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        t = std::numeric_limits<std::int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        t = std::numeric_limits<std::int32_t>::min();
    return std::to_string(static_cast<std::int32_t>(t));
}

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}
// Hold clockMutex for as long as the returned reference is used. An empty slot, the initial state,
// means the system clock.
TokenClock& clockSlot() {
    static TokenClock clock;
    return clock;
}

// An unknown type arrives here as an empty format and gives empty text without reading the clock.
std::string formatNow(const std::string& format) {
    if (format.empty()) return {};
    return formatDate(format, tokenNow(), userTimeNames());
}

}  // namespace

std::string HKToken::getNameWithImageData(const ImageData&) const { return ""; }

// The row is found through the virtual className(), so the unchecked casts in its getters match
// the real object. A class without a row writes nothing.
void HKToken::encodeWithCoder(archive::Encoder& coder) const {
    if (const TokenDescription* d = describeToken(className()))
        for (const auto& f : d->fields) coder.encodeInt32(f.archiveKey, f.get(*this));
}

namespace {

// A missing key decodes as 0, as the platform's decoder gives it.
HKTokenPtr decodeToken(const TokenDescription& d, archive::Decoder& coder, Flavour flavour) {
    // The flavour has to be in the object before its fields are set, because setNumberOfDigits
    // depends on it: an archived count of 20 becomes 15 in the application and stays 20 in the
    // droplet.
    HKTokenPtr token = d.create(flavour);
    for (const auto& f : d.fields) f.set(*token, coder.decodeInt32(f.archiveKey));
    return token;
}

}  // namespace

// --- HKNumber ---

HKNumber::HKNumber(Flavour flavour) : flavour_(flavour) {}

std::shared_ptr<HKNumber> HKNumber::initWithCoder(archive::Decoder& coder, Flavour flavour) {
    // The lookup result is dereferenced directly, so the "HKNumber" row must stay in the table,
    // and its factory must build an HKNumber for the cast to hold.
    return std::static_pointer_cast<HKNumber>(decodeToken(*describeToken("HKNumber"), coder, flavour));
}

void HKNumber::setNumberOfDigits(std::int32_t digits) {
    // Only the upper end is limited; zero and negative counts are kept and simply lead to no
    // padding.
    numberOfDigits_ = flavour_ == Flavour::Droplet ? digits : std::min(digits, kMaxDigits);
}

std::string HKNumber::generateNameWithInt(std::int64_t n) const {
    std::string text = std::to_string(n);
    std::int64_t digits = numberOfDigits_;
    if (flavour_ != Flavour::Droplet) digits = std::min<std::int64_t>(digits, kMaxDigits);
    digits = std::min(digits, kMaxPaddedLength);
    auto length = static_cast<std::int64_t>(text.size());
    // The sign counts as a character: -5 with four digits gives "00-5". 1234 with two digits stays
    // whole, and the comparison keeps the unsigned cast from seeing a negative number.
    if (digits > length) text.insert(0, static_cast<std::size_t>(digits - length), '0');
    return text;
}

// Same text as the name of an image whose index is 0.
std::string HKNumber::preview() const { return generateNameWithInt(startingNumber_); }

std::string HKNumber::getNameWithImageData(const ImageData& data) const {
    // 64-bit sum: a large starting number plus the index must not wrap.
    return generateNameWithInt(static_cast<std::int64_t>(data.index) + startingNumber_);
}

// --- HKName and the size tokens ---

std::string HKName::getNameWithImageData(const ImageData& data) const {
    return nameWithoutExtension(data.name);
}

std::string HKOriginalWidth::getNameWithImageData(const ImageData& data) const {
    return sideText(data.originalSize.width);
}
std::string HKOriginalHeight::getNameWithImageData(const ImageData& data) const {
    return sideText(data.originalSize.height);
}
std::string HKNewWidth::getNameWithImageData(const ImageData& data) const {
    return sideText(data.newSize.width);
}
std::string HKNewHeight::getNameWithImageData(const ImageData& data) const {
    return sideText(data.newSize.height);
}

// --- HKTime ---

namespace {

struct TypeRow {
    const char* displayName;
    const char* format;
};

// A row's position is the type number stored in archives and passed by tokenForMenuItem, so
// existing rows must keep their places. "%F" means milliseconds here, whereas C's strftime reads
// it as a full date.
constexpr TypeRow kTimeRows[] = {
    {"Hour (12)", "%I"}, {"Hour (24)", "%H"},   {"Minutes", "%M"},
    {"Seconds", "%S"},   {"Miliseconds", "%F"}, {"AM/PM", "%p"},
};

constexpr TypeRow kDateRows[] = {
    {"Day (1-31)", "%e"},    {"Day (01-31)", "%d"},   {"Day", "%A"},       {"Day Abr.", "%a"},
    {"Day (001-366)", "%j"}, {"Month (01-12)", "%m"}, {"Month Abr", "%b"}, {"Month", "%B"},
    {"Year (08)", "%y"},     {"Year (2008)", "%Y"},
};

template <std::size_t N>
const TypeRow* rowFor(const TypeRow (&rows)[N], std::int32_t type) {
    // setType accepts any number, so the range is checked here: for the six time rows, 0 to 5 find
    // a row, while -1 or 6 give null, which callers turn into an empty pattern or a general label.
    return type >= 0 && static_cast<std::size_t>(type) < N ? &rows[type] : nullptr;
}

}  // namespace

std::shared_ptr<HKTime> HKTime::initWithCoder(archive::Decoder& coder) {
    return std::static_pointer_cast<HKTime>(
        decodeToken(*describeToken("HKTime"), coder, Flavour::Application));
}

std::string HKTime::format() const {
    const TypeRow* row = rowFor(kTimeRows, type_);
    return row ? row->format : "";
}
std::string HKTime::displayName() const {
    const TypeRow* row = rowFor(kTimeRows, type_);
    return row ? row->displayName : "Time";
}
std::string HKTime::preview() const { return formatNow(format()); }
// The image's record plays no part: the text shows the moment of the call, as the preview does.
std::string HKTime::getNameWithImageData(const ImageData&) const { return formatNow(format()); }

// --- HKDate ---

std::shared_ptr<HKDate> HKDate::initWithCoder(archive::Decoder& coder) {
    return std::static_pointer_cast<HKDate>(
        decodeToken(*describeToken("HKDate"), coder, Flavour::Application));
}

std::string HKDate::format() const {
    const TypeRow* row = rowFor(kDateRows, type_);
    return row ? row->format : "";
}
std::string HKDate::displayName() const {
    const TypeRow* row = rowFor(kDateRows, type_);
    return row ? row->displayName : "Date";
}
std::string HKDate::preview() const { return formatNow(format()); }
std::string HKDate::getNameWithImageData(const ImageData&) const { return formatNow(format()); }

// --- registration and helpers ---

namespace {

template <class T>
HKTokenPtr makeToken(Flavour) {
    return std::make_shared<T>();
}
// Only HKNumber needs the flavour. This specialization must stay above tokenDescriptions, which
// takes the address of makeToken<HKNumber>.
template <>
HKTokenPtr makeToken<HKNumber>(Flavour flavour) {
    return std::make_shared<HKNumber>(flavour);
}

// T must be the class of the row that holds the field, as the casts are not checked.
template <class T>
TokenField typeField() {
    return {"type", [](const HKToken& t) { return static_cast<const T&>(t).type(); },
            [](HKToken& t, std::int32_t v) { static_cast<T&>(t).setType(v); }};
}

}  // namespace

const std::vector<TokenDescription>& tokenDescriptions() {
    // Built once and never changed, so pointers and references to its rows stay valid;
    // describeToken and registerTokenClasses rely on that.
    static const std::vector<TokenDescription> tokens{
        {"HKNumber",
         &makeToken<HKNumber>,
         {{"startingNumber",
           [](const HKToken& t) { return static_cast<const HKNumber&>(t).startingNumber(); },
           [](HKToken& t, std::int32_t v) { static_cast<HKNumber&>(t).setStartingNumber(v); }},
          {"numberOfDigits",
           [](const HKToken& t) { return static_cast<const HKNumber&>(t).numberOfDigits(); },
           [](HKToken& t, std::int32_t v) { static_cast<HKNumber&>(t).setNumberOfDigits(v); }}}},
        {"HKName", &makeToken<HKName>, {}},
        {"HKTime", &makeToken<HKTime>, {typeField<HKTime>()}},
        {"HKDate", &makeToken<HKDate>, {typeField<HKDate>()}},
        {"HKOriginalWidth", &makeToken<HKOriginalWidth>, {}},
        {"HKOriginalHeight", &makeToken<HKOriginalHeight>, {}},
        {"HKNewWidth", &makeToken<HKNewWidth>, {}},
        {"HKNewHeight", &makeToken<HKNewHeight>, {}},
    };
    return tokens;
}

const TokenDescription* describeToken(const std::string& className) {
    for (const auto& d : tokenDescriptions())
        if (className == d.className) return &d;
    return nullptr;
}

void registerTokenClasses(archive::ClassRegistry& registry, Flavour flavour) {
    for (const auto& d : tokenDescriptions()) {
        // The row is captured by reference, which outlives this loop because the table is static;
        // the flavour is captured by copy.
        registry.add(d.className, [flavour, &d](archive::Decoder& coder) -> archive::CodablePtr {
            return decodeToken(d, coder, flavour);
        });
    }
}

std::string nameWithoutExtension(const std::string& name) {
    // "a.b.jpg" gives "a.b", and ".jpg" gives an empty name.
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

TokenClock setTokenClock(TokenClock clock) {
    std::lock_guard lock(clockMutex());
    // Both moves happen under one lock, so no reader can see the slot between them, when its
    // content is unspecified.
    TokenClock old = std::move(clockSlot());
    clockSlot() = std::move(clock);
    return old;
}

std::chrono::system_clock::time_point tokenNow() {
    TokenClock clock;
    {
        std::lock_guard lock(clockMutex());
        // The clock is copied under the lock but called after its release, so a clock function may
        // itself call setTokenClock without deadlock.
        clock = clockSlot();
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

}  // namespace bv
