/*
 * Turns a point in time into text by walking a format string, with the day and month names passed
 * in by the caller. Gathering those names is a separate step: a locale is opened by its name, its
 * strings are converted to UTF-8, and what it cannot supply stays English. A caller can therefore
 * fetch the names once and format many dates with them. Locale handles are opened and freed within
 * one call, and the global locale of the process is not changed.
 */
#include "core/naming/DateFormat.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bv {

namespace {

// The width is a minimum, so a longer value is not cut: pad(7, 3) gives "007" and pad(1234, 3)
// gives "1234".
std::string pad(long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*ld", width, value);
    return buf;
}

// Ignores case, hyphens and underscores, so "UTF-8", "utf8" and "UTF_8" all match. A null codeset
// counts as UTF-8, which makes toUtf8 copy the text unchanged.
bool isUtf8Codeset(const char* codeset) {
    if (!codeset) return true;
    std::string c;
    for (const char* p = codeset; *p; ++p)
        if (*p != '-' && *p != '_') c += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return c == "utf8";
}

// Names from a locale whose codeset is not UTF-8 (de_DE.ISO-8859-1) would
// otherwise end up as invalid bytes in file names.
std::optional<std::string> toUtf8(const char* text, const char* codeset) {
    if (!text) return std::nullopt;
    if (isUtf8Codeset(codeset)) return std::string(text);
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(text);
    // A UTF-8 character takes at most four bytes, so there is room even when each input byte
    // becomes a character of its own.
    std::string out(in.size() * 4 + 4, '\0');
    char* inp = in.data();
    std::size_t inLeft = in.size();
    char* outp = out.data();
    std::size_t outLeft = out.size();
    std::size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // A failed conversion gives up the whole text, so the caller keeps its English name and not a
    // half-converted one.
    if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
    // outLeft counts the unused bytes. "März" in ISO-8859-1 has 4 bytes, so the buffer has 20; the
    // output takes 5, outLeft is 15, and the string shrinks to 5.
    out.resize(out.size() - outLeft);
    return out;
}

TimeNames namesFrom(locale_t loc) {
    const TimeNames& en = englishTimeNames();
    // Begins as a full English copy that take overwrites field by field, so a missing, empty or
    // unconvertible name leaves the English one in place.
    TimeNames n = en;
    const char* codeset = nl_langinfo_l(CODESET, loc);
    auto take = [&](std::string& field, nl_item item) {
        auto s = toUtf8(nl_langinfo_l(item, loc), codeset);
        if (s && !s->empty()) field = *s;
    };
    // Spelled out item by item so that nothing depends on the constants having consecutive values.
    // DAY_1 is Sunday, which matches tm_wday 0 and the order of TimeNames.
    static const nl_item days[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    static const nl_item abdays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item mons[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                     MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item abmons[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                       ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    for (int i = 0; i < 7; ++i) {
        take(n.weekdays[i], days[i]);
        take(n.shortWeekdays[i], abdays[i]);
    }
    for (int i = 0; i < 12; ++i) {
        take(n.months[i], mons[i]);
        take(n.shortMonths[i], abmons[i]);
    }
    // Both designators or neither: a locale with only one would give
    // "AM" and "nachm." side by side.
    auto am = toUtf8(nl_langinfo_l(AM_STR, loc), codeset);
    auto pm = toUtf8(nl_langinfo_l(PM_STR, loc), codeset);
    if (am && pm && !am->empty() && !pm->empty()) {
        n.am = *am;
        n.pm = *pm;
    }
    return n;
}

std::optional<TimeNames> namesForLocaleName(const char* name) {
    // The codeset is LC_CTYPE's: taken from the same locale, it names the
    // encoding of that locale's time names.
    locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return std::nullopt;
    TimeNames n = namesFrom(loc);
    // The strings nl_langinfo_l returns belong to the locale. namesFrom has copied them into n by
    // now, so the handle must not be freed any earlier.
    freelocale(loc);
    return n;
}

}  // namespace

const TimeNames& englishTimeNames() {
    static const TimeNames names = {
        {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
        {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
        {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
         "November", "December"},
        {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
        "AM",
        "PM",
    };
    return names;
}

std::optional<TimeNames> timeNamesForLocale(const std::string& locale) {
    // An empty name would mean "from the environment" to newlocale.
    if (locale.empty()) return std::nullopt;
    return namesForLocaleName(locale.c_str());
}

TimeNames userTimeNames() {
    // The environment's LC_TIME locale, found as setlocale finds it; LC_CTYPE
    // may name another locale, so "" cannot be handed to newlocale for both.
    const char* name = "C";
    // The order is the precedence: LC_ALL overrides LC_TIME, which overrides LANG. A variable that
    // is set but empty counts as unset, and with none of them set the name stays "C".
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    auto n = namesForLocaleName(name);
    return n ? *n : englishTimeNames();
}

std::string formatDate(std::string_view format, std::chrono::system_clock::time_point t,
                       const TimeNames& names) {
    if (format.empty()) return {};
    using namespace std::chrono;
    // Floor, not truncate, so a time before 1970 still has milliseconds 0-999.
    auto ms = floor<milliseconds>(t.time_since_epoch());
    // For one millisecond before 1970, ms is -1 and secs is floored to -1, so millis is 999.
    // Truncating would give second 0 and -1 milliseconds.
    auto secs = floor<seconds>(ms);
    long millis = static_cast<long>((ms - secs).count());
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    // localtime_r fails when the year does not fit into tm; the result is then an empty string.
    if (!localtime_r(&tt, &tm)) return {};

    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A "%" at the very end has no specifier to read, so it is copied: "50%" stays "50%".
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char spec = format[++i];
        switch (spec) {
            case 'a':
                out += names.shortWeekdays[tm.tm_wday % 7];
                break;
            case 'A':
                out += names.weekdays[tm.tm_wday % 7];
                break;
            case 'b':
                out += names.shortMonths[tm.tm_mon % 12];
                break;
            case 'B':
                out += names.months[tm.tm_mon % 12];
                break;
            case 'd':
                out += pad(tm.tm_mday, 2);
                break;
            case 'e':
                out += std::to_string(tm.tm_mday);
                break;
            case 'F':
                out += pad(millis, 3);
                break;
            case 'H':
                out += pad(tm.tm_hour, 2);
                break;
            case 'I':
                // Hours 0 and 12 both show as 12, and 15 shows as 03.
                out += pad(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 2);
                break;
            case 'j':
                // tm_yday counts from 0, so January 1 needs the added 1 to print as 001; tm_mon
                // below is shifted for the same reason.
                out += pad(tm.tm_yday + 1, 3);
                break;
            case 'm':
                out += pad(tm.tm_mon + 1, 2);
                break;
            case 'M':
                out += pad(tm.tm_min, 2);
                break;
            case 'p':
                out += tm.tm_hour < 12 ? names.am : names.pm;
                break;
            case 'S':
                out += pad(tm.tm_sec, 2);
                break;
            case 'y':
                // tm_year counts from 1900: 2024 is held as 124, and (124 + 1900) % 100 gives 24.
                // Widening to long first keeps the sum from overflowing int in extreme years.
                out += pad((static_cast<long>(tm.tm_year) + 1900) % 100, 2);
                break;
            case 'Y':
                out += std::to_string(static_cast<long>(tm.tm_year) + 1900);
                break;
            case '%':
                out += '%';
                break;
            default:
                // An unknown specifier is written back with its percent sign, so "%Q" comes out as
                // "%Q" and no text is lost.
                out += '%';
                out += spec;
                break;
        }
    }
    return out;
}

}  // namespace bv
