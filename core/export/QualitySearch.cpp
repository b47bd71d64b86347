#include "core/export/QualitySearch.h"

#include <algorithm>
#include <utility>

namespace bv {

Result<QualitySearchResult> searchQuality(int highest, std::int64_t limit,
                                          const std::function<Result<plist::Data>(int quality)>& encodeAt) {
    highest = std::clamp(highest, 1, 100);
    QualitySearchResult found;
    auto fits = [&](const plist::Data& bytes) { return std::int64_t(bytes.size()) <= limit; };

    auto first = encodeAt(highest);
    ++found.encodes;
    if (!first) return Error{first.error()};
    if (fits(first.value())) {
        found.bytes = std::move(first).value();
        found.quality = highest;
        found.fits = true;
        return found;
    }
    // lo fits (0: none known to), hi does not; the lowest that did not is
    // kept for the case that nothing fits.
    int lo = 0, hi = highest;
    plist::Data lowestTooLarge = std::move(first).value();
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        auto bytes = encodeAt(mid);
        ++found.encodes;
        if (!bytes) return Error{bytes.error()};
        if (fits(bytes.value())) {
            lo = mid;
            found.bytes = std::move(bytes).value();
        } else {
            hi = mid;
            lowestTooLarge = std::move(bytes).value();
        }
    }
    if (lo == 0) {
        // hi is 1 here: written at the lowest quality, over the limit.
        found.bytes = std::move(lowestTooLarge);
        found.quality = 1;
        found.fits = false;
        return found;
    }
    found.quality = lo;
    found.fits = true;
    return found;
}

}  // namespace bv
