// The classes a settings file may hold: colours, fonts and attributed strings,
// the options classes of the five groups and the naming tokens.
#pragma once

#include "core/archive/KeyedArchive.h"
#include "core/owner/SettingsContext.h"

namespace bv {

// The factories capture the context: decoding writes into its preferences.
archive::ClassRegistry settingsRegistry(const SettingsContext& ctx);

}  // namespace bv
