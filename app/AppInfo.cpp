/*
 * Builds the program's information from a property list, with values compiled into the build to
 * fall back on. loadForProgram takes the first file of searchPaths that load accepts. load starts
 * from builtIn, overwrites what the file gives and rejects a host that isBareHost refuses. The
 * page functions later join scheme, host and path without checking the host again.
 */
#include "app/AppInfo.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/archive/PropertyList.h"
#include "core/util/Log.h"

namespace bv::app {

namespace {

// A host is put into addresses as it stands: letters, digits, dots and
// hyphens, with an optional port, so a value can never add a path or a user.
bool isBareHost(const std::string& host) {
    if (host.empty()) return false;
    // Only the first colon splits, so a second one lands in the port and fails the digit test.
    // "host:8080" passes; "host:" and ":80" fail on an empty part.
    const auto colon = host.find(':');
    const std::string name = host.substr(0, colon);
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    // The cast is needed because isalnum is undefined for negative char values.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
    if (colon == std::string::npos) return true;
    const std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

AppInfo AppInfo::builtIn() {
    AppInfo info;
    info.name = "Brevato";
    info.version = BREVATO_APP_VERSION;
    info.identifier = "org.brevato.Brevato";
    info.webSiteHost = BREVATO_WEB_SITE_HOST;
    info.blogHost = BREVATO_BLOG_HOST;
    info.feedbackHost = BREVATO_FEEDBACK_HOST;
    info.feedbackPlaceholderMail = BREVATO_FEEDBACK_PLACEHOLDER_MAIL;
    info.crashReportURL = std::string(BREVATO_CRASH_REPORT_URL);
    info.maxReports = BREVATO_MAX_REPORTS;
    return info;
}

Result<AppInfo> AppInfo::load(const std::string& path) {
    auto read = plist::readFile(path);
    if (!read) return Error{read.error()};
    if (!read->isDict()) return Error{path + ": the information file is not a dictionary"};
    const plist::Dict& dict = read->dict();

    AppInfo info = builtIn();
    // Cleared so that a file without these keys does not inherit the build's report address and
    // limit.
    info.crashReportURL.reset();
    info.maxReports = 0;
    std::string bad;
    // An absent key leaves the target untouched, which is how a built-in value survives. Only the
    // first type error is kept, and load fails on it after reading all the keys.
    auto text = [&](const char* key, std::string& into) {
        const plist::Value* v = dict.find(key);
        if (!v) return;
        if (!v->isString()) {
            if (bad.empty()) bad = std::string(key) + " is not a string";
            return;
        }
        into = v->string();
    };
    text("CFBundleName", info.name);
    text("CFBundleVersion", info.version);
    text("CFBundleIdentifier", info.identifier);
    text("HKWebSiteHost", info.webSiteHost);
    text("HKBlogHost", info.blogHost);
    text("HKFeedbackHost", info.feedbackHost);
    text("HKFeedbackPlaceholderMail", info.feedbackPlaceholderMail);
    // A present key gives the optional a value. With a wrong type url stays empty, but bad is then
    // set and load returns an error.
    if (dict.contains("HKSubmitURL")) {
        std::string url;
        text("HKSubmitURL", url);
        info.crashReportURL = url;
    }
    if (const plist::Value* v = dict.find("HKMaxReports")) {
        if (v->isInteger())
            info.maxReports = v->integerValue();
        else if (bad.empty())
            bad = "HKMaxReports is not an integer";
    }
    if (!bad.empty()) return Error{path + ": " + bad};
    // Built-in hosts kept for missing keys are checked here too.
    for (const auto& [key, host] :
         {std::pair<const char*, const std::string&>{"HKWebSiteHost", info.webSiteHost},
          {"HKBlogHost", info.blogHost},
          {"HKFeedbackHost", info.feedbackHost}}) {
        if (!isBareHost(host)) return Error{path + ": " + key + " is not a host name: \"" + host + "\""};
    }
    return info;
}

std::vector<std::string> AppInfo::searchPaths(const std::string& executableDir) {
    const std::filesystem::path dir(executableDir);
    // The ".." is resolved as text, without touching the disk: /opt/x/bin gives
    // /opt/x/share/brevato/Info.plist.
    return {(dir / ".." / "share" / "brevato" / "Info.plist").lexically_normal().string(),
            (dir / "Info.plist").string(), std::string(BREVATO_DATADIR) + "/Info.plist"};
}

AppInfo AppInfo::loadForProgram(const std::string& executableDir) {
    for (const std::string& path : searchPaths(executableDir)) {
        // With an error code the test does not throw, and a path that cannot be examined is
        // skipped like a missing one.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        auto info = load(path);
        if (info) return std::move(info).value();
        // A file that fails to load is logged and the next path is tried.
        logLine(info.error());
    }
    logLine("No information file found; using the built-in one");
    return builtIn();
}

// The caller supplies the leading slash; none is added.
std::string AppInfo::webSitePage(const std::string& pathAndQuery) const {
    return "https://" + webSiteHost + pathAndQuery;
}

std::string AppInfo::blogPage(const std::string& pathAndQuery) const {
    return "https://" + blogHost + pathAndQuery;
}

std::string AppInfo::feedbackURL() const { return "https://" + feedbackHost + "/feedback.php"; }

}  // namespace bv::app
