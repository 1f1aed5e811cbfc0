#include "core/wide_text.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(WideText, UnicodePathsConvertBothWays) {
    const std::string utf8 = "/home/z\xC3\xBC" "rich/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.png";
    const std::wstring wide = wide_from_utf8(utf8);
    EXPECT_EQ(wide, L"/home/z\u00FCrich/\u65E5\u672C/\U0001F600.png");
    EXPECT_EQ(utf8_from_wide(wide), utf8);
}

TEST(WideText, BytesThatAreNotUtf8SurviveTheRoundTrip) {
    const std::string cases[] = {
        "/tmp/latin1-\xE9t\xE9.png",          // Latin-1 bytes
        "/tmp/cut-\xE6\x97",                   // a sequence cut short at the end
        "/tmp/overlong-\xC0\xAF",             // an overlong '/'
        "/tmp/surrogate-\xED\xA0\x80",        // an encoded surrogate
        std::string("/tmp/\xFF\xFE\x80", 8),   // bytes that never start a sequence
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        const std::wstring wide = wide_from_utf8(path);
        EXPECT_EQ(utf8_from_wide(wide), path);
        EXPECT_EQ(wide.compare(0, 5, L"/tmp/"), 0);
    }
}

}  // namespace
}  // namespace lumora
