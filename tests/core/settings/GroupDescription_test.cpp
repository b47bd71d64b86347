/*
 * Walks the table of group descriptions and checks what is derived from it: archive and preference
 * keys, preferences written on creation and on decoding, and change announcements. The expected
 * keys stand in a hand-written table, while the later tests loop over the descriptions themselves
 * and so take in a new field without being edited. A field's index ties these together: it selects
 * the description and is also what setValue, value and hasField take. The round trip and the field
 * announcements run for both flavours, because a droplet may lack some fields' preferences.
 */
#include "core/settings/GroupDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings/SettingsFile.h"
#include "core/settings/SettingsGroups.h"
#include "tests/core/settings/SettingsTestSupport.h"

namespace bv {
namespace {

// The keys are part of the settings-file format and of every user's
// preferences file: written out here by hand, not taken from the descriptions.
struct Keys {
    // The entries stand in the same order as groupDescriptions(), since the test pairs the two by
    // index.
    SettingsGroup group;
    // Entry i here and entry i of preferences belong to the same field, so a field added in the
    // middle goes to the same place in both.
    std::vector<std::string> archive;
    std::vector<std::string> preferences;
};

// The two names of a field often differ, and one cannot be computed from the other:
// "constrainToWidth" is stored as "ConstrainWidth", "bgColor" as "ExportInBoxBGColor", and
// "Tokens" as "Naming". Changing a string here means that existing files or preferences would no
// longer be found under it.
const std::vector<Keys> kKeys{
    {SettingsGroup::Watermark,
     {"atrStr", "location", "marge", "backgroundColor", "drawBackground", "drawWatermark"},
     {"WatermarkAtrStr", "WatermarkLocation", "WatermarkMarge", "WatermarkBackgroundColor",
      "WatermarkDrawBackground", "WatermarkDrawWatermark"}},
    {SettingsGroup::Size,
     {"constrainToWidth", "constrainToHeight", "constrainToPercent", "width", "height", "percent",
      "exportMethod", "boxHasBGColor", "bgColor", "boxMarge", "Pixels", "Unit"},
     {"ConstrainWidth", "ConstrainHeight", "ConstrainPercent", "Width", "Height", "Percent", "ExportMethod",
      "BoxHasBGColor", "ExportInBoxBGColor", "BoxMarge", "Pixels", "Unit"}},
    {SettingsGroup::Location,
     {"locationOption", "removeOriginal", "rememberSubfolders"},
     {"LocationOption", "RemoveOriginal", "RememberSubfolders"}},
    {SettingsGroup::Filetype,
     {"ConvertImage",         "FileType",
      "FileTypeGIFOptions",   "FileTypeTIFFFactorOptions",
      "FileOptions",          "FileTypeJPGOptions",
      "FileTypeTIFFOptions",  "FileTypePNGOptions",
      "progressive",          "FileTypeWEBPOptions",
      "FileTypeWEBPLossless", "FileTypeWEBPEffort",
      "FileTypeAVIFOptions",  "FileTypeAVIFLossless",
      "FileTypeAVIFSpeed",    "FileTypeHEICOptions",
      "FileTypeJXLOptions",   "FileTypeJXLDistance",
      "FileTypeJXLLossless",  "FileTypeJXLEffort",
      "MaxFileSize"},
     {"ConvertImage",         "FileType",
      "FileTypeGIFOptions",   "FileTypeTIFFFactorOptions",
      "FileOptions",          "FileTypeJPGOptions",
      "FileTypeTIFFOptions",  "FileTypePNGOptions",
      "progressive",          "FileTypeWEBPOptions",
      "FileTypeWEBPLossless", "FileTypeWEBPEffort",
      "FileTypeAVIFOptions",  "FileTypeAVIFLossless",
      "FileTypeAVIFSpeed",    "FileTypeHEICOptions",
      "FileTypeJXLOptions",   "FileTypeJXLDistance",
      "FileTypeJXLLossless",  "FileTypeJXLEffort",
      "MaxFileSize"}},
    {SettingsGroup::Naming, {"NameOption", "Tokens"}, {"NameOption", "Naming"}},
};

TEST(GroupDescription, KeysOfEveryFieldInFileOrder) {
    // Fatal on a mismatch, because the loop below uses one index for both tables.
    ASSERT_EQ(groupDescriptions().size(), kKeys.size());
    for (std::size_t g = 0; g < kKeys.size(); ++g) {
        const GroupDescription& d = groupDescriptions()[g];
        EXPECT_EQ(d.group, kKeys[g].group);
        std::vector<std::string> archive, preferences;
        for (const auto& f : d.fields()) {
            archive.push_back(f.archiveKey);
            preferences.push_back(f.preferenceKey);
        }
        // Whole vectors are compared, so a changed order fails just as a changed name does.
        EXPECT_EQ(archive, kKeys[g].archive) << d.fileKey;
        EXPECT_EQ(preferences, kKeys[g].preferences) << d.fileKey;
        // A new object stores every preference its flavour has.
        auto ctx = test::appContext();
        // The object is dropped at once; what counts is that constructing it has already filled
        // ctx.prefs. The application flavour is used because the droplet has no preference for the
        // resolution.
        d.create(ctx);
        for (const auto& key : kKeys[g].preferences) EXPECT_TRUE(ctx.prefs->contains(key)) << key;
    }
}

// The text holds two non-ASCII characters, so its length in UTF-16 units (10) differs from its
// length in UTF-8 bytes (12). A run measured in bytes would reach past the end of the text.
AttributedString styled() {
    AttributedString s = AttributedString::plain("© 2026 Zoë");
    TextAttributes a;
    a.font = Font{"DejaVuSans-Bold", 30.0, 16};
    a.foreground = Color::rgb(1, 1, 0, 0.5);
    s.runs.push_back({utf16Length(s.text), a});
    return s;
}

// A value of the field's type that differs from its default.
FieldValue otherThanDefault(const FieldDescription& f) {
    // There is no default label: a type without a case ends at the monostate below. The
    // announcement test compares the result with the value in place before, so a type that yields
    // no different value shows up there.
    switch (f.type) {
        case FieldType::Bool:
            return !std::get<bool>(f.defaultValue);
        case FieldType::Int32:
            return std::get<std::int32_t>(f.defaultValue) + 3;
        case FieldType::Float:
            return std::get<float>(f.defaultValue) + 0.375f;
        case FieldType::Color:
            // A fixed colour, which works as long as no colour field has it as its default.
            return Color::rgb(0.1, 0.2, 0.3, 0.4);
        case FieldType::AttributedString:
            return styled();
        case FieldType::ElementList:
            // A plain text and an object element together, so that both kinds pass through the
            // archived form of the list.
            return archiveNamingElements({std::string("Trip_"), std::make_shared<HKDate>(9)});
    }
    return std::monostate{};
}

// Every field of every group, changed, written to a settings file's entry and
// decoded again: each arrives with its value, and decoding writes the
// preferences of the fields whose decoding writes them.
TEST(GroupDescription, EveryFieldRoundTripsThroughTheArchive) {
    for (Flavour flavour : {Flavour::Application, Flavour::Droplet}) {
        for (const GroupDescription& d : groupDescriptions()) {
            // The source lives in a context of its own. Setting its fields writes preferences
            // there, which must not be mistaken for those written by decoding.
            auto written = d.create(test::contextFor(flavour));
            for (std::size_t i = 0; i < d.fields().size(); ++i)
                written->setValue(i, otherThanDefault(d.fields()[i]));

            // Starts without the group's preferences, so a key found in it after decoding was put
            // there by decoding.
            const auto ctx = test::contextFor(flavour);
            // The entry is the finished archive's bytes wrapped in one property-list value, not a
            // readable dictionary.
            const plist::Value entry(archive::KeyedArchiver::archivedDataWithRootObject(
                archive::Object(archive::CodablePtr(written))));
            auto decoded = decodeSettingsEntry(d.group, entry, ctx);
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            // The decoded object comes back under a more general type; the cast gives access to
            // its fields by index.
            auto read = std::dynamic_pointer_cast<OptionsObject>(*decoded);
            ASSERT_TRUE(read);
            for (std::size_t i = 0; i < d.fields().size(); ++i) {
                const FieldDescription& f = d.fields()[i];
                const std::string where = std::string(d.fileKey) + "." + f.archiveKey +
                                          (flavour == Flavour::Droplet ? " (droplet)" : "");
                // A field this flavour does not have, such as the droplet's "Pixels", must leave
                // no trace in the preferences even though the description lists it.
                if (!read->hasField(i)) {
                    EXPECT_FALSE(ctx.prefs->contains(f.preferenceKey)) << where;
                    continue;
                }
                EXPECT_EQ(read->value(i), written->value(i)) << where;
                // Equality in both directions: a field whose description says that decoding does
                // not write must stay absent.
                EXPECT_EQ(ctx.prefs->contains(f.preferenceKey), f.decodeWritesPreference) << where;
            }
        }
    }
}

// Every setter, whichever way it is reached, announces its field: Will while
// the old value is in place, Did once the new one is stored.
TEST(GroupDescription, EveryFieldAnnouncesItsChange) {
    for (Flavour flavour : {Flavour::Application, Flavour::Droplet}) {
        for (const GroupDescription& d : groupDescriptions()) {
            auto o = d.create(test::contextFor(flavour));
            for (std::size_t i = 0; i < d.fields().size(); ++i) {
                const FieldDescription& f = d.fields()[i];
                // No hasField check here: a field that the droplet does not store is still
                // settable and announces itself.
                const FieldValue before = o->value(i), after = otherThanDefault(f);
                std::vector<std::pair<ChangePhase, bool>> seen;  // phase, new value visible
                // The value is read during the callback, which is how the order of announcing and
                // storing becomes visible. Other keys are filtered out because one setter can
                // announce several: the JPEG fraction also announces its percentage.
                const int id = o->addObserver([&](const std::string& key, ChangePhase phase) {
                    if (key == f.name) seen.emplace_back(phase, o->value(i) == after);
                });
                o->setValue(i, after);
                // The observer refers to this round's local variables while the object lives on
                // through the next rounds, so it has to go before they do.
                o->removeObserver(id);
                EXPECT_NE(before, after) << f.name;
                EXPECT_EQ(seen, (std::vector<std::pair<ChangePhase, bool>>{{ChangePhase::Will, false},
                                                                           {ChangePhase::Did, true}}))
                    << d.fileKey << "." << f.name;
            }
        }
    }
}

// What the window will bind to: replacing a group's options is announced.
TEST(GroupDescription, ReplacingOptionsIsAnnouncedByTheGroup) {
    auto ctx = test::appContext();
    SettingsGroupsSource owner(SettingsGroups::create(ctx));
    const SettingsGroups& g = owner.groups();
    // Indexed below by the numeric value of SettingsGroup, so this order has to follow the
    // enumeration.
    const std::vector<Observable*> groups{g.watermark.get(), g.size.get(), g.location.get(), g.filetype.get(),
                                          g.naming.get()};
    for (const GroupDescription& d : groupDescriptions()) {
        Observable& group = *groups[static_cast<std::size_t>(d.group)];
        std::vector<std::string> seen;
        // The observer sits on the group, not on its options, and therefore still hears the change
        // when the options object is exchanged.
        const int id = group.addObserver([&](const std::string& key, ChangePhase phase) {
            seen.push_back(key + (phase == ChangePhase::Will ? ":will" : ":did"));
        });
        auto replacement = d.create(ctx);
        ASSERT_TRUE(d.replace(owner, replacement));
        // Compares pointers: the group holds the very object it was given, not an equal copy.
        EXPECT_EQ(d.current(owner), replacement);
        EXPECT_EQ(seen, (std::vector<std::string>{"options:will", "options:did"})) << d.fileKey;
        group.removeObserver(id);
    }
}

}  // namespace
}  // namespace bv
