// The search behind a file-size limit: the highest quality whose file fits,
// in a few encodes. Kept apart from the encoder so that the search itself can
// be checked with files of known sizes.
//
// Thread contract: a pure function of its arguments; any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "core/archive/PlistValue.h"
#include "core/util/Result.h"

namespace bv {

struct QualitySearchResult {
    plist::Data bytes;  // the file at quality
    int quality = 0;
    int encodes = 0;
    bool fits = false;  // false: not even quality 1 fits, and bytes is that file
};

// Encodes at highest first; when that file is larger than limit bytes,
// searches between 1 and highest, by the sizes' trend where it helps and by
// bisection where it does not (at most three times bisection's encodes;
// typically 5 to 7 from quality 100). File sizes need not fall strictly
// with the quality: the quality found fits, and the one above it, where
// tried, did not. An encoder error ends the search with it.
Result<QualitySearchResult> searchQuality(int highest, std::int64_t limit,
                                          const std::function<Result<plist::Data>(int quality)>& encodeAt);

}  // namespace bv
