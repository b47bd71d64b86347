#include "core/report/FormData.h"

namespace bv {

namespace {

bool occursInAnyValue(const FormFields& fields, const std::string& text) {
    for (const auto& field : fields)
        if (field.second.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string formBoundary(const FormFields& fields) {
    std::string boundary = kFormBoundary;
    // Each variant that occurs needs its own stretch of some value, so this
    // ends after at most as many tries as the values have bytes.
    for (unsigned n = 1; occursInAnyValue(fields, boundary); ++n) boundary = kFormBoundary + std::to_string(n);
    return boundary;
}

FormBody generateFormData(const FormFields& fields) {
    FormBody body;
    body.boundary = formBoundary(fields);
    std::string& out = body.bytes;
    out.reserve(100);
    for (const auto& [key, value] : fields) {
        out += "--" + body.boundary + "\n";
        out += "Content-Disposition: form-data; name=\"" + key + "\"\n\n";
        out += value;
        out += "\n";
    }
    out += "--" + body.boundary + "--\n";
    return body;
}

}  // namespace bv
