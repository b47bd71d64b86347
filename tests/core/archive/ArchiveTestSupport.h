// Helpers shared by the archive and text tests: a generic class that keeps
// every key of an archived object, a canonical text form of decoded objects
// (so that a whole graph is checked against one string), and hand-built
// archive trees for inputs no archiver would write.
#pragma once

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/KeyedArchive.h"
#include "core/archive/PropertyList.h"

namespace bv::test {

// The same property list in the other form: XML for a binary file, binary
// for an XML one (fixtures that exist in one form only are read in both).
inline plist::Data inOtherForm(const plist::Data& bytes) {
    auto tree = plist::readBytes(bytes);
    if (!tree) return {};
    const bool binary = bytes.size() >= 6 && std::equal(bytes.begin(), bytes.begin() + 6, "bplist");
    return binary ? plist::writeXml(*tree) : plist::writeBinary(*tree);
}

struct GenericObject : archive::Codable {
    std::string name;
    std::vector<std::pair<std::string, archive::Object>> values;

    std::string className() const override { return name; }
    void encodeWithCoder(archive::Encoder& coder) const override {
        for (const auto& [k, v] : values) coder.encodeObject(k, v);
    }
    static archive::CodablePtr initWithCoder(archive::Decoder& coder) {
        auto g = std::make_shared<GenericObject>();
        g->name = coder.className();
        for (const auto& k : coder.allKeys()) g->values.emplace_back(k, coder.decodeObject(k));
        return g;
    }
};

// The shared registry plus the generic class under the given names.
inline archive::ClassRegistry genericRegistry(std::initializer_list<const char*> names) {
    archive::ClassRegistry r = archive::ClassRegistry::shared();
    for (const char* n : names) r.add(n, &GenericObject::initWithCoder);
    return r;
}

inline std::string describe(const plist::Value& v) {
    switch (v.type()) {
        case plist::Type::Bool:
            return v.boolValue() ? "true" : "false";
        case plist::Type::Integer:
            return std::to_string(v.integerValue());
        case plist::Type::Real: {
            char buf[32];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.doubleValue());
            return std::string(buf, end);
        }
        default:
            return "?";
    }
}

// Dictionaries and generic objects list their keys sorted, so the binary and
// XML forms of one archive describe alike.
inline std::string describe(const archive::Object& o) {
    if (o.isNil()) return "nil";
    if (o.isString()) return "\"" + o.string() + "\"";
    if (o.isData()) {
        static const char* hex = "0123456789abcdef";
        std::string s = "<";
        for (auto b : o.data()) {
            s += hex[b >> 4];
            s += hex[b & 15];
        }
        return s + ">";
    }
    if (o.isNumber()) return describe(o.number().value);
    auto join = [](std::vector<std::string> parts, bool sort) {
        if (sort) std::sort(parts.begin(), parts.end());
        std::string s;
        for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? ", " : "") + parts[i];
        return s;
    };
    if (o.isArray()) {
        std::vector<std::string> parts;
        for (const auto& item : o.array()) parts.push_back(describe(item));
        return "[" + join(parts, false) + "]";
    }
    if (o.isDict()) {
        std::vector<std::string> parts;
        for (const auto& [k, v] : o.dict()) parts.push_back(describe(k) + ": " + describe(v));
        return "{" + join(parts, true) + "}";
    }
    if (auto g = o.as<GenericObject>()) {
        std::vector<std::string> parts;
        for (const auto& [k, v] : g->values) parts.push_back(k + ": " + describe(v));
        return g->name + "{" + join(parts, true) + "}";
    }
    return o.codable()->className();
}

// An archive tree around the given "$objects" (the first should be "$null").
inline plist::Value archiveOf(plist::Array objects, plist::Value root = plist::Uid{1}) {
    plist::Dict top;
    top.set("root", std::move(root));
    plist::Dict d;
    d.set("$archiver", "NSKeyedArchiver");
    d.set("$version", 100000);
    d.set("$top", std::move(top));
    d.set("$objects", std::move(objects));
    return d;
}

inline plist::Dict classRecord(const std::string& name, std::vector<std::string> chain = {}) {
    plist::Dict d;
    d.set("$classname", name);
    plist::Array a;
    for (auto& c : chain.empty() ? std::vector<std::string>{name, "NSObject"} : chain) a.emplace_back(c);
    d.set("$classes", std::move(a));
    return d;
}

// An instance dictionary: "$class" plus the given entries.
inline plist::Dict instance(std::uint64_t classUid, std::vector<plist::Dict::Entry> entries = {}) {
    plist::Dict d;
    d.set("$class", plist::Uid{classUid});
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

inline plist::Array uids(std::initializer_list<std::uint64_t> list) {
    plist::Array a;
    for (auto u : list) a.emplace_back(plist::Uid{u});
    return a;
}

}  // namespace bv::test
