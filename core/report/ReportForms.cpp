/*
 * Prepares what the feedback form and the crash reporter send. feedbackFields and
 * crashReportFields turn plain input into ordered field lists, getReports finds log files in a
 * folder and reportsToSend caps a count of them. osVersion loads a release file and leaves the
 * parsing to osVersionFromRelease. Files that cannot be read lead to empty or absent values rather
 * than errors.
 */
#include "core/report/ReportForms.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/archive/Utf8.h"

namespace bv {

namespace fs = std::filesystem;

// The part between the first @ and the next one or the end: "a@b@c" gives "b". Without an @ it is
// empty.
std::string mailCheck(std::string_view mail) {
    const auto at = mail.find('@');
    if (at == std::string_view::npos) return {};
    const auto next = mail.find('@', at + 1);
    return std::string(mail.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
}

FormFields feedbackFields(const FeedbackInput& input, const std::string& appName, const std::string& appVersion,
                          const std::string& placeholderMail) {
    // Chosen once so that mailCheck matches the address sent, even when that is the placeholder.
    const std::string mail = input.mail.empty() ? placeholderMail : input.mail;
    return {
        {"name", input.name.empty() ? std::string("n/a") : input.name},
        {"mail", mail},
        {"mailCheck", mailCheck(mail)},
        {"type", input.type},
        {"app", appName + " (" + appVersion + ")"},
        {"message", input.message},
    };
}

std::vector<std::string> getReports(const std::string& folder, const std::string& appName) {
    std::vector<std::pair<std::string, std::string>> found;  // relative, full
    std::error_code ec;
    const fs::path root(folder);
    if (folder.empty() || !fs::is_directory(root, ec)) return {};
    // A failed step ends the walk, and what was found so far is still returned.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Only files: a folder cannot be sent, and a link could lead anywhere.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string relative = it->path().lexically_relative(root).string();
        // Compares the path below folder, so a file in a subfolder matches when the subfolder's
        // name begins with appName.
        if (relative.starts_with(appName)) found.emplace_back(relative, it->path().string());
    }
    // Sorted by relative path, so names holding year, month, day and time in that order come
    // oldest first within one program.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found) paths.push_back(std::move(f.second));
    return paths;
}

namespace {

// One os-release value: a shell-style word, quoted or not.
std::string unquote(std::string_view v) {
    std::string out;
    // The quote now open, or 0. A backslash makes the next character literal except inside single
    // quotes; as the last character it is kept.
    char quote = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < v.size()) {
            out += v[++i];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string osVersionFromRelease(std::string_view osRelease) {
    std::optional<std::string> versionId, prettyName;
    std::size_t start = 0;
    // A last line without a line feed is read too: eol becomes size(), start passes it and the
    // loop stops.
    while (start <= osRelease.size()) {
        std::size_t eol = osRelease.find('\n', start);
        if (eol == std::string_view::npos) eol = osRelease.size();
        std::string_view line = osRelease.substr(start, eol - start);
        start = eol + 1;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || line.starts_with('#')) continue;
        const std::string_view key = line.substr(0, eq);
        if (key == "VERSION_ID") versionId = unquote(line.substr(eq + 1));
        if (key == "PRETTY_NAME") prettyName = unquote(line.substr(eq + 1));
    }
    // An empty VERSION_ID counts as missing, so PRETTY_NAME steps in.
    if (versionId && !versionId->empty()) return *versionId;
    return prettyName.value_or(std::string());
}

std::string osVersion() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        // The first file that opens decides, even when it yields no version.
        return osVersionFromRelease(text.str());
    }
    return {};
}

std::size_t reportsToSend(std::int64_t maxReports, std::size_t count) {
    // A limit below 1 or above count means all: with 5 reports, 3 gives 3, while 0 and 7 give 5.
    // The sign is tested before the cast, so a negative limit cannot turn into a huge one.
    if (maxReports >= 1 && static_cast<std::uint64_t>(maxReports) <= count) return static_cast<std::size_t>(maxReports);
    return count;
}

bool answerIsOk(std::string_view answer) {
    const auto first = answer.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    const auto last = answer.find_last_not_of(" \t");
    // Case matters and just spaces and tabs are trimmed: " ok " passes, "OK" does not.
    return answer.substr(first, last - first + 1) == "ok";
}

namespace {

std::string formatLocal(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::optional<std::string> readUtf8File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Text that is not valid UTF-8 is refused whole, the same as a read error.
    if (in.bad() || !isValidUtf8(text)) return std::nullopt;
    return text;
}

}  // namespace

FormFields crashReportFields(const CrashReportInput& input, const std::string& logPath) {
    FormFields fields = {
        {"type", "HKCrashReporter"},
        {"application", input.appName},
        {"appVersion", input.appVersion},
        {"osVersion", input.osVersion},
        {"mailaddress", input.mail},
        {"comments", input.comments},
        {"time", formatLocal(input.now, "%H:%M:%S")},
        {"date", formatLocal(input.now, "%m/%d/%Y")},
    };
    // A declined log is sent as "not included", while one that cannot be read leaves the field
    // out, so the two cases stay distinct.
    if (!input.includeReport) {
        fields.emplace_back("rapport", "not included");
    } else if (auto text = readUtf8File(logPath)) {
        fields.emplace_back("rapport", std::move(*text));
    }
    return fields;
}

}  // namespace bv
