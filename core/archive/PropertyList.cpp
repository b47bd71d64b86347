/*
 * Turns property-list bytes or files into Value trees and writes such trees back as XML or binary,
 * leaving the parsing and formatting to libplist. A file is loaded under a size limit and passed
 * to readBytes(), which picks the form from the leading bytes, runs the matching check, and only
 * then lets libplist parse. fromPlist() copies the resulting nodes into a Value, and toPlist()
 * does the reverse for both writers. Read failures come back as an Error with a message; the
 * writers return empty data when libplist yields no output.
 */
#include "core/archive/PropertyList.h"

#include <fcntl.h>
#include <locale.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/archive/BinaryPlistCheck.h"
#include "core/archive/PlistLimits.h"
#include "core/archive/Utf8.h"
#include "core/archive/XmlPlistCheck.h"

namespace bv::plist {
namespace {

// libplist 2.2 parses XML reals with the process locale; a decimal comma
// would turn "0.5" into 0. Parse under the C locale for this thread only.
class CLocaleScope {
public:
    CLocaleScope() {
        // Created once, on first use, and kept for the life of the process, so each scope costs
        // only two uselocale calls.
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c) previous_ = uselocale(c);
    }
    ~CLocaleScope() {
        // A successful uselocale never returns null, so null here means that no switch took place
        // and nothing has to be restored.
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = nullptr;
};

// --- libplist trees ----------------------------------------------------------

struct PlistFree {
    // Freeing a node frees its whole subtree, so this may own root nodes only, never a child still
    // attached to its parent.
    void operator()(plist_t p) const {
        if (p) plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Text as libplist can carry it: its binary writer turns bytes that are not
// UTF-8 into a file it cannot read back (and XML would not be well-formed),
// and it takes C strings, so a NUL would cut the text short. Such bytes
// become U+FFFD, one UTF-16 unit each like the character they replace, so
// attribute runs still fit. Applied on reading and on writing alike.
std::string carried(std::string s) {
    // NUL is itself valid UTF-8, so it needs its own search.
    if (isValidUtf8(s) && s.find('\0') == std::string::npos) return s;
    std::string valid = validUtf8(s);
    std::string out;
    out.reserve(valid.size());
    for (char c : valid) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

// XML has no UID type, so a keyed archive spells a reference as a dictionary with the single key
// CF$UID. The size test keeps larger dictionaries that merely contain this key as ordinary ones:
// {CF$UID: 5} becomes Uid 5, but with a second key it stays a dictionary.
bool isUidDict(plist_t node, std::uint64_t& uid) {
    if (plist_dict_get_size(node) != 1) return false;
    plist_t v = plist_dict_get_item(node, "CF$UID");
    if (!v || plist_get_node_type(v) != PLIST_UINT) return false;
    plist_get_uint_val(v, &uid);
    return true;
}

// Copies a node and its children recursively. The nodes stay owned by the caller, also on failure;
// an error from any child ends the whole conversion. The root has depth 0, so depth 512 is still
// accepted and 513 is refused.
Result<Value> fromPlist(plist_t node, std::size_t depth) {
    if (depth > kMaxDepth) return Error{notPlist("nested too deeply")};
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            std::uint64_t uid = 0;
            if (isUidDict(node, uid)) return Value(Uid{uid});
            std::vector<Dict::Entry> entries;
            entries.reserve(plist_dict_get_size(node));
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                // A null item marks the end of the iteration.
                if (!item) {
                    free(key);
                    break;
                }
                std::string k = key ? key : "";
                // The key is an allocated copy that belongs to us, while the item still belongs to
                // the tree. Releasing the key before the recursion leaves just the iterator to
                // free on the error path.
                free(key);
                auto v = fromPlist(item, depth + 1);
                if (!v) {
                    free(it);
                    return v;
                }
                entries.emplace_back(std::move(k), std::move(v).value());
            }
            free(it);
            // Goes through fromEntries() so that a large dictionary is built in linear time.
            return Value(Dict::fromEntries(std::move(entries)));
        }
        case PLIST_ARRAY: {
            Array a;
            a.reserve(plist_array_get_size(node));
            plist_array_iter it = nullptr;
            plist_array_new_iter(node, &it);
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, it, &item);
                if (!item) break;
                auto v = fromPlist(item, depth + 1);
                if (!v) {
                    free(it);
                    return v;
                }
                a.push_back(std::move(v).value());
            }
            free(it);
            return Value(std::move(a));
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t len = 0;
            const char* s = plist_get_string_ptr(node, &len);
            // libplist passes the bytes of a binary "ASCII" string through as they are.
            return Value(carried(std::string(s ? s : "", s ? len : 0)));
        }
        case PLIST_DATA: {
            std::uint64_t len = 0;
            const char* p = plist_get_data_ptr(node, &len);
            const auto* u = reinterpret_cast<const std::uint8_t*>(p);
            // The bytes are copied, since the pointer refers to memory inside the node. A null
            // pointer gives empty data.
            return Value(p ? Data(u, u + len) : Data{});
        }
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            // libplist keeps every integer as uint64; a negative number comes
            // back as its two's complement.
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // For example, 18446744073709551615 becomes -1. toPlist() makes the opposite cast, so
            // negative integers survive a round trip.
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return Value(Date{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
        }
        case PLIST_UID: {
            std::uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return Value(Uid{u});
        }
        default:
            return Error{notPlist("unsupported value")};
    }
}

// Returns a new node that the caller must free or attach. Setting or appending an item hands the
// child to its parent, so freeing the root releases everything built here.
plist_t toPlist(const Value& v) {
    switch (v.type()) {
        case Type::Dict: {
            plist_t d = plist_new_dict();
            // The temporary string from carried() lives until the end of the full expression, long
            // enough for libplist to copy the key.
            for (const auto& [k, item] : v.dict()) plist_dict_set_item(d, carried(k).c_str(), toPlist(item));
            return d;
        }
        case Type::Array: {
            plist_t a = plist_new_array();
            for (const auto& item : v.array()) plist_array_append_item(a, toPlist(item));
            return a;
        }
        case Type::String:
            return plist_new_string(carried(v.string()).c_str());
        case Type::Data: {
            const Data& d = v.data();
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        case Type::Bool:
            return plist_new_bool(v.boolValue() ? 1 : 0);
        case Type::Integer:
            return plist_new_uint(static_cast<std::uint64_t>(v.integerValue()));
        case Type::Real:
            return plist_new_real(v.doubleValue());
        case Type::Date: {
            double t = v.date().secondsSinceReferenceDate;
            // Must come before the clamp, which would let NaN through to the integer cast.
            // Non-finite times are stored as the reference date itself.
            if (!std::isfinite(t)) t = 0;
            // libplist takes the seconds as a 32-bit integer; times outside that range are stored
            // as its nearest end.
            t = std::clamp(t, -2147483648.0, 2147483647.0);
            // Rounding down keeps the microseconds non-negative for times before the reference
            // date: -1.25 becomes -2 seconds and 750000 microseconds.
            double sec = std::floor(t);
            auto usec = static_cast<std::int32_t>(std::lround((t - sec) * 1e6));
            // Rounding can yield a full second: 0.9999999 gives 1000000 microseconds, which is
            // carried over as 1 second and 0.
            if (usec >= 1000000) {
                usec -= 1000000;
                sec = std::min(sec + 1, 2147483647.0);
            }
            return plist_new_date(static_cast<std::int32_t>(sec), usec);
        }
        case Type::Uid:
            return plist_new_uid(v.uid().value);
    }
    return plist_new_string("");
}

// Requires at <= d.size(); the unsigned subtraction would wrap otherwise. A prefix longer than the
// remaining bytes simply does not match.
bool startsWith(const Data& d, std::size_t at, std::string_view prefix) {
    return d.size() - at >= prefix.size() && std::memcmp(d.data() + at, prefix.data(), prefix.size()) == 0;
}

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

Result<Value> readBytes(const Data& bytes) {
    if (bytes.empty()) return Error{"not a property list (empty)"};
    if (bytes.size() > kMaxInputBytes) return Error{notPlist("too large")};
    // Protects the narrowing to 32 bits below, independently of the value of kMaxInputBytes.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return Error{notPlist("too large")};
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const auto n = static_cast<std::uint32_t>(bytes.size());
    plist_t root = nullptr;

    if (startsWith(bytes, 0, "bplist")) {
        // Other binary versions are refused here by name instead of falling through to the XML
        // branch.
        if (!startsWith(bytes, 0, "bplist00")) return Error{notPlist("unsupported binary version")};
        // Has to run before plist_from_bin, because libplist does not enforce the limits in
        // PlistLimits.h itself.
        if (auto e = BinaryPlistCheck(bytes).run()) return Error{*e};
        plist_from_bin(p, n, &root);
        if (!root) return Error{notPlist("malformed binary property list")};
    } else {
        // The offset serves only to recognise the start of the text; the check and the parser both
        // receive the bytes from the beginning, byte order mark included.
        std::size_t at = startsWith(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
        while (at < bytes.size() &&
               (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r'))
            ++at;
        if (!startsWith(bytes, at, "<?xml") && !startsWith(bytes, at, "<!DOCTYPE") &&
            !startsWith(bytes, at, "<plist"))
            return Error{"not a property list"};
        if (auto e = checkXmlPlist(std::string_view(p, bytes.size()))) return Error{*e};
        {
            CLocaleScope c;
            plist_from_xml(p, n, &root);
        }
        if (!root) return Error{notPlist("malformed XML property list")};
    }
    // Owns the tree from here on. The earlier returns happen only while root is null, so they leak
    // nothing.
    PlistPtr owned(root);
    return fromPlist(root, 0);
}

Result<Value> readFile(const std::string& path) {
    // O_NONBLOCK so that a FIFO put in the file's place cannot hang us.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error{path + ": " + errnoText(errno)};
    struct stat st {};
    // Queries the open descriptor and not the path, so the type and size belong to the very file
    // that is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        // Saved first because close() may overwrite errno.
        int e = errno;
        ::close(fd);
        return Error{path + ": " + errnoText(e)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{path + ": not a regular file"};
    }
    // Refuses a huge file before the reserve below would allocate memory for it.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxInputBytes) {
        ::close(fd);
        return Error{path + ": " + notPlist("too large")};
    }
    Data bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return Error{path + ": " + errnoText(e)};
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buf, buf + got);
        // Checked again on the bytes actually read, since the file can grow after fstat. The
        // excess is at most one buffer.
        if (bytes.size() > kMaxInputBytes) {
            ::close(fd);
            return Error{path + ": " + notPlist("too large")};
        }
    }
    ::close(fd);
    auto v = readBytes(bytes);
    // Puts the path in front of the parser's message, so an empty file reports "path: not a
    // property list (empty)".
    if (!v) return Error{path + ": " + v.error()};
    return v;
}

Data writeXml(const Value& value) {
    PlistPtr root(toPlist(value));
    char* out = nullptr;
    std::uint32_t len = 0;
    {
        // Keeps the decimal point in written reals independent of the process locale.
        CLocaleScope c;
        plist_to_xml(root.get(), &out, &len);
    }
    // When out is null both ends of the range are null, which gives empty data.
    Data d(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + (out ? len : 0));
    if (out) plist_to_xml_free(out);
    return d;
}

// Needs no locale scope, unlike writeXml(), because binary reals are stored as raw floating-point
// bytes and not as text.
Data writeBinary(const Value& value) {
    PlistPtr root(toPlist(value));
    char* out = nullptr;
    std::uint32_t len = 0;
    plist_to_bin(root.get(), &out, &len);
    Data d(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + (out ? len : 0));
    if (out) plist_to_bin_free(out);
    return d;
}

}  // namespace bv::plist
