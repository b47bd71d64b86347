/*
 * Converts between a tree of Objects and the NSKeyedArchiver layout, a flat "$objects" array whose
 * entries refer to one another by index. ArchiveWriter.ref() numbers and writes each object,
 * calling encodeWithCoder for a Codable, whose encode calls land in the entry named by current_.
 * ArchiveReader.decode() goes the other way, building an object from its index and handing a
 * registered factory an ObjectDecoder over that entry's keys. The reader records the first failure
 * in error_ and then unwinds with nil objects, so error() must be looked at before the result is
 * used. The class registry maps archived class names to factories and guards them with a mutex.
 */
#include "core/archive/KeyedArchive.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/archive/PropertyList.h"

namespace bv::archive {
namespace {

constexpr std::int64_t kArchiveVersion = 100000;

// Bounds on what one archive may make us build: nesting of objects, objects
// produced (a value referenced twice is produced twice), and bytes of
// strings and data produced.
constexpr std::size_t kMaxDepth = 256;
// Counts calls of decode(), so null references and repeated references to one instance use it up
// too.
constexpr std::size_t kMaxDecodes = 1u << 16;
constexpr std::size_t kMaxDecodedBytes = 64u << 20;

// Keys of an object's own values that begin with '$' are escaped with one
// more '$', so that they never clash with the archive's "$class".
std::string escapeKey(const std::string& key) { return !key.empty() && key[0] == '$' ? "$" + key : key; }
// Undoes escapeKey: "$class" is stored as "$$class" and comes back as "$class". A key with a
// single '$' belongs to the archive itself and is left as it is.
std::string unescapeKey(const std::string& key) {
    return key.size() > 1 && key[0] == '$' && key[1] == '$' ? key.substr(1) : key;
}

// Sets and ordered sets are read as plain arrays in their stored order. The distinction is lost:
// archived again, they are written as NSArray.
bool isArrayClass(const std::string& n) {
    return n == "NSArray" || n == "NSMutableArray" || n == "NSSet" || n == "NSMutableSet" ||
           n == "NSOrderedSet" || n == "NSMutableOrderedSet";
}
bool isDictClass(const std::string& n) { return n == "NSDictionary" || n == "NSMutableDictionary"; }
bool isStringClass(const std::string& n) { return n == "NSString" || n == "NSMutableString"; }
bool isDataClass(const std::string& n) { return n == "NSData" || n == "NSMutableData"; }

// --- Writing -----------------------------------------------------------------

class ArchiveWriter final : public Encoder {
public:
    // Entry 0 is taken by "$null", which makes index 0 the reference for nil and 1 the first
    // number for a real object.
    ArchiveWriter() { objects_.emplace_back("$null"); }

    // May be called once per writer, as it moves objects_ out. The root must be written before
    // that move; a nil root adds nothing and leaves "root" pointing at 0.
    plist::Value finish(const Object& root) {
        plist::Uid top = ref(root);
        plist::Dict topDict;
        topDict.set("root", top);
        plist::Dict archive;
        archive.set("$version", plist::Value(kArchiveVersion));
        archive.set("$archiver", "NSKeyedArchiver");
        archive.set("$top", std::move(topDict));
        archive.set("$objects", std::move(objects_));
        return archive;
    }

    void encodeBool(const std::string& key, bool v) override { put(key, v); }
    void encodeInt32(const std::string& key, std::int32_t v) override {
        put(key, static_cast<std::int64_t>(v));
    }
    void encodeInt64(const std::string& key, std::int64_t v) override { put(key, v); }
    // A float widens to a double exactly, so it reads back as the same float.
    void encodeFloat(const std::string& key, float v) override { put(key, static_cast<double>(v)); }
    void encodeDouble(const std::string& key, double v) override { put(key, v); }
    void encodeObject(const std::string& key, const Object& v) override {
        // Writing v may enter other objects, but ref() restores current_ before returning, so the
        // put below still reaches the object that is being encoded.
        plist::Uid uid = ref(v);
        put(key, uid);
    }
    void encodeBytes(const std::string& key, const plist::Data& v) override { put(key, v); }

private:
    void put(const std::string& key, plist::Value v) {
        if (!current_) return;  // outside encodeWithCoder: nothing to write to
        // The target is kept as an index and looked up at each write, because objects_ grows
        // during encoding and its elements may move.
        objects_[*current_].dict().set(escapeKey(key), std::move(v));
    }

    std::uint64_t append(plist::Value v) {
        objects_.push_back(std::move(v));
        return objects_.size() - 1;
    }

    // Writes one record per class name; the chain counts only on the first call for that name.
    // Since this may append to objects_, a reference to an element taken before the call must not
    // be used after it.
    plist::Uid classRef(const std::string& name, const std::vector<std::string>& chain) {
        auto it = classes_.find(name);
        if (it != classes_.end()) return {it->second};
        plist::Array names;
        for (const auto& c : chain) names.emplace_back(c);
        plist::Dict record;
        record.set("$classes", std::move(names));
        record.set("$classname", name);
        std::uint64_t uid = append(std::move(record));
        classes_.emplace(name, uid);
        return {uid};
    }

    // The object's number in "$objects"; each object is given its number
    // before its members are written, so the root is 1 and a Codable that
    // refers back to one of its owners refers to the number already given.
    plist::Uid ref(const Object& o) {
        if (o.isNil()) return {0};
        // Equal strings share one entry, whichever objects hold them. Data and numbers below get a
        // new entry for each reference.
        if (o.isString()) {
            auto it = strings_.find(o.string());
            if (it != strings_.end()) return {it->second};
            std::uint64_t uid = append(o.string());
            strings_.emplace(o.string(), uid);
            return {uid};
        }
        if (o.isData()) return {append(o.data())};
        if (o.isNumber()) return {append(o.number().value)};
        if (o.isArray()) {
            // The empty dictionary reserves the number before the items take theirs. An array
            // holding "x" twice as root becomes entry 1, "x" entry 2, NS.objects the references 2
            // and 2, and the class record entry 3.
            std::uint64_t uid = append(plist::Dict{});
            plist::Array refs;
            refs.reserve(o.array().size());
            // References are gathered in a local array, since ref(item) may append and so move the
            // entry that will hold them.
            for (const auto& item : o.array()) refs.emplace_back(ref(item));
            plist::Dict& d = objects_[uid].dict();
            d.set("NS.objects", std::move(refs));
            plist::Uid cls = classRef("NSArray", {"NSArray", "NSObject"});
            // Looked up afresh instead of through d, which classRef may have invalidated.
            objects_[uid].dict().set("$class", cls);
            return {uid};
        }
        if (o.isDict()) {
            std::uint64_t uid = append(plist::Dict{});
            plist::Array keys, values;
            keys.reserve(o.dict().size());
            values.reserve(o.dict().size());
            // Keys and values go to two arrays matched by position, so both loops must run over
            // the dictionary in the same order.
            for (const auto& kv : o.dict()) keys.emplace_back(ref(kv.first));
            for (const auto& kv : o.dict()) values.emplace_back(ref(kv.second));
            plist::Dict& d = objects_[uid].dict();
            d.set("NS.keys", std::move(keys));
            d.set("NS.objects", std::move(values));
            plist::Uid cls = classRef("NSDictionary", {"NSDictionary", "NSObject"});
            objects_[uid].dict().set("$class", cls);
            return {uid};
        }
        // One of our classes: written once however often it is referenced.
        const Codable* c = o.codable().get();
        auto known = codables_.find(c);
        if (known != codables_.end()) return {known->second};
        std::uint64_t uid = append(plist::Dict{});
        // Entered before encodeWithCoder runs; otherwise two objects that refer to each other
        // would recurse without end.
        codables_.emplace(c, uid);
        // Identity is the address: keep the object alive until the archive is
        // done, so that a temporary encoded later cannot reuse its address.
        pinned_.push_back(o.codable());
        // An object is often encoded in the middle of its owner's members. Saving current_ lets
        // the owner's remaining keys go to the owner's entry and not to this one.
        std::optional<std::uint64_t> outer = current_;
        current_ = uid;
        c->encodeWithCoder(*this);
        current_ = outer;
        plist::Uid cls = classRef(c->className(), c->classChain());
        objects_[uid].dict().set("$class", cls);
        return {uid};
    }

    plist::Array objects_;
    std::optional<std::uint64_t> current_;
    std::unordered_map<const Codable*, std::uint64_t> codables_;
    std::vector<CodablePtr> pinned_;
    std::unordered_map<std::string, std::uint64_t> classes_;
    std::unordered_map<std::string, std::uint64_t> strings_;
};

// --- Reading -----------------------------------------------------------------

class ArchiveReader;

// What a class's initWithCoder sees: the keys of one archived object.
class ObjectDecoder final : public Decoder {
public:
    // Keeps references to the reader, the entry and the class name, so a decoder must not outlive
    // the factory call it is made for.
    ObjectDecoder(ArchiveReader& reader, std::uint64_t uid, const plist::Dict& dict,
                  const std::string& className)
        : reader_(reader), uid_(uid), dict_(dict), className_(className) {}

    // True as well for a key that refers to entry 0, so a nil that was written can be told from a
    // key that is absent.
    bool containsValue(const std::string& key) const override { return lookup(key) != nullptr; }
    bool decodeBool(const std::string& key) override {
        const plist::Value* v = number(key);
        return v && v->boolValue();
    }
    // Values out of range are clamped instead of cut to their low 32 bits: 3000000000 gives
    // 2147483647. An absent key or a value that is not a number gives 0.
    std::int32_t decodeInt32(const std::string& key) override {
        std::int64_t v = decodeInt64(key);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    }
    std::int64_t decodeInt64(const std::string& key) override {
        const plist::Value* v = number(key);
        return v ? v->integerValue() : 0;
    }
    float decodeFloat(const std::string& key) override { return static_cast<float>(decodeDouble(key)); }
    double decodeDouble(const std::string& key) override {
        const plist::Value* v = number(key);
        return v ? v->doubleValue() : 0.0;
    }
    Object decodeObject(const std::string& key) override;
    plist::Data decodeBytes(const std::string& key) override;
    const std::string& className() const override { return className_; }
    void fail(const std::string& message) override;
    std::vector<std::string> allKeys() const override {
        std::vector<std::string> keys;
        for (const auto& e : dict_) {
            // The test is on the stored key, so this drops the archive's own class reference and
            // keeps an object's "$class" key, stored as "$$class".
            if (e.first != "$class") keys.push_back(unescapeKey(e.first));
        }
        return keys;
    }

private:
    const plist::Value* lookup(const std::string& key) const { return dict_.find(escapeKey(key)); }
    // A number stored in place, or an NSNumber the key refers to.
    const plist::Value* number(const std::string& key) const;

    ArchiveReader& reader_;
    std::uint64_t uid_;
    const plist::Dict& dict_;
    const std::string& className_;
};

class ArchiveReader {
public:
    // active_ has one flag per entry, set while that entry is being decoded.
    ArchiveReader(const plist::Array& objects, const ClassRegistry& registry)
        : objects_(objects), registry_(registry), active_(objects.size(), 0) {}

    const std::optional<std::string>& error() const { return error_; }

    void fail(const std::string& message) {
        // The first message names the cause; those reported while unwinding would hide it.
        if (!error_) error_ = message;
    }

    // The raw value of object uid, or null when out of range.
    const plist::Value* raw(std::uint64_t uid) const {
        return uid < objects_.size() ? &objects_[uid] : nullptr;
    }

    // Returns nil both for a null reference and after a failure, so callers tell the two apart by
    // error_. The call is counted before the range check and the memo lookup, which bounds the
    // work even for an archive that repeats a few references endlessly.
    Object decode(std::uint64_t uid) {
        if (error_) return {};
        if (++decodes_ > kMaxDecodes) {
            fail("too many objects");
            return {};
        }
        if (uid >= objects_.size()) {
            fail("reference " + std::to_string(uid) + " out of range (" + std::to_string(objects_.size()) +
                 " objects)");
            return {};
        }
        if (uid == 0) return {};
        // Holds just the instances made by factories. Strings, data and collections are built
        // again for each reference, which is why their cost is counted each time.
        if (auto it = memo_.find(uid); it != memo_.end()) return it->second;
        const plist::Value& v = objects_[uid];
        switch (v.type()) {
            case plist::Type::String:
                // The size is charged before the copy is made, so contents over the limit are not
                // copied first.
                return charge(v.string().size()) ? Object(v.string()) : Object();
            case plist::Type::Data:
                return charge(v.data().size()) ? Object(v.data()) : Object();
            case plist::Type::Bool:
            case plist::Type::Integer:
            case plist::Type::Real:
            case plist::Type::Date:
                // Number wraps the property list value itself, so a date or a boolean keeps its
                // type.
                return Object(Number{v});
            case plist::Type::Dict:
                return decodeInstance(uid, v.dict());
            default:
                fail("object " + std::to_string(uid) + " is not an archived object");
                return {};
        }
    }

private:
    bool charge(std::size_t bytes) {
        bytes_ += bytes;
        if (bytes_ > kMaxDecodedBytes) {
            fail("contents too large");
            return false;
        }
        return true;
    }

    // The class name recorded for an instance, after checking the record.
    std::optional<std::string> classOf(std::uint64_t uid, const plist::Dict& d) {
        const plist::Value* cls = d.find("$class");
        if (!cls || !cls->isUid()) {
            fail("object " + std::to_string(uid) + " has no $class");
            return std::nullopt;
        }
        const std::uint64_t c = cls->uid().value;
        auto bad = [&](const char* what) {
            fail("class record " + std::to_string(c) + what);
            return std::nullopt;
        };
        // Read raw because a class record has no "$class" of its own and would fail in decode().
        const plist::Value* record = raw(c);
        if (!record) {
            fail("object " + std::to_string(uid) + ": class reference " + std::to_string(c) +
                 " out of range");
            return std::nullopt;
        }
        if (!record->isDict()) return bad(" is not a dictionary");
        const plist::Value* name = record->dict().find("$classname");
        if (!name) return bad(" has no $classname");
        if (!name->isString()) return bad(": $classname is not a string");
        if (const plist::Value* chain = record->dict().find("$classes")) {
            if (!chain->isArray()) return bad(": $classes is not an array");
            for (const auto& n : chain->array()) {
                if (!n.isString()) return bad(": $classes holds a name that is not a string");
            }
        }
        return name->string();
    }

    // The objects a member array ("NS.objects", "NS.keys") refers to.
    std::optional<ObjectArray> members(std::uint64_t uid, const plist::Dict& d, const char* key) {
        ObjectArray out;
        const plist::Value* v = d.find(key);
        // A missing member array counts as empty, so a collection without "NS.objects" decodes to
        // an empty one instead of failing.
        if (!v) return out;
        if (!v->isArray()) {
            fail("object " + std::to_string(uid) + ": " + key + " is not an array");
            return std::nullopt;
        }
        // The reservation is capped because decode() fails beyond kMaxDecodes anyway; a huge array
        // then cannot claim memory in advance.
        out.reserve(std::min<std::size_t>(v->array().size(), kMaxDecodes));
        for (const auto& item : v->array()) {
            if (!item.isUid()) {
                fail("object " + std::to_string(uid) + ": " + key + " holds a value that is not a reference");
                return std::nullopt;
            }
            out.push_back(decode(item.uid().value));
            if (error_) return std::nullopt;
        }
        return out;
    }

    Object decodeInstance(std::uint64_t uid, const plist::Dict& d) {
        auto name = classOf(uid, d);
        if (!name) return {};
        // A reference back to an object still being built ends here: memo_ receives an instance
        // after its factory has returned, so there is nothing to hand out yet. The flag is cleared
        // afterwards, so an array that names entry 5 twice in a row is no cycle.
        if (active_[uid]) {
            fail("reference cycle at object " + std::to_string(uid) + " (" + *name + ")");
            return {};
        }
        // Bounds the recursion through decodeClass, members and the factories. 256 instances may
        // be nested; the next one fails.
        if (depth_ >= kMaxDepth) {
            fail("objects nested too deeply");
            return {};
        }
        active_[uid] = 1;
        ++depth_;
        Object result = decodeClass(uid, d, *name);
        --depth_;
        active_[uid] = 0;
        // Drops whatever was built from parts that failed.
        if (error_) return {};
        return result;
    }

    // The built-in Foundation names are tried before the registry, so a factory registered under
    // one of them is not reached from here.
    Object decodeClass(std::uint64_t uid, const plist::Dict& d, const std::string& name) {
        auto fail = [&](const std::string& what) {
            this->fail("object " + std::to_string(uid) + " (" + name + "): " + what);
        };
        if (isStringClass(name)) {
            const plist::Value* s = d.find("NS.string");
            // The text may be a reference or stored in place. A referenced string was already
            // charged by decode(), so charge() below is for the text in place; a missing key gives
            // an empty string.
            if (s && s->isUid()) {
                Object o = decode(s->uid().value);
                if (o.isString() || error_) return o;
                fail("NS.string is not a string");
                return {};
            }
            if (s && !s->isString()) {
                fail("NS.string is not a string");
                return {};
            }
            std::string text = s ? s->string() : std::string();
            return charge(text.size()) ? Object(std::move(text)) : Object();
        }
        if (isDataClass(name)) {
            const plist::Value* b = d.find("NS.data");
            // "NS.bytes" is consulted when "NS.data" is absent; if both exist, "NS.data" wins.
            if (!b) b = d.find("NS.bytes");
            if (b && b->isUid()) {
                Object o = decode(b->uid().value);
                if (o.isData() || error_) return o;
                fail("NS.data is not data");
                return {};
            }
            if (b && !b->isData()) {
                fail("NS.data is not data");
                return {};
            }
            plist::Data bytes = b ? b->data() : plist::Data();
            return charge(bytes.size()) ? Object(std::move(bytes)) : Object();
        }
        if (isArrayClass(name)) {
            auto items = members(uid, d, "NS.objects");
            return items ? Object(std::move(*items)) : Object();
        }
        if (isDictClass(name)) {
            auto keys = members(uid, d, "NS.keys");
            if (!keys) return {};
            auto values = members(uid, d, "NS.objects");
            if (!values) return {};
            // The loop below indexes values by the number of keys, so the lengths must agree.
            // Pairs keep their stored order, and repeated keys are all kept.
            if (keys->size() != values->size()) {
                fail("NS.keys and NS.objects differ in length");
                return {};
            }
            ObjectDict out;
            out.reserve(keys->size());
            for (std::size_t i = 0; i < keys->size(); ++i)
                out.emplace_back(std::move((*keys)[i]), std::move((*values)[i]));
            return Object(std::move(out));
        }
        // An archived NSNull becomes nil, the same as a reference to entry 0.
        if (name == "NSNull") return {};

        ClassRegistry::Factory factory = registry_.factoryFor(name);
        if (!factory) {
            fail("unknown class '" + name + "'");
            return {};
        }
        ObjectDecoder decoder(*this, uid, d, name);
        // The factory may call back into this reader through the decoder, for its members. An
        // error raised there or by the decoder's fail() is seen on the next line, before the
        // instance can enter memo_.
        CodablePtr made = factory(decoder);
        if (error_) return {};
        Object result(std::move(made));
        // Every reference to this object yields the same instance.
        memo_.emplace(uid, result);
        return result;
    }

    const plist::Array& objects_;
    const ClassRegistry& registry_;
    std::vector<std::uint8_t> active_;
    std::unordered_map<std::uint64_t, Object> memo_;
    std::optional<std::string> error_;
    std::size_t depth_ = 0;
    std::size_t decodes_ = 0;
    std::size_t bytes_ = 0;
};

const plist::Value* ObjectDecoder::number(const std::string& key) const {
    const plist::Value* v = lookup(key);
    // Follows one reference and no more, through raw(), so it needs no cycle check and does not
    // count as a decode. Anything but a number yields null, which the callers turn into false or
    // 0.
    if (v && v->isUid()) v = reader_.raw(v->uid().value);
    return v && v->isNumber() ? v : nullptr;
}

// An absent key gives nil without an error; an initWithCoder that requires the key has to check
// for it and call fail().
Object ObjectDecoder::decodeObject(const std::string& key) {
    const plist::Value* v = lookup(key);
    if (!v) return {};
    if (v->isUid()) return reader_.decode(v->uid().value);
    // Values stored in place instead of by reference are taken as they are.
    if (v->isString()) return Object(v->string());
    if (v->isData()) return Object(v->data());
    if (v->isNumber()) return Object(Number{*v});
    return {};
}

plist::Data ObjectDecoder::decodeBytes(const std::string& key) {
    const plist::Value* v = lookup(key);
    // One reference is followed, as in number(). An absent key or a value of another type gives
    // empty bytes and records no error.
    if (v && v->isUid()) v = reader_.raw(v->uid().value);
    return v && v->isData() ? v->data() : plist::Data();
}

void ObjectDecoder::fail(const std::string& message) {
    reader_.fail("object " + std::to_string(uid_) + " (" + className_ + "): " + message);
}

}  // namespace

// --- Registry ----------------------------------------------------------------

ClassRegistry::ClassRegistry(const ClassRegistry& other) {
    // Locks the source, whose list another thread may be changing. The mutex is not copied; the
    // new registry has its own.
    std::lock_guard lock(other.mutex_);
    factories_ = other.factories_;
}

// Copies under the source's lock, releases it, then stores under its own. The two locks are not
// held together, so a = b and b = a on two threads cannot deadlock. Assignment to itself returns
// early.
ClassRegistry& ClassRegistry::operator=(const ClassRegistry& other) {
    if (this == &other) return *this;
    std::vector<std::pair<std::string, Factory>> copy;
    {
        std::lock_guard lock(other.mutex_);
        copy = other.factories_;
    }
    std::lock_guard lock(mutex_);
    factories_ = std::move(copy);
    return *this;
}

// Registering a name again replaces its factory, so names stay unique in the list and the last
// registration counts.
void ClassRegistry::add(const std::string& className, Factory factory) {
    std::lock_guard lock(mutex_);
    for (auto& f : factories_) {
        if (f.first == className) {
            f.second = std::move(factory);
            return;
        }
    }
    factories_.emplace_back(className, std::move(factory));
}

const ClassRegistry::Factory* ClassRegistry::find(const std::string& className) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : factories_) {
        if (f.first == className) return &f.second;
    }
    return nullptr;
}

// Returns a copy, so the reader can run the factory after the lock is released, even if add()
// replaces the entry meanwhile. An unknown name gives an empty function, which decodeClass tests
// for.
ClassRegistry::Factory ClassRegistry::factoryFor(const std::string& className) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : factories_) {
        if (f.first == className) return f.second;
    }
    return {};
}

// --- Archiver and unarchiver ---------------------------------------------------

plist::Value KeyedArchiver::archiveTree(const Object& root) { return ArchiveWriter().finish(root); }

plist::Data KeyedArchiver::archivedDataWithRootObject(const Object& root) {
    return plist::writeBinary(archiveTree(root));
}

// A failure to parse the property list is passed on with its own message, before the archive's
// structure is looked at.
Result<Object> KeyedUnarchiver::unarchiveObjectWithData(const plist::Data& bytes,
                                                        const ClassRegistry& registry) {
    auto tree = plist::readBytes(bytes);
    if (!tree) return Error{tree.error()};
    return unarchiveTree(*tree, registry);
}

// Checks the outer frame before a reader is made, so that its entries can be used without further
// tests. "$archiver" may be missing and its name is not compared; "$version" is not looked at.
Result<Object> KeyedUnarchiver::unarchiveTree(const plist::Value& tree, const ClassRegistry& registry) {
    auto bad = [](const std::string& what) { return Error{"not a keyed archive (" + what + ")"}; };
    if (!tree.isDict()) return bad("not a dictionary");
    const plist::Dict& d = tree.dict();
    if (const plist::Value* a = d.find("$archiver"); a && !a->isString())
        return bad("$archiver is not a string");
    const plist::Value* objects = d.find("$objects");
    if (!objects) return bad("no $objects");
    if (!objects->isArray()) return bad("$objects is not an array");
    const plist::Value* top = d.find("$top");
    if (!top) return bad("no $top");
    if (!top->isDict()) return bad("$top is not a dictionary");
    const plist::Value* root = top->dict().find("root");
    if (!root) return bad("$top has no root");
    if (!root->isUid()) return bad("root is not a reference");

    ArchiveReader reader(objects->array(), registry);
    Object result = reader.decode(root->uid().value);
    // Must come before the result is returned: a failed decode gives nil, which is also the proper
    // result for an archive of a nil root.
    if (reader.error()) return Error{"keyed archive: " + *reader.error()};
    return result;
}

}  // namespace bv::archive
