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

#include "core/archive/Utf8.h"

namespace bv::plist {
namespace {

// Bounds for outside bytes. libplist 2.2 recurses once per nesting level
// (deep nesting overflows the stack), copies a binary object once for every
// reference to it (a small file can expand without bound), and builds large
// dictionaries in quadratic time; so input is checked against these limits
// before libplist sees it.
constexpr std::size_t kMaxInputBytes = 64u << 20;
constexpr std::size_t kMaxDepth = 512;
constexpr std::uint64_t kMaxNodes = 1u << 20;
constexpr std::uint64_t kMaxExpandedBytes = 256u << 20;
constexpr std::uint64_t kMaxDictEntries = 1u << 16;

std::string notPlist(const std::string& why) { return "not a property list (" + why + ")"; }

// --- Binary form -------------------------------------------------------------

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks the object graph of a binary property list (format "bplist00") the
// way libplist will, and refuses what libplist cannot read safely: offsets and
// lengths outside the file, references out of range or in a cycle, nesting
// deeper than kMaxDepth, and graphs whose expanded tree exceeds the limits.
class BinaryCheck {
public:
    explicit BinaryCheck(const Data& bytes) : b_(bytes) {}

    std::optional<std::string> run() {
        if (b_.size() < 8 + 1 + 32) return notPlist("binary property list too short");
        const std::uint8_t* t = b_.data() + b_.size() - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = readBigEndian(t + 8, 8);
        const std::uint64_t top = readBigEndian(t + 16, 8);
        offsetTable_ = readBigEndian(t + 24, 8);
        end_ = b_.size() - 32;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return notPlist("binary property list: bad trailer");
        if (numObjects_ == 0 || numObjects_ > end_) return notPlist("binary property list: bad object count");
        if (top >= numObjects_) return notPlist("binary property list: top object out of range");
        if (offsetTable_ < 9 || offsetTable_ > end_ || (end_ - offsetTable_) / offsetSize_ < numObjects_)
            return notPlist("binary property list: offset table outside the file");

        info_.assign(numObjects_, Info{});
        return walk(top);
    }

private:
    struct Info {
        std::uint8_t state = 0;   // 0 unseen, 1 on the current path, 2 done
        std::uint8_t kind = 0;    // marker's high nibble
        std::uint64_t refs = 0;   // position of the first reference
        std::uint64_t count = 0;  // number of references (keys and values)
        std::uint64_t depth = 0;
        std::uint64_t nodes = 0;
        std::uint64_t bytes = 0;
        bool nul = false;  // a string holding a NUL character
    };

    std::optional<std::uint64_t> offsetOf(std::uint64_t index) const {
        std::uint64_t off = readBigEndian(b_.data() + offsetTable_ + index * offsetSize_, offsetSize_);
        if (off < 8 || off >= end_) return std::nullopt;
        return off;
    }

    // The length that follows a marker with low nibble 0xF, or the nibble.
    std::optional<std::uint64_t> length(std::uint64_t& pos, std::uint8_t nibble) const {
        if (nibble != 0xF) return nibble;
        if (pos >= end_) return std::nullopt;
        std::uint8_t m = b_[pos++];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return std::nullopt;
        std::size_t n = std::size_t{1} << (m & 0x0F);
        if (end_ - pos < n) return std::nullopt;
        std::uint64_t v = readBigEndian(b_.data() + pos, n);
        pos += n;
        return v;
    }

    // Reads one object's header; fills kind, refs, count and its own bytes.
    std::optional<std::string> header(std::uint64_t index) {
        Info& in = info_[index];
        auto offset = offsetOf(index);
        if (!offset) return bad(index, "offset outside the file");
        std::uint64_t pos = *offset;
        const std::uint8_t marker = b_[pos++];
        const std::uint8_t kind = marker >> 4, nibble = marker & 0x0F;
        in.kind = kind;
        auto need = [&](std::uint64_t n) { return end_ - pos >= n; };
        switch (kind) {
            case 0x0:
                if (marker != 0x08 && marker != 0x09) return bad(index, "unsupported object");
                return std::nullopt;
            case 0x1:
                if (nibble > 4 || !need(std::uint64_t{1} << nibble)) return bad(index, "bad integer");
                return std::nullopt;
            case 0x2:
                if ((nibble != 2 && nibble != 3) || !need(std::uint64_t{1} << nibble))
                    return bad(index, "bad real");
                return std::nullopt;
            case 0x3:
                if (marker != 0x33 || !need(8)) return bad(index, "bad date");
                return std::nullopt;
            case 0x4:
            case 0x5:
            case 0x6: {
                auto n = length(pos, nibble);
                if (!n) return bad(index, "bad length");
                std::uint64_t size = *n;
                if (kind == 0x6) {
                    if (size > end_) return bad(index, "string outside the file");
                    size *= 2;
                }
                if (!need(size)) return bad(index, "contents outside the file");
                if (kind == 0x5) {
                    in.nul = std::memchr(b_.data() + pos, 0, size) != nullptr;
                } else if (kind == 0x6) {
                    for (std::uint64_t k = pos; k + 1 < pos + size && !in.nul; k += 2)
                        in.nul = b_[k] == 0 && b_[k + 1] == 0;
                }
                // A UTF-16 unit can become three bytes of UTF-8.
                in.bytes = kind == 0x6 ? size / 2 * 3 : size;
                return std::nullopt;
            }
            case 0x8:
                if (nibble != 0 && nibble != 1 && nibble != 3 && nibble != 7) return bad(index, "bad UID");
                if (!need(nibble + 1u)) return bad(index, "bad UID");
                return std::nullopt;
            case 0xA:
            case 0xD: {
                auto n = length(pos, nibble);
                if (!n) return bad(index, "bad length");
                if (kind == 0xD && *n > kMaxDictEntries) return bad(index, "too many dictionary entries");
                std::uint64_t refs = *n;
                if (kind == 0xD) {
                    if (refs > end_) return bad(index, "references outside the file");
                    refs *= 2;
                }
                if (refs > end_ || !need(refs * refSize_)) return bad(index, "references outside the file");
                in.refs = pos;
                in.count = refs;
                return std::nullopt;
            }
            default:
                return bad(index, "unsupported object type");
        }
    }

    std::uint64_t ref(const Info& in, std::uint64_t i) const {
        return readBigEndian(b_.data() + in.refs + i * refSize_, refSize_);
    }

    std::string bad(std::uint64_t index, const char* what) const {
        return notPlist("binary property list: object " + std::to_string(index) + ": " + what);
    }

    // Depth-first walk with an explicit stack, so that our own check cannot
    // overflow the stack either. Sizes are summed per reference, as libplist
    // expands them, and saturate just above the limits.
    std::optional<std::string> walk(std::uint64_t top) {
        struct Frame {
            std::uint64_t index;
            std::uint64_t next;
        };
        std::vector<Frame> stack;
        auto enter = [&](std::uint64_t index) -> std::optional<std::string> {
            if (auto e = header(index)) return e;
            Info& in = info_[index];
            in.state = 1;
            in.nodes = 1;
            stack.push_back({index, 0});
            if (stack.size() > kMaxDepth) return notPlist("nested too deeply");
            return std::nullopt;
        };
        if (auto e = enter(top)) return e;
        while (!stack.empty()) {
            Frame& f = stack.back();
            Info& in = info_[f.index];
            if (f.next < in.count) {
                const std::uint64_t i = f.next++;
                const std::uint64_t child = ref(in, i);
                if (child >= numObjects_) return bad(f.index, "reference out of range");
                Info& c = info_[child];
                if (c.state == 1) return bad(f.index, "reference cycle");
                if (c.state == 0) {
                    if (auto e = enter(child)) return e;
                    continue;
                }
                if (auto e = addChild(f.index, child, i)) return e;
                continue;
            }
            in.state = 2;
            const std::uint64_t done = f.index;
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                if (auto e = addChild(parent.index, done, parent.next - 1)) return e;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> addChild(std::uint64_t parent, std::uint64_t child, std::uint64_t position) {
        Info& p = info_[parent];
        const Info& c = info_[child];
        // Dictionary keys come first and must be strings.
        if (p.kind == 0xD && position < p.count / 2) {
            if (c.kind != 0x5 && c.kind != 0x6) return bad(parent, "dictionary key is not a string");
            // libplist asserts (aborts) on a key with a NUL inside.
            if (c.nul) return bad(parent, "dictionary key holds a NUL character");
        }
        p.depth = std::max(p.depth, c.depth + 1);
        p.nodes = std::min(p.nodes + c.nodes, kMaxNodes + 1);
        p.bytes = std::min(p.bytes + c.bytes, kMaxExpandedBytes + 1);
        if (p.nodes > kMaxNodes) return notPlist("too many objects");
        if (p.bytes > kMaxExpandedBytes) return notPlist("contents too large");
        return std::nullopt;
    }

    const Data& b_;
    std::uint8_t offsetSize_ = 0, refSize_ = 0;
    std::uint64_t numObjects_ = 0, offsetTable_ = 0, end_ = 0;
    std::vector<Info> info_;
};

// --- XML form ----------------------------------------------------------------

// A light scan of the XML for what libplist's reader does not bound: the
// nesting depth, the number of elements and the size of one dictionary.
std::optional<std::string> checkXml(std::string_view x) {
    struct Open {
        bool dict;
        std::uint64_t keys;
    };
    // XML has no NUL characters; libplist would cut strings and keys there.
    if (x.find('\0') != std::string_view::npos) return notPlist("NUL byte in XML");
    std::vector<Open> open;
    std::uint64_t elements = 0;
    std::size_t i = 0;
    auto skipPast = [&](std::string_view end) {
        std::size_t at = x.find(end, i);
        if (at == std::string_view::npos) return false;
        i = at + end.size();
        return true;
    };
    while ((i = x.find('<', i)) != std::string_view::npos) {
        std::string_view rest = x.substr(i);
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->")) return notPlist("unterminated XML comment");
        } else if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>")) return notPlist("unterminated CDATA section");
        } else if (rest.starts_with("<?")) {
            if (!skipPast("?>")) return notPlist("unterminated XML declaration");
        } else if (rest.starts_with("<!")) {
            std::size_t close = x.find('>', i);
            std::size_t bracket = x.find('[', i);
            if (bracket != std::string_view::npos && bracket < close) {
                if (!skipPast("]>")) return notPlist("unterminated document type");
            } else if (!skipPast(">")) {
                return notPlist("unterminated document type");
            }
        } else if (rest.starts_with("</")) {
            if (!skipPast(">")) return notPlist("unterminated XML tag");
            if (!open.empty()) open.pop_back();
        } else {
            // A start tag; attribute values may hold '>'.
            std::size_t j = i + 1;
            char quote = 0;
            for (; j < x.size(); ++j) {
                char c = x[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= x.size()) return notPlist("unterminated XML tag");
            const bool selfClosing = x[j - 1] == '/';
            std::size_t nameEnd = i + 1;
            while (nameEnd < j && x[nameEnd] != ' ' && x[nameEnd] != '\t' && x[nameEnd] != '\n' &&
                   x[nameEnd] != '\r' && x[nameEnd] != '/')
                ++nameEnd;
            std::string_view name = x.substr(i + 1, nameEnd - i - 1);
            if (++elements > kMaxNodes) return notPlist("too many objects");
            if (name == "key" && !open.empty() && open.back().dict && ++open.back().keys > kMaxDictEntries)
                return notPlist("too many dictionary entries");
            if (!selfClosing) {
                open.push_back({name == "dict", 0});
                if (open.size() > kMaxDepth) return notPlist("nested too deeply");
            }
            i = j + 1;
        }
    }
    return std::nullopt;
}

// libplist 2.2 parses XML reals with the process locale; a decimal comma
// would turn "0.5" into 0. Parse under the C locale for this thread only.
class CLocaleScope {
public:
    CLocaleScope() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c) previous_ = uselocale(c);
    }
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = nullptr;
};

// --- libplist trees ----------------------------------------------------------

struct PlistFree {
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

bool isUidDict(plist_t node, std::uint64_t& uid) {
    if (plist_dict_get_size(node) != 1) return false;
    plist_t v = plist_dict_get_item(node, "CF$UID");
    if (!v || plist_get_node_type(v) != PLIST_UINT) return false;
    plist_get_uint_val(v, &uid);
    return true;
}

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
                if (!item) {
                    free(key);
                    break;
                }
                std::string k = key ? key : "";
                free(key);
                auto v = fromPlist(item, depth + 1);
                if (!v) {
                    free(it);
                    return v;
                }
                entries.emplace_back(std::move(k), std::move(v).value());
            }
            free(it);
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

plist_t toPlist(const Value& v) {
    switch (v.type()) {
        case Type::Dict: {
            plist_t d = plist_new_dict();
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
            if (!std::isfinite(t)) t = 0;
            t = std::clamp(t, -2147483648.0, 2147483647.0);
            double sec = std::floor(t);
            auto usec = static_cast<std::int32_t>(std::lround((t - sec) * 1e6));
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

bool startsWith(const Data& d, std::size_t at, std::string_view prefix) {
    return d.size() - at >= prefix.size() && std::memcmp(d.data() + at, prefix.data(), prefix.size()) == 0;
}

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

Result<Value> readBytes(const Data& bytes) {
    if (bytes.empty()) return Error{"not a property list (empty)"};
    if (bytes.size() > kMaxInputBytes) return Error{notPlist("too large")};
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return Error{notPlist("too large")};
    const char* p = reinterpret_cast<const char*>(bytes.data());
    const auto n = static_cast<std::uint32_t>(bytes.size());
    plist_t root = nullptr;

    if (startsWith(bytes, 0, "bplist")) {
        if (!startsWith(bytes, 0, "bplist00")) return Error{notPlist("unsupported binary version")};
        if (auto e = BinaryCheck(bytes).run()) return Error{*e};
        plist_from_bin(p, n, &root);
        if (!root) return Error{notPlist("malformed binary property list")};
    } else {
        std::size_t at = startsWith(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
        while (at < bytes.size() &&
               (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r'))
            ++at;
        if (!startsWith(bytes, at, "<?xml") && !startsWith(bytes, at, "<!DOCTYPE") &&
            !startsWith(bytes, at, "<plist"))
            return Error{"not a property list"};
        if (auto e = checkXml(std::string_view(p, bytes.size()))) return Error{*e};
        {
            CLocaleScope c;
            plist_from_xml(p, n, &root);
        }
        if (!root) return Error{notPlist("malformed XML property list")};
    }
    PlistPtr owned(root);
    return fromPlist(root, 0);
}

Result<Value> readFile(const std::string& path) {
    // O_NONBLOCK so that a FIFO put in the file's place cannot hang us.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Error{path + ": " + errnoText(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return Error{path + ": " + errnoText(e)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{path + ": not a regular file"};
    }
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
        if (bytes.size() > kMaxInputBytes) {
            ::close(fd);
            return Error{path + ": " + notPlist("too large")};
        }
    }
    ::close(fd);
    auto v = readBytes(bytes);
    if (!v) return Error{path + ": " + v.error()};
    return v;
}

Data writeXml(const Value& value) {
    PlistPtr root(toPlist(value));
    char* out = nullptr;
    std::uint32_t len = 0;
    {
        CLocaleScope c;
        plist_to_xml(root.get(), &out, &len);
    }
    Data d(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + (out ? len : 0));
    if (out) plist_to_xml_free(out);
    return d;
}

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
