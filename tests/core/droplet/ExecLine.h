// Reading a desktop entry back as a launcher does.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace bv::test {

// The value of KEY in a desktop entry's text, as written (still escaped).
inline std::string desktopKey(const std::string& entry, const std::string& key) {
    std::istringstream in(entry);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// What a launcher does with the Exec value, in the order GLib does it: the
// string escapes, then the field codes ("%%" is a literal "%", "%F" the
// files), then the quoting of the arguments.
inline std::vector<std::string> execArguments(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            unescaped += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
        } else {
            unescaped += value[i];
        }
    }
    std::string expanded;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == '%' && i + 1 < unescaped.size()) {
            char n = unescaped[++i];
            expanded += n == '%' ? std::string("%") : std::string("\x01") + n;
        } else {
            expanded += unescaped[i];
        }
    }
    std::vector<std::string> args;
    std::string cur;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        char c = expanded[i];
        if (quoted) {
            if (c == '\\' && i + 1 < expanded.size())
                cur += expanded[++i];
            else if (c == '"')
                quoted = false;
            else
                cur += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) args.push_back(cur);
            cur.clear();
            any = false;
        } else if (c == '\x01') {
            cur += '%';
            any = true;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) args.push_back(cur);
    return args;
}

}  // namespace bv::test
