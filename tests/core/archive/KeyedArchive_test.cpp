/*
 * Checks that keyed archives decode to the right object graphs, that our own archives survive a
 * round trip, and that damaged ones are refused with a fitting message. Archives come from fixture
 * files, from KeyedArchiver or from trees built by hand, and KeyedUnarchiver decodes them with the
 * classes testRegistry knows. Results are compared as text through describe, or field by field
 * through same when they are Probes. Where sharing matters the tests compare pointers, since two
 * equal copies would have the same text.
 */
#include "core/archive/KeyedArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/archive/PropertyList.h"
#include "tests/core/archive/ArchiveTestSupport.h"
#include "tests/support/TestEnv.h"

namespace bv::archive {
namespace {

using test::describe;

// One of our classes with a value of every typed kind.
struct Probe : Codable {
    // These defaults count only for a Probe made directly, as in Temporaries; initWithCoder
    // assigns every field.
    bool b = false;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    float f = 0;
    double d = 0;
    plist::Data bytes;
    Object obj;

    // Must equal the name testRegistry registers, or the archive could not be decoded again.
    std::string className() const override { return "Probe"; }
    // The keys have to match those in initWithCoder. WritesThePlatformLayout also looks for "i64",
    // "b", "f", "bytes" and "obj" by name in the finished tree.
    void encodeWithCoder(Encoder& c) const override {
        c.encodeBool("b", b);
        c.encodeInt32("i32", i32);
        c.encodeInt64("i64", i64);
        c.encodeFloat("f", f);
        c.encodeDouble("d", d);
        c.encodeBytes("bytes", bytes);
        c.encodeObject("obj", obj);
    }
    // Has the form of a registry factory. A key the archive lacks does not fail; it leaves the
    // field at zero, false, empty or nil, which MissingUnknownAndReferencedKeys relies on.
    static CodablePtr initWithCoder(Decoder& c) {
        auto p = std::make_shared<Probe>();
        p->b = c.decodeBool("b");
        p->i32 = c.decodeInt32("i32");
        p->i64 = c.decodeInt64("i64");
        p->f = c.decodeFloat("f");
        p->d = c.decodeDouble("d");
        p->bytes = c.decodeBytes("bytes");
        // Decoding this member decodes the object it refers to, so two Probes that point at each
        // other lead back to one still being decoded. The reference cycle case below is built on
        // that.
        p->obj = c.decodeObject("obj");
        return p;
    }
};

// Encodes two objects made on the spot, one after the other: the second may
// be given the first one's memory, yet it is another object.
struct Temporaries : Codable {
    std::string className() const override { return "Temporaries"; }
    // The local pointer goes away at the end of each pass. An archiver that knew objects by
    // address alone, without keeping them alive, could take the second for the first and write a
    // mere reference to it.
    void encodeWithCoder(Encoder& c) const override {
        for (const char* key : {"first", "second"}) {
            auto p = std::make_shared<Probe>();
            // Each object carries its own key as its value, so a mix-up can be seen after
            // decoding.
            p->obj = key;
            c.encodeObject(key, Object(p));
        }
    }
};

// Builds on a copy of the shared registry, so the text classes are known too. The listed names
// decode to GenericObject, which keeps every key for describe to print; Probe has its own factory.
// "HKMystery" must stay out, as a case below needs an unknown class.
ClassRegistry testRegistry() {
    ClassRegistry r = test::genericRegistry({"TestDummy", "Note", "NSURL", "NSUUID", "Gen"});
    r.add("Probe", &Probe::initWithCoder);
    return r;
}

// Probes compared field by field (the float bit for bit); anything else by
// its description.
bool same(const Object& a, const Object& b) {
    // A Probe on one side only is a mismatch. The float is compared as memory, so 0.0 and -0.0
    // would differ, while the double uses plain equality.
    auto pa = a.as<Probe>(), pb = b.as<Probe>();
    if (pa || pb) {
        return pa && pb && pa->b == pb->b && pa->i32 == pb->i32 && pa->i64 == pb->i64 &&
               std::memcmp(&pa->f, &pb->f, sizeof(float)) == 0 && pa->d == pb->d && pa->bytes == pb->bytes &&
               same(pa->obj, pb->obj);
    }
    // For a Probe inside an array or dictionary, describe prints only the class name. Its fields
    // are compared only when it is the root or sits in another Probe's obj.
    return describe(a) == describe(b);
}

// Decodes a fixture in the form it is stored in; the tests that want both forms read the bytes
// themselves.
Result<Object> decodeFile(const std::string& name, const ClassRegistry& registry) {
    return KeyedUnarchiver::unarchiveObjectWithData(test::readAll(test::fixtures() / "keyed-archive" / name),
                                                    registry);
}

// --- Archives written by other programs ------------------------------------------

TEST(KeyedUnarchiver, DecodesTheFixtureArchives) {
    // Shared by the expected texts below. The base of a URL is printed even when it is nil,
    // because GenericObject keeps every key found in the archive.
    const std::string url = "NSURL{NS.base: nil, NS.relative: \"https://example.com/foo/bar?a=b#hash\"}";
    // The expected texts follow describe: the keys of dictionaries and objects are sorted, while
    // arrays keep their stored order. The set prints as an array in stored order too.
    const std::pair<std::string, std::string> cases[] = {
        {"apple-foundation/NSKeyedUnarchiver-ArrayTest.plist", R"(["baa", "baa", "black", "sheep"])"},
        {"apple-foundation/NSKeyedUnarchiver-ComplexTest.plist",
         R"({"array": [nil, "hello", 34545, {"key": "val"}], "string": "hello", )"
         R"("url": NSURL{NS.base: NSURL{NS.base: nil, NS.relative: "https://www.swift.org"}, )"
         R"(NS.relative: "index.xml"}, "uuid": NSUUID{NS.uuidbytes: <71dc068e342045ff919e3a267d55ec22>}})"},
        {"apple-foundation/mw-note.plist",
         R"(Note{array: ["Hello, World!", 42, true], author: "Michael Wright", date: 2025, published: true, )"
         R"(title: "Some cool title"})"},
        {"reference-graphs/scalarTypes",
         R"(TestDummy{data: <666f6f626172>, typeBool: true, typeFloat: 3.14, typeInt: 42, typeString: "foo bar"})"},
        {"reference-graphs/collections",
         R"(TestDummy{arrayOfInts: [1, 2, 3], arrayOfStrings: ["foo", "bar", "baz"], )"
         R"(dictionary: {"baz": "aaa", "foo": "bar"}, set: ["is", "ordered", "not", "set"]})"},
        {"reference-graphs/emptyObject", "TestDummy{}"},
        {"reference-graphs/nested",
         R"({"level": 0, "levelPath": ["zero"], "levelZeroData": {"level": 1, "levelOneData": {"level": 2, )"
         R"("levelPath": ["zero", "one", "two"], "sampleUrl": )" +
             url + R"(}, "levelPath": ["zero", "one"]}})"},
        {"reference-graphs/reference", R"({"copyOne": )" + url + R"(, "copyTwo": )" + url + "}"},
    };
    const ClassRegistry registry = testRegistry();
    for (const auto& [name, expected] : cases) {
        // The reference graphs come in both forms; the others are read in the
        // form they have and in the other one. Each must decode alike.
        std::vector<std::string> files = {name};
        if (name.rfind("reference-graphs/", 0) == 0) files = {name + ".bin.plist", name + ".xml.plist"};
        for (const auto& file : files) {
            const plist::Data bytes = test::readAll(test::fixtures() / "keyed-archive" / file);
            // The second entry holds the same tree converted between XML and binary. If the
            // conversion failed, inOtherForm would give no bytes and the decoding below would fail
            // under the label "other form".
            for (const auto& [form, data] :
                 {std::pair{"as written", bytes}, {"other form", test::inOtherForm(bytes)}}) {
                SCOPED_TRACE(file + " " + form);
                auto root = KeyedUnarchiver::unarchiveObjectWithData(data, registry);
                // An ASSERT leaves the whole test, so the first file that fails to decode ends the
                // run; the trace above tells which file and form it was.
                ASSERT_TRUE(root) << root.error();
                EXPECT_EQ(describe(*root), expected);
            }
        }
    }
}

// describe cannot tell one shared object from two equal ones, so this compares addresses.
TEST(KeyedUnarchiver, OneArchivedObjectReferencedTwiceIsOneInstance) {
    for (const char* file :
         {"reference-graphs/reference.bin.plist", "reference-graphs/reference.xml.plist"}) {
        auto root = decodeFile(file, testRegistry());
        ASSERT_TRUE(root) << root.error();
        const ObjectDict& d = root->dict();
        ASSERT_EQ(d.size(), 2u);
        // Has to hold before codable() is used on the members.
        ASSERT_TRUE(d[0].second.isCodable());
        EXPECT_EQ(d[0].second.codable().get(), d[1].second.codable().get()) << file;
    }
}

// Each broken archive is still a readable property list, so the refusal must come from the
// unarchiver and read the same for both forms.
TEST(KeyedUnarchiver, RefusesTheBrokenFixtures) {
    const std::pair<const char*, const char*> cases[] = {
        {"broken/invalidContainer.bin.plist", "$top is not a dictionary"},
        {"broken/invalidReference.bin.plist", "reference 5 out of range"},
        {"broken/missingRoot.bin.plist", "$top has no root"},
        {"broken/objectWithNoClassName.bin.plist", "has no $classname"},
        {"broken/objectWithNonArrayClassChain.bin.plist", "$classes is not an array"},
        {"broken/objectWithNonStringClassName.bin.plist", "$classname is not a string"},
        {"apple-foundation/mw-circularReference.plist", "reference cycle"},
    };
    for (const auto& [file, expected] : cases) {
        const plist::Data bytes = test::readAll(test::fixtures() / "keyed-archive" / file);
        for (const auto& [form, data] :
             {std::pair{"as written", bytes}, {"other form", test::inOtherForm(bytes)}}) {
            SCOPED_TRACE(std::string(file) + " " + form);
            auto root = KeyedUnarchiver::unarchiveObjectWithData(data, testRegistry());
            ASSERT_FALSE(root);
            EXPECT_NE(root.error().find(expected), std::string::npos) << root.error();
        }
    }
}

// --- Our own archives ----------------------------------------------------------------

std::shared_ptr<Probe> fullProbe() {
    // The values sit where a conversion would show: both integers at the end of their range,
    // fractions that binary cannot hold exactly, and bytes that are not valid UTF-8. Each call
    // makes a new object, so two results are equal but not identical.
    auto p = std::make_shared<Probe>();
    p->b = true;
    p->i32 = std::numeric_limits<std::int32_t>::min();
    p->i64 = std::numeric_limits<std::int64_t>::max();
    p->f = 0.1f;
    p->d = 1.0 / 3.0;
    p->bytes = {0, 1, 0xFE, 0xFF};
    p->obj = "inner";
    return p;
}

TEST(KeyedArchiver, OurArchivesDecodeBackToEqualValues) {
    auto nested = fullProbe();
    // Puts a Probe inside a Probe, which same follows through obj.
    nested->obj = fullProbe();
    auto gen = std::make_shared<test::GenericObject>();
    gen->name = "Gen";
    // "$class" is also the key under which an archive stores an object's class. The archiver must
    // keep the two apart, and the decoder must give back the name as it was, since describe prints
    // the keys.
    gen->values = {{"$class", Object("a value, not the class")}, {"$$x", Number{plist::Value(1)}}};

    // Includes the edges of each kind: nil as the root, an empty string, the lowest 64-bit
    // integer, nil within a collection and a dictionary key that is not a string.
    const std::pair<const char*, Object> cases[] = {
        {"nil", Object()},
        {"string", Object("© 2026 Zoë 📷")},
        {"empty string", Object("")},
        {"data", Object(plist::Data{0, 1, 255})},
        {"negative integer", Object(Number{plist::Value(std::numeric_limits<std::int64_t>::min())})},
        {"real", Object(Number{plist::Value(0.1)})},
        {"boolean", Object(Number{plist::Value(true)})},
        {"array with nil and nesting",
         Object(ObjectArray{Object("a"), Object(), Object(ObjectArray{Object(Number{plist::Value(1)})}),
                            Object(ObjectDict{{Object("k"), Object("v")}})})},
        {"dictionary with a number key",
         Object(ObjectDict{{Object(Number{plist::Value(1)}), Object("one")}, {Object("two"), Object()}})},
        {"every typed value", Object(fullProbe())},
        {"object inside an object", Object(nested)},
        {"keys beginning with $", Object(gen)},
    };
    const ClassRegistry registry = testRegistry();
    for (const auto& [what, root] : cases) {
        for (bool xml : {false, true}) {
            SCOPED_TRACE(std::string(what) + (xml ? " (XML)" : " (binary)"));
            // The XML branch writes out the archive tree, and the binary branch uses the call that
            // goes straight to bytes. XML is the harder test for 1.0 / 3.0, as the printed digits
            // must lead back to the same double.
            const plist::Data bytes = xml ? plist::writeXml(KeyedArchiver::archiveTree(root))
                                          : KeyedArchiver::archivedDataWithRootObject(root);
            auto back = KeyedUnarchiver::unarchiveObjectWithData(bytes, registry);
            ASSERT_TRUE(back) << back.error();
            EXPECT_TRUE(same(*back, root)) << describe(*back) << " vs " << describe(root);
        }
    }
}

// The layout the platform writes: header keys, "$null" first, the root as
// object 1, one class record per class, a shared object written once.
TEST(KeyedArchiver, WritesThePlatformLayout) {
    // The two hold equal values but are separate objects, so the archiver must go by identity:
    // shared appears twice in the array and is written once, other is written in addition.
    auto shared = fullProbe();
    auto other = fullProbe();
    const plist::Value tree =
        KeyedArchiver::archiveTree(Object(ObjectArray{Object(shared), Object(shared), Object(other)}));
    const plist::Dict& d = tree.dict();
    EXPECT_EQ(*d.find("$archiver"), plist::Value("NSKeyedArchiver"));
    EXPECT_EQ(*d.find("$version"), plist::Value(100000));
    // A Uid is an index into "$objects". Index 0 is taken by "$null", so the root comes at 1.
    EXPECT_EQ(*d.find("$top")->dict().find("root"), plist::Value(plist::Uid{1}));
    const plist::Array& objects = d.find("$objects")->array();
    EXPECT_EQ(objects[0], plist::Value("$null"));

    // Sorts the flat object list into class records, known by "$classname", and Probe instances,
    // known by "i64". The array's own dictionary has neither key and is passed over.
    int probes = 0, probeRecords = 0;
    for (const auto& o : objects) {
        if (!o.isDict()) continue;
        if (const plist::Value* name = o.dict().find("$classname")) {
            // Adds 1 for a true comparison and 0 otherwise, so the record of the array's class
            // does not count.
            probeRecords += name->string() == "Probe";
            EXPECT_TRUE(o.dict().find("$classes")->isArray());
        } else if (o.dict().contains("i64")) {
            ++probes;
            EXPECT_TRUE(o.dict().find("b")->isBool());  // typed values are stored in place
            EXPECT_TRUE(o.dict().find("f")->isReal());
            EXPECT_TRUE(o.dict().find("bytes")->isData());
            // An object member is stored as a reference, even for a plain string such as "inner".
            EXPECT_TRUE(o.dict().find("obj")->isUid());
        }
    }
    // Three array members, but two instances and a single record for their class.
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(probeRecords, 1);

    // Decodes the tree directly, with no bytes in between, to show that sharing survives: members
    // 0 and 1 are one instance again, member 2 another.
    auto back = KeyedUnarchiver::unarchiveTree(tree, testRegistry());
    ASSERT_TRUE(back) << back.error();
    const ObjectArray& a = back->array();
    EXPECT_EQ(a[0].codable().get(), a[1].codable().get());
    EXPECT_NE(a[0].codable().get(), a[2].codable().get());
}

// Missing keys read as zero, NO and nil; unknown keys are ignored; a typed
// value stored as a referenced number (as some writers do) still reads.
TEST(KeyedArchiver, ObjectsMadeWhileEncodingAreNotMistakenForEachOther) {
    ClassRegistry registry = testRegistry();
    // Temporaries has no factory of its own, so GenericObject reads it and keeps both members
    // under their keys.
    registry.add("Temporaries", &test::GenericObject::initWithCoder);
    auto back = KeyedUnarchiver::unarchiveObjectWithData(
        KeyedArchiver::archivedDataWithRootObject(std::make_shared<Temporaries>()), registry);
    ASSERT_TRUE(back) << back.error();
    auto g = back->as<test::GenericObject>();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->values.size(), 2u);
    for (const auto& [key, value] : g->values) {
        ASSERT_TRUE(value.as<Probe>()) << key;
        // The quotes come from describe. Had the second object been taken for the first, the key
        // "second" would show "first" here.
        EXPECT_EQ(describe(value.as<Probe>()->obj), "\"" + key + "\"");
    }
}

// The Probe is object 1 and its class record object 3. Its i32 is a reference to object 2, the
// number 17, and not a number stored in place, and it must still read as 17. The "unknown" entry
// is never asked for, and the other fields have no entry at all.
TEST(KeyedUnarchiver, MissingUnknownAndReferencedKeys) {
    using test::instance;
    const plist::Value tree =
        test::archiveOf({"$null", instance(3, {{"i32", plist::Uid{2}}, {"unknown", "ignored"}}), 17,
                         test::classRecord("Probe")});
    auto root = KeyedUnarchiver::unarchiveTree(tree, testRegistry());
    ASSERT_TRUE(root) << root.error();
    auto p = root->as<Probe>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->i32, 17);
    EXPECT_FALSE(p->b);
    EXPECT_EQ(p->i64, 0);
    EXPECT_EQ(p->d, 0.0);
    EXPECT_TRUE(p->bytes.empty());
    EXPECT_TRUE(p->obj.isNil());
}

// --- Malformed archives ----------------------------------------------------------------

TEST(KeyedUnarchiver, RefusesMalformedArchives) {
    using test::archiveOf;
    using test::classRecord;
    using test::instance;
    using test::uids;
    // Refers to class record 2, so each archive that uses it must have the record as its third
    // object, after "$null" and the array itself.
    auto arrayOf = [](plist::Array refs) { return instance(2, {{"NS.objects", std::move(refs)}}); };

    // The text "end" is object 401 and the class record object 402, which is the class index each
    // array uses. The count of 400 and that index must change together.
    plist::Array deep{"$null"};  // arrays 1 to 400, each holding the next
    for (std::uint64_t i = 1; i <= 400; ++i)
        deep.emplace_back(instance(402, {{"NS.objects", uids({i + 1})}}));
    deep.emplace_back("end");
    deep.emplace_back(classRecord("NSArray"));

    // Only 43 objects are stored, but following each reference afresh would reach the leaf 2^40
    // times. The leaf is object 41 and the class record object 42.
    plist::Array expanding{"$null"};  // each array holds the next one twice
    for (std::uint64_t i = 1; i <= 40; ++i)
        expanding.emplace_back(instance(42, {{"NS.objects", uids({i + 1, i + 1})}}));
    expanding.emplace_back("leaf");
    expanding.emplace_back(classRecord("NSArray"));

    // The 200 references all lead to object 3, one string of 1 MiB. The archive stays small, but
    // the limit on contents counts each use, about 200 MiB in all.
    plist::Array manyRefs;
    for (int i = 0; i < 200; ++i) manyRefs.emplace_back(plist::Uid{3});
    const std::string megabyte(1 << 20, 'x');

    // "$top" has no root either, yet the message expected below is the one about "$objects".
    plist::Dict noObjects;
    noObjects.set("$top", plist::Dict{});
    noObjects.set("$objects", "not an array");

    // Positions in each list are the Uids, counted from "$null" at 0. In "dictionary holding
    // itself", object 1 has key 3, the text "k", and value 1, which is itself. In the NSFont case
    // the name refers to object 3, the number 5, and the class's own complaint must arrive with
    // the object's index and class in front.
    const std::pair<const char*, std::pair<plist::Value, const char*>> cases[] = {
        {"root out of range", {archiveOf({"$null"}, plist::Uid{3}), "reference 3 out of range"}},
        {"member out of range",
         {archiveOf({"$null", arrayOf(uids({9})), classRecord("NSArray")}), "out of range"}},
        {"object without $class", {archiveOf({"$null", plist::Dict{}}), "has no $class"}},
        {"class record not a dictionary",
         {archiveOf({"$null", instance(2), "NSArray"}), "is not a dictionary"}},
        {"class chain holding a number",
         {archiveOf({"$null", instance(2),
                     plist::Dict::fromEntries({{"$classname", "NSArray"}, {"$classes", plist::Array{1}}})}),
          "not a string"}},
        {"dictionary holding itself",
         {archiveOf({"$null", instance(2, {{"NS.keys", uids({3})}, {"NS.objects", uids({1})}}),
                     classRecord("NSDictionary"), "k"}),
          "reference cycle"}},
        {"two of our objects holding each other",
         {archiveOf({"$null", instance(3, {{"obj", plist::Uid{2}}}), instance(3, {{"obj", plist::Uid{1}}}),
                     classRecord("Probe")}),
          "reference cycle"}},
        {"deep nesting", {archiveOf(deep), "nested too deeply"}},
        {"exponential sharing", {archiveOf(expanding), "too many objects"}},
        {"a large string referenced often",
         {archiveOf({"$null", arrayOf(manyRefs), classRecord("NSArray"), megabyte}), "contents too large"}},
        {"keys and objects of unequal length",
         {archiveOf({"$null", instance(2, {{"NS.keys", uids({3})}, {"NS.objects", uids({})}}),
                     classRecord("NSDictionary"), "k"}),
          "differ in length"}},
        {"members that are not references",
         {archiveOf({"$null", arrayOf({1, 2}), classRecord("NSArray")}), "not a reference"}},
        {"unknown class",
         {archiveOf({"$null", instance(2), classRecord("HKMystery")}), "unknown class 'HKMystery'"}},
        {"bare array as an object", {archiveOf({"$null", plist::Array{}}), "not an archived object"}},
        {"a class's own check",
         {archiveOf({"$null", instance(2, {{"NSName", plist::Uid{3}}}), classRecord("NSFont"), 5}),
          "object 1 (NSFont): NSName is not a string"}},
        {"$objects not an array", {noObjects, "$objects is not an array"}},
        {"not a dictionary", {plist::Value(plist::Array{}), "not a dictionary"}},
    };
    const ClassRegistry registry = testRegistry();
    for (const auto& [what, c] : cases) {
        SCOPED_TRACE(what);
        // The time limit is part of the check: the expanding cases must be stopped by a running
        // count, not after the work has been done. The clock starts after the trees have been
        // built.
        const auto start = std::chrono::steady_clock::now();
        auto root = KeyedUnarchiver::unarchiveTree(c.first, registry);
        ASSERT_FALSE(root);
        EXPECT_NE(root.error().find(c.second), std::string::npos) << root.error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// Matters to testRegistry, which adds names to a copy: were the copy tied to the shared registry,
// one test's classes would turn up in all the others.
TEST(ClassRegistry, SharedHoldsTheTextClassesAndCopiesAreIndependent) {
    for (const char* name : {"NSColor", "NSFont", "NSAttributedString", "NSMutableAttributedString"})
        EXPECT_TRUE(static_cast<bool>(ClassRegistry::shared().factoryFor(name))) << name;
    ClassRegistry copy = ClassRegistry::shared();
    // Any factory would do here; only the presence of the name is checked.
    copy.add("OnlyInTheCopy", &Probe::initWithCoder);
    EXPECT_TRUE(static_cast<bool>(copy.factoryFor("OnlyInTheCopy")));
    EXPECT_FALSE(static_cast<bool>(ClassRegistry::shared().factoryFor("OnlyInTheCopy")));
    EXPECT_TRUE(static_cast<bool>(copy.factoryFor("NSColor")));
}

}  // namespace
}  // namespace bv::archive
