/*
 * Stores dictionaries as vectors of entries and converts any stored value to a bool, an integer or
 * a double. Lookup, replacement and removal scan the vector from the front, while bulk building
 * and the comparison of differently ordered dictionaries use a temporary hash index to avoid
 * quadratic time. The conversions switch on the stored type: numbers convert directly, strings go
 * through the lenient prefix parsers in the unnamed namespace, and other types give zero or false.
 * No conversion fails, so a caller that must tell a real zero from an unsuitable value has to test
 * the type first.
 */
#include "core/archive/PlistValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace bv::plist {

const Value* Dict::find(const std::string& key) const {
    for (const auto& e : entries_) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

// The pointer leads into the entry vector, so a set() that appends, or an erase(), can leave it
// dangling.
Value* Dict::find(const std::string& key) {
    for (auto& e : entries_) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

// The scan for an existing key keeps keys unique, which operator== relies on. It also makes
// filling a dictionary key by key quadratic; fromEntries() serves large inputs.
void Dict::set(const std::string& key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
    } else {
        entries_.emplace_back(key, std::move(value));
    }
}

bool Dict::erase(const std::string& key) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

Dict Dict::fromEntries(std::vector<Entry> entries) {
    Dict d;
    d.entries_.reserve(entries.size());
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(entries.size());
    for (auto& e : entries) {
        // The index holds its own copy of the key and the position in the result, so moving the
        // entry afterwards does no harm. Entries a=1, b=2, a=3 give a=3, b=2.
        auto [it, inserted] = index.emplace(e.first, d.entries_.size());
        if (inserted) {
            d.entries_.push_back(std::move(e));
        } else {
            d.entries_[it->second].second = std::move(e.second);
        }
    }
    return d;
}

// Property-list dictionaries are unordered: two dictionaries are equal when
// they hold the same keys with equal values, whatever order they were read in.
bool operator==(const Dict& a, const Dict& b) {
    // Keys are unique on both sides, so with equal sizes it is enough to find each key of a in b;
    // no reverse pass is needed.
    if (a.size() != b.size()) return false;
    // A first pass compares keys alone. When the order matches, values are compared pairwise and
    // no index has to be built.
    bool sameOrder = true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.entries_[i].first != b.entries_[i].first) {
            sameOrder = false;
            break;
        }
    }
    if (sameOrder) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a.entries_[i].second == b.entries_[i].second)) return false;
        }
        return true;
    }
    // The views borrow the key text of b, which outlives this local index.
    std::unordered_map<std::string_view, const Value*> index;
    index.reserve(b.size());
    for (const auto& e : b.entries_) index.emplace(e.first, &e.second);
    for (const auto& e : a.entries_) {
        auto it = index.find(e.first);
        if (it == index.end() || !(e.second == *it->second)) return false;
    }
    return true;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view skipSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

// A number read from the start of a string, as a stored string answers
// doubleValue: leading white space and a sign are allowed, trailing text is
// ignored, no number reads as zero. The C locale's decimal point always.
double leadingDouble(std::string_view s) {
    s = skipSpace(s);
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves v untouched: tell an overflow from an underflow.
        std::string_view digits(s.data(), static_cast<std::size_t>(end - s.data()));
        // The sign of the exponent decides: "1e400" becomes infinity, "1e-400" becomes zero.
        std::size_t e = digits.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return 0.0;
    }
    return negative ? -v : v;
}

std::int64_t saturate(double d) {
    // NaN must go first: it fails both range tests below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(d)) return 0;
    // This literal rounds to 2^63 as a double, hence >= and not >. The next smaller double is 2^63
    // - 1024, which the cast can hold.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);  // truncates toward zero
}

// The integer at the start of a string (sign and digits; the rest ignored),
// saturated at the 64-bit range.
std::int64_t leadingInteger(std::string_view s) {
    s = skipSpace(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 so far, a next digit 5 still fits in 64 bits and a 6 does not.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            overflow = true;
            break;
        }
        magnitude = magnitude * 10 + d;
    }
    constexpr std::uint64_t maxPositive =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (overflow || magnitude > maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        // The magnitude 2^63 has no positive int64 counterpart, so negating it after the cast
        // would overflow; the minimum is returned directly.
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > maxPositive) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(magnitude);
}

// A string's boolValue: YES when the text starts (after white space, a sign
// and leading zeros) with Y, y, T, t or a digit 1 to 9.
bool leadingBool(std::string_view s) {
    s = skipSpace(s);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    while (!s.empty() && s[0] == '0') s.remove_prefix(1);
    // Only the first character after the zeros counts: "007" is true, while "0" and "0.5" are
    // false, although "0.5" has a nonzero doubleValue().
    if (s.empty()) return false;
    char c = s[0];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

bool Value::boolValue() const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(v_);
        case Type::Integer:
            return std::get<std::int64_t>(v_) != 0;
        case Type::Real:
            return std::get<double>(v_) != 0.0;
        case Type::String:
            return leadingBool(std::get<std::string>(v_));
        default:
            return false;
    }
}

std::int64_t Value::integerValue() const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(v_) ? 1 : 0;
        case Type::Integer:
            return std::get<std::int64_t>(v_);
        case Type::Real:
            // Drops the fraction, so 3.9 gives 3 and -3.9 gives -3; values out of range stop at
            // the int64 limits.
            return saturate(std::get<double>(v_));
        case Type::String:
            return leadingInteger(std::get<std::string>(v_));
        default:
            return 0;
    }
}

double Value::doubleValue() const {
    switch (type()) {
        case Type::Bool:
            return std::get<bool>(v_) ? 1.0 : 0.0;
        case Type::Integer:
            // Integers beyond 2^53 can lose their low bits here: 9007199254740993 becomes
            // 9007199254740992.
            return static_cast<double>(std::get<std::int64_t>(v_));
        case Type::Real:
            return std::get<double>(v_);
        case Type::String:
            return leadingDouble(std::get<std::string>(v_));
        default:
            return 0.0;
    }
}

}  // namespace bv::plist
