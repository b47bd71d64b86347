// What the two preset sheets are handed as their object: the presets folder
// they work in, and what to call after every change in it (the controller
// rebuilds the Presets menu of every window).
#pragma once

#include <functional>

#include "core/presets/HKPresets.h"

namespace bv::app {

struct PresetSheetContext {
    HKPresets* presets = nullptr;
    std::function<void()> presetsChanged;
};

// The exact words of the preset sheets' alerts.
namespace presettext {
inline constexpr const char* kError = "Error";
inline constexpr const char* kEmptyName = "You need to enter a name for the preset.";
inline constexpr const char* kInvalidName = "Please enter a valid name for the preset";
inline constexpr const char* kNameTaken = "You have already a preset with this name";
inline constexpr const char* kRemoveQuestion = "Are you sure that wou want to remove those presets?";
inline constexpr const char* kRemoveInformative = "You cannot undo this operation.";
inline constexpr const char* kRemove = "Remove";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kNotSaved = "The preset could not be saved.";
}  // namespace presettext

}  // namespace bv::app
