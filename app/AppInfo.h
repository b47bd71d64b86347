// The main application's information file (Info.plist, installed with the
// program): its name and version, the hosts of the maker's web site and blog,
// the feedback and crash-report endpoints and the most crash logs sent at once.
//
// Thread contract: a plain value; load it once at start on the UI thread and
// hand out copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/Result.h"

namespace bv::app {

struct AppInfo {
    std::string name;        // CFBundleName
    std::string version;     // CFBundleVersion
    std::string identifier;  // CFBundleIdentifier
    std::string webSiteHost;
    std::string blogHost;
    std::string feedbackHost;
    // Sent as the sender's address when the feedback form leaves it empty.
    std::string feedbackPlaceholderMail;
    // HKSubmitURL: none when the file has no such key (the crash reporter
    // then warns and counts every log as failed).
    std::optional<std::string> crashReportURL;
    // HKMaxReports: absent counts as 0 (send every log found).
    std::int64_t maxReports = 0;

    // The values this build installs, for a program whose file is missing.
    static AppInfo builtIn();
    // A missing key takes the value it has when absent: the built-in one for
    // the hosts and names, none for HKSubmitURL, 0 for HKMaxReports. A key of
    // the wrong type or a host that is not a bare host name is an error.
    static Result<AppInfo> load(const std::string& path);
    // Where a program in executableDir finds its file: an installed tree
    // (bin/../share/brevato), the build tree (beside the program), then the
    // configured data folder.
    static std::vector<std::string> searchPaths(const std::string& executableDir);
    // The first file of searchPaths that loads; else builtIn(), with one log
    // line per file that exists but does not load, or one saying none was found.
    static AppInfo loadForProgram(const std::string& executableDir);

    // "https://<web site host><pathAndQuery>", and the same on the blog.
    std::string webSitePage(const std::string& pathAndQuery) const;
    std::string blogPage(const std::string& pathAndQuery) const;
    // The feedback form's endpoint: the feedback host, path "/feedback.php".
    std::string feedbackURL() const;
};

}  // namespace bv::app
