/*
 * Supplies the field table for the export-folder settings and builds the object in one of two
 * ways. The public constructor hands the table to the base class and then loads the preferences.
 * initWithCoder starts from a blank object, which skips that load, and fills it from an archive.
 */
#include "core/settings/HKLocationOptions.h"

namespace bv {

const std::vector<FieldDescription>& HKLocationOptions::fieldDescriptions() {
    static const std::vector<FieldDescription> fields{
        {"locationOption", "locationOption", "LocationOption", FieldType::Int32, std::int32_t{0}},
        {"removeOriginal", "removeOriginal", "RemoveOriginal", FieldType::Bool, false},
        {"rememberSubfolders", "rememberSubfolders", "RememberSubfolders", FieldType::Bool, false},
    };
    return fields;
}

HKLocationOptions::HKLocationOptions(SettingsContext ctx)
    : OptionsObject(std::move(ctx), fieldDescriptions()) {
    loadFromPreferences();
}

std::shared_ptr<HKLocationOptions> HKLocationOptions::blank(SettingsContext ctx) {
    // std::make_shared could not reach the private tagged constructor, so the object is made with
    // new inside the class.
    return std::shared_ptr<HKLocationOptions>(new HKLocationOptions(std::move(ctx), BlankTag{}));
}

std::string HKLocationOptions::description() const {
    // The flags print as 1 or 0. The last label spells rememberSubFolders with a capital F, unlike
    // the field's key.
    return "HKLocationOptions:\n(int)LocationOption: " + std::to_string(locationOption()) +
           " \n(BOOL)removeOriginal:\t" + std::to_string(removeOriginal() ? 1 : 0) +
           " \n(BOOL)rememberSubFolders:\t" + std::to_string(rememberSubfolders() ? 1 : 0) + " ";
}

std::shared_ptr<HKLocationOptions> HKLocationOptions::initWithCoder(archive::Decoder& coder,
                                                                    SettingsContext ctx) {
    auto o = blank(std::move(ctx));
    o->decodeFields(coder);
    return o;
}

}  // namespace bv
