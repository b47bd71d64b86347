// Our own formatter for the time and date tokens, in the legacy
// conversion-specifier syntax of the platform's date formatter. It differs from
// strftime where the tokens rely on it: "%e" has no padding (1 to 31) and "%F"
// is the millisecond (000 to 999). Names of days and months and the AM/PM
// designator come from the user's LC_TIME locale.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace bv {

struct TimeNames {
    std::array<std::string, 7> weekdays;  // Sunday first
    std::array<std::string, 7> shortWeekdays;
    std::array<std::string, 12> months;  // January first
    std::array<std::string, 12> shortMonths;
    std::string am;
    std::string pm;
};

// The C locale's English names.
const TimeNames& englishTimeNames();
// The names of one installed locale, as UTF-8; names it leaves empty (many
// locales have no AM/PM designator) are taken from English. Nothing when the
// locale is not installed.
std::optional<TimeNames> timeNamesForLocale(const std::string& locale);
// The names of the locale the environment selects for LC_TIME (LC_ALL,
// LC_TIME, LANG), English when that locale is unavailable. Read anew on every
// call, so a changed environment takes effect at once.
TimeNames userTimeNames();

// Formats t in local time. Specifiers: %a %A %b %B %d %e %F %H %I %j %m %M %p
// %S %y %Y and %%; anything else is copied as it stands.
std::string formatDate(std::string_view format, std::chrono::system_clock::time_point t,
                       const TimeNames& names);

}  // namespace bv
