// The form body byte for byte: the fixed boundary and line feeds of the
// receivers we post to, UTF-8 values, and a boundary that no value can break.
#include "core/report/FormData.h"

#include <gtest/gtest.h>

namespace bv {
namespace {

const std::string B = "_insert_some_boundary_here_";

TEST(FormData, OneFieldIsTheBoundaryHeaderValueAndClosingLine) {
    const FormBody body = generateFormData({{"name", "Ann"}});
    EXPECT_EQ(body.bytes, "--" + B + "\nContent-Disposition: form-data; name=\"name\"\n\nAnn\n--" + B + "--\n");
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=" + B);
}

TEST(FormData, EmptyFieldsGiveTheClosingLineAlone) {
    EXPECT_EQ(generateFormData({}).bytes, "--" + B + "--\n");
}

TEST(FormData, FieldsKeepTheirOrderAndEmptyValuesTheirHeaders) {
    const FormBody body = generateFormData({{"z", "1"}, {"a", ""}, {"m", "two\nlines"}});
    EXPECT_EQ(body.bytes, "--" + B + "\nContent-Disposition: form-data; name=\"z\"\n\n1\n" +  //
                              "--" + B + "\nContent-Disposition: form-data; name=\"a\"\n\n\n" +
                              "--" + B + "\nContent-Disposition: form-data; name=\"m\"\n\ntwo\nlines\n" +
                              "--" + B + "--\n");
    EXPECT_EQ(body.bytes.find('\r'), std::string::npos);
}

TEST(FormData, TextOutsideAsciiIsSentAsUtf8) {
    const std::string message = "Caf\xC3\xA9 \xE2\x9C\x93";
    const FormBody body = generateFormData({{"message", message}});
    EXPECT_EQ(body.boundary, B);
    EXPECT_NE(body.bytes.find("\n\n" + message + "\n--"), std::string::npos);
}

TEST(FormData, AValueHoldingTheBoundaryGetsAnotherOne) {
    // The first variant occurs too, so the second is taken.
    const FormFields fields = {{"a", "x--" + B + "--\ny"}, {"b", B + "1"}};
    const FormBody body = generateFormData(fields);
    EXPECT_EQ(body.boundary, B + "2");
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=" + B + "2");
    for (const auto& f : fields) EXPECT_EQ(f.second.find(body.boundary), std::string::npos);
    EXPECT_TRUE(body.bytes.starts_with("--" + B + "2\n"));
    EXPECT_TRUE(body.bytes.ends_with("\n--" + B + "2--\n"));
}

}  // namespace
}  // namespace bv
