/*
 * Walks the text from one '<' to the next without building a tree, and stops with a reason at the
 * first unterminated markup or exceeded limit. Comments, CDATA sections, processing instructions
 * and document types are jumped over whole, so tags inside them count for nothing. Start tags push
 * onto a stack whose size is the nesting depth and whose last entry counts the keys of the
 * innermost open element.
 */
#include "core/archive/XmlPlistCheck.h"

#include <cstdint>
#include <vector>

#include "core/archive/PlistLimits.h"

namespace bv::plist {

std::optional<std::string> checkXmlPlist(std::string_view x) {
    struct Open {
        bool dict;
        std::uint64_t keys;
    };
    // XML has no NUL characters; libplist would cut strings and keys there.
    if (x.find('\0') != std::string_view::npos) return notPlist("NUL byte in XML");
    std::vector<Open> open;
    std::uint64_t elements = 0;
    std::size_t i = 0;
    // Searches from i and moves it just past the end marker; on failure i stays put and the caller
    // must return.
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
            // Declarations inside a document type's brackets have '>' of their own, so a '['
            // before the first '>' means the end is "]>".
            if (bracket != std::string_view::npos && bracket < close) {
                if (!skipPast("]>")) return notPlist("unterminated document type");
            } else if (!skipPast(">")) {
                return notPlist("unterminated document type");
            }
        } else if (rest.starts_with("</")) {
            if (!skipPast(">")) return notPlist("unterminated XML tag");
            // Names are not compared, and an end tag with nothing open is ignored, since pop_back
            // on an empty vector is undefined.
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
            // j is at least i + 1, so this reads no further back than the '<'.
            const bool selfClosing = x[j - 1] == '/';
            std::size_t nameEnd = i + 1;
            while (nameEnd < j && x[nameEnd] != ' ' && x[nameEnd] != '\t' && x[nameEnd] != '\n' &&
                   x[nameEnd] != '\r' && x[nameEnd] != '/')
                ++nameEnd;
            std::string_view name = x.substr(i + 1, nameEnd - i - 1);
            if (++elements > kMaxNodes) return notPlist("too many objects");
            // The key itself is not pushed yet, so back() is the element around it; a key directly
            // inside an array is not counted.
            if (name == "key" && !open.empty() && open.back().dict && ++open.back().keys > kMaxDictEntries)
                return notPlist("too many dictionary entries");
            // A self-closing tag has no end tag to pop it, so pushing it would inflate the depth
            // for good.
            if (!selfClosing) {
                open.push_back({name == "dict", 0});
                if (open.size() > kMaxDepth) return notPlist("nested too deeply");
            }
            i = j + 1;
        }
    }
    return std::nullopt;
}

}  // namespace bv::plist
