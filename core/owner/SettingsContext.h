// What every settings group is created with: the preferences domain it reads
// its starting values from and writes every change to, and the program flavour
// (the droplet's size group has no resolution, its number token no digit cap,
// and its groups announce fewer changes).
#pragma once

#include <memory>

#include "core/prefs/Preferences.h"

namespace bv {

enum class Flavour { Application, Droplet };

struct SettingsContext {
    std::shared_ptr<Preferences> prefs;
    Flavour flavour = Flavour::Application;
    bool isDroplet() const { return flavour == Flavour::Droplet; }
};

}  // namespace bv
