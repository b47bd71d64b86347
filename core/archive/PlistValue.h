// One value type for a property-list tree: ordered dictionary, array, string,
// data, boolean, signed integer, real, date and UID (keyed-archive reference).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace bv::plist {

class Value;

// Dictionaries keep their insertion order: settings files and archives are
// written in the order the code stores keys, as the platform writes them.
class Dict {
public:
    using Entry = std::pair<std::string, Value>;

    const Value* find(const std::string& key) const;
    Value* find(const std::string& key);
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in place, else appends.
    void set(const std::string& key, Value value);
    bool erase(const std::string& key);
    // A dictionary of the given entries in their order; of a key given twice
    // the first position and the last value are kept. Linear time, for readers.
    static Dict fromEntries(std::vector<Entry> entries);
    // Defined below Value: clang needs Value complete to instantiate these.
    std::size_t size() const;
    bool empty() const;
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    friend bool operator==(const Dict& a, const Dict& b);

private:
    std::vector<Entry> entries_;
};

using Array = std::vector<Value>;
using Data = std::vector<std::uint8_t>;

struct Uid {
    std::uint64_t value = 0;
    friend bool operator==(const Uid&, const Uid&) = default;
};

// Seconds since 2001-01-01 00:00:00 UTC, as property lists count time.
struct Date {
    double secondsSinceReferenceDate = 0.0;
    friend bool operator==(const Date&, const Date&) = default;
};

enum class Type { Dict, Array, String, Data, Bool, Integer, Real, Date, Uid };

class Value {
public:
    Value() : v_(Dict{}) {}
    Value(Dict d) : v_(std::move(d)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(bool b) : v_(b) {}
    Value(std::int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double r) : v_(r) {}
    Value(float r) : v_(static_cast<double>(r)) {}
    Value(Date d) : v_(d) {}
    Value(Uid u) : v_(u) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isDict() const { return type() == Type::Dict; }
    bool isArray() const { return type() == Type::Array; }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isDate() const { return type() == Type::Date; }
    bool isUid() const { return type() == Type::Uid; }

    // Exact accessors: undefined unless the type matches (asserted in debug).
    const Dict& dict() const { return std::get<Dict>(v_); }
    Dict& dict() { return std::get<Dict>(v_); }
    const Array& array() const { return std::get<Array>(v_); }
    Array& array() { return std::get<Array>(v_); }
    const std::string& string() const { return std::get<std::string>(v_); }
    const Data& data() const { return std::get<Data>(v_); }
    Uid uid() const { return std::get<Uid>(v_); }
    Date date() const { return std::get<Date>(v_); }

    // Number conversions, as a stored number answers boolValue, intValue and
    // floatValue: a value stored with another number type is converted, a
    // non-number reads as zero / NO. A string holding a number converts too.
    bool boolValue() const;
    std::int64_t integerValue() const;
    std::int32_t intValue() const { return static_cast<std::int32_t>(integerValue()); }
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }

    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

private:
    std::variant<Dict, Array, std::string, Data, bool, std::int64_t, double, Date, Uid> v_;
};

inline std::size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline std::vector<Dict::Entry>::const_iterator Dict::begin() const { return entries_.begin(); }
inline std::vector<Dict::Entry>::const_iterator Dict::end() const { return entries_.end(); }

}  // namespace bv::plist
