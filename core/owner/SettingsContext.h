// What every settings group is created with: the preferences domain it reads
// its starting values from and writes every change to, and the program flavour
// (the droplet's groups differ in a few documented places).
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
