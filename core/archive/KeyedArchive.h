// The platform's published keyed-archive format ("NSKeyedArchiver", version
// 100000) over our property lists. Archives are written as binary property
// lists, as the platform writes them; binary and XML forms are read.
//
// Object model: an archived object is an Object, a small variant that holds
// nil, a string, data, a number, an array, a dictionary or an instance of one
// of our own archivable classes (Codable). Codable instances shared through one
// shared_ptr are written once and referenced twice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/archive/PlistValue.h"
#include "core/util/Result.h"

namespace bv::archive {

class Encoder;
class Decoder;
class Object;

// One of our classes that can be archived by key. className() is the name
// recorded in "$classname"; classChain() the list recorded in "$classes"
// (the class itself first, "NSObject" last).
class Codable {
public:
    virtual ~Codable() = default;
    virtual std::string className() const = 0;
    virtual std::vector<std::string> classChain() const { return {className(), "NSObject"}; }
    virtual void encodeWithCoder(Encoder& coder) const = 0;
};
using CodablePtr = std::shared_ptr<Codable>;

using ObjectArray = std::vector<Object>;
using ObjectDict = std::vector<std::pair<Object, Object>>;

// NSNumber: the plist number as stored (bool, integer or real).
struct Number {
    plist::Value value;
    friend bool operator==(const Number&, const Number&) = default;
};

class Object {
public:
    Object() = default;  // nil
    Object(std::nullptr_t) {}
    Object(std::string s) : v_(std::move(s)) {}
    Object(const char* s) : v_(std::string(s)) {}
    Object(plist::Data d) : v_(std::move(d)) {}
    Object(Number n) : v_(std::move(n)) {}
    Object(ObjectArray a) : v_(std::move(a)) {}
    Object(ObjectDict d) : v_(std::move(d)) {}
    Object(CodablePtr c) : v_(std::move(c)) {}
    template <class T, class = std::enable_if_t<std::is_base_of_v<Codable, T>>>
    Object(std::shared_ptr<T> c) : v_(CodablePtr(std::move(c))) {}

    bool isNil() const { return v_.index() == 0 || (isCodable() && !codable()); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isData() const { return std::holds_alternative<plist::Data>(v_); }
    bool isNumber() const { return std::holds_alternative<Number>(v_); }
    bool isArray() const { return std::holds_alternative<ObjectArray>(v_); }
    bool isDict() const { return std::holds_alternative<ObjectDict>(v_); }
    bool isCodable() const { return std::holds_alternative<CodablePtr>(v_); }

    const std::string& string() const { return std::get<std::string>(v_); }
    const plist::Data& data() const { return std::get<plist::Data>(v_); }
    const Number& number() const { return std::get<Number>(v_); }
    const ObjectArray& array() const { return std::get<ObjectArray>(v_); }
    const ObjectDict& dict() const { return std::get<ObjectDict>(v_); }
    const CodablePtr& codable() const { return std::get<CodablePtr>(v_); }
    // The instance as one of our classes, or null when it is something else.
    template <class T>
    std::shared_ptr<T> as() const {
        return isCodable() ? std::dynamic_pointer_cast<T>(codable()) : nullptr;
    }

private:
    std::variant<std::monostate, std::string, plist::Data, Number, ObjectArray, ObjectDict, CodablePtr> v_;
};

// Typed encoding of one object's keys (encodeWithCoder).
class Encoder {
public:
    virtual ~Encoder() = default;
    virtual void encodeBool(const std::string& key, bool v) = 0;
    virtual void encodeInt32(const std::string& key, std::int32_t v) = 0;
    virtual void encodeInt64(const std::string& key, std::int64_t v) = 0;
    virtual void encodeFloat(const std::string& key, float v) = 0;
    virtual void encodeDouble(const std::string& key, double v) = 0;
    // Strings, data, arrays, dictionaries, nested Codables; nil writes "$null".
    virtual void encodeObject(const std::string& key, const Object& v) = 0;
    // Raw bytes stored inline under the key (not as an object reference), as
    // the platform's encodeBytes:length:forKey: does.
    virtual void encodeBytes(const std::string& key, const plist::Data& v) = 0;
};

// Typed decoding of one object's keys (initWithCoder). A missing key reads as
// zero, NO or nil; a value of the wrong kind reads the same way. A malformed
// archive makes the whole decode fail (see KeyedUnarchiver).
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual bool containsValue(const std::string& key) const = 0;
    virtual bool decodeBool(const std::string& key) = 0;
    virtual std::int32_t decodeInt32(const std::string& key) = 0;
    virtual std::int64_t decodeInt64(const std::string& key) = 0;
    virtual float decodeFloat(const std::string& key) = 0;
    virtual double decodeDouble(const std::string& key) = 0;
    virtual Object decodeObject(const std::string& key) = 0;
    virtual plist::Data decodeBytes(const std::string& key) = 0;
    // The class name of the object being decoded (as recorded in the archive).
    virtual const std::string& className() const = 0;
    // A decoder that finds a fault (wrong shape of a nested value) reports it
    // here; the unarchiver then fails with this message.
    virtual void fail(const std::string& message) = 0;
    // The keys stored for the object being decoded, in archive order, without
    // the archive's own "$class" (for generic readers and tools).
    virtual std::vector<std::string> allKeys() const { return {}; }
};

// Restores our classes by the name recorded in "$classname". Built-in
// Foundation classes (NSString, NSMutableString, NSData, NSMutableData,
// NSNumber, NSArray, NSMutableArray, NSDictionary, NSMutableDictionary) are
// handled by the unarchiver itself and need no entry.
//
// Thread contract: add() and the lookups may be called from any thread (a
// mutex guards the table). The pointer that find() returns stays valid until
// the next add() on the same registry; the unarchiver copies the factory
// instead (factoryFor), so it is safe while another thread adds classes.
class ClassRegistry {
public:
    using Factory = std::function<CodablePtr(Decoder&)>;
    ClassRegistry() = default;
    ClassRegistry(const ClassRegistry& other);
    ClassRegistry& operator=(const ClassRegistry& other);
    // Adding a name again replaces its factory.
    void add(const std::string& className, Factory factory);
    const Factory* find(const std::string& className) const;
    // A copy of the factory for the name, or an empty function.
    Factory factoryFor(const std::string& className) const;
    // The registry with every class of the core (colours, fonts, attributed
    // strings, the settings options and the naming tokens). Created on first
    // use, thread-safely, holding the text classes; other subsystems add
    // theirs or copy it into a registry of their own. Defined by core/text, so
    // a caller of it (or of the default arguments below) links brevato-text.
    static ClassRegistry& shared();

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Factory>> factories_;
};

class KeyedArchiver {
public:
    // The archive as a property-list tree ($archiver, $version, $top, $objects).
    static plist::Value archiveTree(const Object& root);
    // The archive as binary property-list bytes.
    static plist::Data archivedDataWithRootObject(const Object& root);
};

class KeyedUnarchiver {
public:
    // Decodes the root object ($top "root") of an archive held in any
    // property-list form. Errors name what is wrong: an unknown class, a UID
    // out of range, a reference cycle, a class record of the wrong shape,
    // absurd nesting or counts.
    static Result<Object> unarchiveObjectWithData(const plist::Data& bytes,
                                                  const ClassRegistry& registry = ClassRegistry::shared());
    static Result<Object> unarchiveTree(const plist::Value& tree,
                                        const ClassRegistry& registry = ClassRegistry::shared());
};

}  // namespace bv::archive
