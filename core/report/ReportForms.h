// What the feedback form and the crash reporter post, as form fields, and the
// rules around the crash logs: which files in the log folder are a program's
// logs, how many are sent in one go, and which answer of the server counts as
// received.
//
// Thread contract: plain functions; any thread. getReports and
// crashReportFields read the file system when called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/FormData.h"

namespace bv {

// --- feedback ---------------------------------------------------------------

struct FeedbackInput {
    std::string name;
    std::string mail;
    std::string type;     // the title of the chosen kind of feedback
    std::string message;
};

// The text between the first "@" and the next "@" (or the end); empty for an
// address without "@".
std::string mailCheck(std::string_view mail);

// name ("n/a" when empty), mail (the placeholder when empty), mailCheck, type,
// app ("<name> (<version>)"), message: in this order.
FormFields feedbackFields(const FeedbackInput& input, const std::string& appName, const std::string& appVersion,
                          const std::string& placeholderMail);

// --- crash reports ----------------------------------------------------------

// The logs of appName in folder, at any depth: every regular file whose path
// relative to the folder begins with appName (case included), so the logs of
// a program whose name begins with appName are found too. Sorted by that
// relative path, which for the handler's file names is the order of the
// crashes. Empty when the folder does not exist or cannot be read.
std::vector<std::string> getReports(const std::string& folder, const std::string& appName);

// VERSION_ID of an os-release text, or its PRETTY_NAME where there is none;
// empty when it has neither. Quotes and backslash escapes are taken off.
std::string osVersionFromRelease(std::string_view osRelease);
// The same for /etc/os-release (or /usr/lib/os-release).
std::string osVersion();

// How many of count logs one send takes: maxReports when it is between 1 and
// count, else all of them.
std::size_t reportsToSend(std::int64_t maxReports, std::size_t count);

// The server took a log when its answer, with spaces and tabs taken off both
// ends (line breaks stay), is "ok".
bool answerIsOk(std::string_view answer);

struct CrashReportInput {
    std::string appName;
    std::string appVersion;
    std::string osVersion;
    std::string mail;
    std::string comments;
    bool includeReport = true;
    std::time_t now = 0;  // "time" and "date", in local time
};

// type, application, appVersion, osVersion, mailaddress, comments, time
// (%H:%M:%S), date (%m/%d/%Y), rapport: the log's text when includeReport is
// on ("not included" when off, and the log is not read); left out when the
// log cannot be read or is not UTF-8 text.
FormFields crashReportFields(const CrashReportInput& input, const std::string& logPath);

}  // namespace bv
