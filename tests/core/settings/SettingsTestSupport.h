// Shared by the settings tests: contexts over fresh in-memory preferences.
#pragma once

#include "core/owner/SettingsContext.h"
#include "core/prefs/Preferences.h"

namespace bv::test {

inline SettingsContext appContext() { return {Preferences::inMemory(), Flavour::Application}; }
inline SettingsContext dropletContext() { return {Preferences::inMemory(), Flavour::Droplet}; }
inline SettingsContext contextFor(Flavour f) { return {Preferences::inMemory(), f}; }

}  // namespace bv::test
