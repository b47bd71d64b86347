#include "core/export/QualitySearch.h"

#include <algorithm>
#include <cmath>
#include <optional>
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
    // kept for the case that nothing fits. The next quality is read off a
    // line through the two nearest sizes on a log scale (file sizes grow
    // about exponentially with the quality), rounded down; a step that did
    // not halve the interval is followed by a plain bisection, so the search
    // never takes more than about twice the bisection's encodes.
    int lo = 0, hi = highest;
    double logLo = 0.0, logHi = std::log(double(first.value().size()));
    std::optional<std::pair<int, double>> below;  // a second size over the limit, under hi
    plist::Data lowestTooLarge = std::move(first).value();
    const double logLimit = std::log(double(std::max<std::int64_t>(limit, 1)));
    bool bisectNext = true;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (!bisectNext) {
            double guess = -1.0;
            if (lo > 0 && logHi > logLo) {
                guess = lo + (logLimit - logLo) / (logHi - logLo) * (hi - lo);
            } else if (lo == 0 && below && below->second > logHi && below->first > hi) {
                // Two sizes over the limit: the line on down to it.
                const double slope = (below->second - logHi) / (below->first - hi);
                guess = hi - (logHi - logLimit) / slope;
            }
            if (guess >= 0.0) mid = std::clamp(int(std::floor(guess)), lo + 1, hi - 1);
        }
        const int before = hi - lo;
        auto bytes = encodeAt(mid);
        ++found.encodes;
        if (!bytes) return Error{bytes.error()};
        const double logSize = std::log(double(std::max<std::size_t>(bytes.value().size(), 1)));
        if (fits(bytes.value())) {
            lo = mid;
            logLo = logSize;
            found.bytes = std::move(bytes).value();
        } else {
            below = std::pair{hi, logHi};
            hi = mid;
            logHi = logSize;
            lowestTooLarge = std::move(bytes).value();
        }
        bisectNext = !bisectNext && 2 * (hi - lo) > before;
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
