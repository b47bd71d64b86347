/*
 * Carries a settings file to standard output as JSON, or JSON from standard input into a settings
 * file. Both commands convert the complete input before they produce any output, and they report
 * the first failure with exit status 2.
 */
#include "cli/SettingsCommand.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/SettingsJson.h"
#include "core/archive/PropertyList.h"
#include "core/util/SafeWrite.h"
#include "core/settings/SettingsFile.h"

namespace bv::cli {

int printSettings(const std::string& path, const Streams& io) {
    auto dict = readSettingsFile(path);
    if (!dict) {
        reportError(io, dict.error());
        return 2;
    }
    auto json = trySettingsToJson(*dict);
    if (!json) {
        reportError(io, path + ": " + json.error());
        return 2;
    }
    io.out << json->dump(2) << "\n";
    return 0;
}

int writeSettings(const std::string& path, const Streams& io) {
    const std::string text{std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>()};
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        reportError(io, path + ": the JSON on standard input is not valid: " + e.what());
        return 2;
    }
    auto dict = settingsFromJson(json, cliContext());
    if (!dict) {
        reportError(io, path + ": " + dict.error());
        return 2;
    }
    // The file is replaced only after the JSON has been parsed and each group in it converted, so
    // input that is refused leaves an existing settings file as it was. The dictionary is moved
    // from here and must not be used afterwards.
    if (auto written = replaceFileAtomically(path, plist::writeXml(plist::Value(std::move(*dict))));
        !written) {
        reportError(io, path + ": cannot write the settings file: " + written.error());
        return 2;
    }
    return 0;
}

}  // namespace bv::cli
