/*
 * Gives a preferences domain its starting values by collecting them in one dictionary and
 * registering that as a batch. Keys already stored keep their values, so running this on a domain
 * in use only fills the gaps.
 */
#include "core/prefs/Preferences.h"
#include "core/text/Color.h"

namespace bv {

// The application's first-start defaults, in a fixed order (the order of
// the keys in a new preferences file); one write for all of them.
void checkDefaultValues(Preferences& prefs) {
    plist::Dict defaults;
    defaults.set("matrixShadowed", true);
    defaults.set("matrixOutlined", false);
    defaults.set("matrixTitled", true);
    defaults.set("matrixSubtitled", false);
    defaults.set("zoom", 0.39f);
    defaults.set("showImportStatus", false);
    // Colours go in as archives, the form unarchiveColor reads, not as separate components.
    defaults.set("matrixBgColor", archiveColor(Color::rgb(0.102, 0.102, 0.102, 1.0)));
    defaults.set("matrixSelectionColor", archiveColor(Color::white()));
    defaults.set("matrixOutlineColor", archiveColor(Color::white()));
    defaults.set("titleColor", archiveColor(Color::white(0.93, 1.0)));
    defaults.set("highlightedTitleColor", archiveColor(Color::black()));
    defaults.set("subtitleColor", archiveColor(Color::white(0.58, 1.0)));
    defaults.set("antialias", true);
    defaults.set("interpolation", 3);
    defaults.set("colorRenderingIntent", 0);
    defaults.set(kUpdateCheckKey, true);
    defaults.set("newFolder", true);
    defaults.set("warnForOverwrite", true);
    defaults.set("exportOnlySelectedImages", false);
    defaults.set("exportEXIF", false);
    defaults.set("removeFromMatrixAfterExport", false);
    defaults.set("importImagesInNewWindow", true);
    defaults.set("chimeImport", true);
    defaults.set("chimeExport", true);
    defaults.set("unit", 0);
    // A single call counts as a single change, and observers hear of the added keys only when all
    // of them are in place.
    prefs.registerObjects(defaults);
}

}  // namespace bv
