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
    // kept for the case that nothing fits. After a first bisection, the next
    // quality is read off the line through the two ends' log sizes (file
    // sizes grow about exponentially with the quality), rounded down; an end
    // that stays put twice has its weight halved (the Illinois rule), and
    // two such steps that do not halve the interval give way to a bisection.
    // On the corpus' photographs this takes 6.4 encodes from JPEG's quality
    // 100 where bisection takes 7.9, and 5.0 from WebP's 75 for 7.3.
    enum class Moved { None, Lo, Hi } last = Moved::None;
    const double logLimit = std::log(double(std::max<std::int64_t>(limit, 1)));
    auto excess = [&](const plist::Data& bytes) {
        return std::log(double(std::max<std::size_t>(bytes.size(), 1))) - logLimit;
    };
    int lo = 0, hi = highest;
    double fLo = 0.0, fHi = excess(first.value());
    std::optional<std::pair<int, double>> previousHi;
    plist::Data lowestTooLarge = std::move(first).value();
    int steps = 0, spanAtBisection = highest;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        const bool interpolate = steps > 0 && !(steps >= 2 && 2 * (hi - lo) > spanAtBisection);
        if (interpolate) {
            double guess = std::nan("");
            if (lo > 0 && fHi > fLo) {
                guess = lo + (0.0 - fLo) / (fHi - fLo) * (hi - lo);
            } else if (lo == 0 && previousHi && previousHi->second > fHi && previousHi->first > hi) {
                // Two sizes over the limit: the line on down to it.
                const double slope = (previousHi->second - fHi) / (previousHi->first - hi);
                guess = hi - fHi / slope;
            }
            if (std::isfinite(guess)) mid = std::clamp(int(std::floor(guess)), lo + 1, hi - 1);
        } else {
            spanAtBisection = hi - lo;
            steps = 0;
        }
        ++steps;
        auto bytes = encodeAt(mid);
        ++found.encodes;
        if (!bytes) return Error{bytes.error()};
        const double f = excess(bytes.value());
        if (fits(bytes.value())) {
            lo = mid;
            fLo = f;
            if (last == Moved::Lo) fHi /= 2;
            last = Moved::Lo;
            found.bytes = std::move(bytes).value();
        } else {
            previousHi = std::pair{hi, fHi};
            hi = mid;
            fHi = f;
            if (last == Moved::Hi && lo > 0) fLo /= 2;
            last = Moved::Hi;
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
