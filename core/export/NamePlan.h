// The output names of a whole list, known before any image is exported: the
// names that one run over all of it would give, in list order, into folders
// that hold none of them. Programs that share a list (shards of one batch)
// each place their own images under these names, so which program comes
// first does not change any name, and none takes a name meant for another
// position.
//
// Thread contract: made on one thread before the run; then read-only, any
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/images/BVImage.h"
#include "core/owner/DataSourceProtocol.h"
#include "core/settings/HKLocation.h"

namespace bv {

class NamePlan {
public:
    // The plan of the list, or none when names cannot be known ahead: when
    // the naming uses the images' pixel sizes, or the settings remove the
    // originals (whose own names then become free during the run).
    // runFolder: the folder the run is given.
    static std::shared_ptr<const NamePlan> make(DataSourceProtocol& owner, const HKLocation& location,
                                                const std::vector<std::shared_ptr<BVImage>>& images,
                                                const std::optional<std::string>& runFolder);
    // Each position takes the first of its candidate names that no earlier
    // position took.
    explicit NamePlan(const std::vector<HKLocation::OutputName>& names);

    // The path planned for the position; null outside the list.
    const std::string* pathFor(std::int32_t position) const;
    // Whether the path is planned for a position other than this one.
    bool reservedForOther(const std::string& path, std::int32_t position) const;
    std::size_t size() const { return paths_.size(); }

private:

    std::vector<std::string> paths_;
    std::unordered_map<std::string, std::int32_t> positions_;
};

}  // namespace bv
