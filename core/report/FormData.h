// The multipart form body that the feedback form and the crash reporter post:
// the fields in the order given, each as a boundary line, a Content-Disposition
// header, a blank line, the value and a line feed, then the closing line. Every
// line ends with a single line feed; there is no preamble.
//
// The boundary is the fixed "_insert_some_boundary_here_" unless some value
// holds it, in which case a numbered variant that no value holds is used, so a
// value can never end its part early. Values are sent as their UTF-8 bytes.
//
// Thread contract: plain functions on values; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bv {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct FormBody {
    std::string boundary;
    std::string bytes;

    // The request's Content-Type header value.
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

inline constexpr const char* kFormBoundary = "_insert_some_boundary_here_";

// The boundary for these fields: the fixed one, or the first of its numbered
// variants ("..._here_1", "..._here_2", ...) that occurs in no value.
std::string formBoundary(const FormFields& fields);

// generateFormData: the body for the fields with formBoundary(fields).
FormBody generateFormData(const FormFields& fields);

}  // namespace bv
