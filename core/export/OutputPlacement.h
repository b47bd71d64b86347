// Giving one prepared image's file its output name, and removing or
// replacing the original when the settings say so. A name taken meanwhile
// (perhaps by another program) makes the next free one be asked for; the
// original goes only while it is still the file that was read.
//
// Thread contract: for one commit, on the run's worker thread, in list order
// (it asks the owner's naming and shows the owner's alerts).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/export/SourceStamp.h"
#include "core/images/BVImage.h"
#include "core/images/ImageData.h"
#include "core/owner/HKOwner.h"
#include "core/util/SafeWrite.h"

namespace bv {

class HKLocation;
class NamePlan;

class OutputPlacement {
public:
    // removing: the original goes once the output is in place (its own name
    // then counts as free). read: the original as it was when it was read.
    // names, when given, holds the name planned for each list position: the
    // image takes its own, and a name planned for another position is never
    // taken (the next free one that is nobody's is).
    OutputPlacement(HKOwner& owner, const HKLocation& location, bool removing,
                    std::optional<SourceStamp> read, const NamePlan* names = nullptr);

    // Places file as image's output under the name the naming gives now,
    // recording the outcome, the new path and any message in data; with
    // removal on, image names the output afterwards. Without a file,
    // writeError says why it could not be written. A failure alerts the
    // user, who may abort the run. Once per placement.
    void place(BVImage& image, ImageData& data, std::optional<TemporaryFile> file,
               const std::string& writeError);

private:
    void fail(ImageData& data, const std::string& why);
    // The file moved into the target's folder when it is not there yet;
    // false (failed) when it cannot be.
    bool intoTargetFolder(ImageData& data);
    bool originalChanged() const;
    // The name to try first, and the next one when that is taken.
    std::string firstName(ImageData& data, const std::string* free) const;
    std::string nextName(ImageData& data, const std::string* free) const;

    HKOwner& owner_;
    const HKLocation& location_;
    const bool removing_;
    const std::optional<SourceStamp> read_;
    const NamePlan* const names_;
    std::string original_;
    std::string target_;
    std::optional<TemporaryFile> file_;
};

}  // namespace bv
