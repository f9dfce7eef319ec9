// The font families that can show Chinese, as GDI lists them and as the
// control page gets them. Wine takes them from this machine's fonts: under
// GB2312 it lists the Noto CJK SC, JP and KR families, under Big5 the TC and
// HK ones, each also as an "@" face for vertical writing; DejaVu, the URW
// fonts and the colour emoji font have neither character set.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "desktop.h"
#include "host_fixture.h"
#include "utf16.h"

namespace murra {
namespace {

using nlohmann::json;

// The character sets GDI lists for the face `name`.
std::vector<BYTE> charsets_of(const std::string& name) {
    HDC screen = GetDC(nullptr);
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    const std::wstring face = win32::utf16_from_utf8(name);
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    std::vector<BYTE> found;
    EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) -> int {
            reinterpret_cast<std::vector<BYTE>*>(data)->push_back(font->lfCharSet);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

bool listed(const std::vector<std::string>& families, const std::string& name) {
    return std::ranges::find(families, name) != families.end();
}

TEST(FontFamilies, TheChineseFacesWithoutTheirVerticalTwins) {
    auto backend = test::make_backend();
    auto families = backend->font_families();
    ASSERT_TRUE(families) << families.error().message;
    ASSERT_FALSE(families->empty());
    for (const char* expected : {"Noto Sans CJK SC", "Noto Serif CJK SC", "Noto Sans CJK TC"})
        EXPECT_TRUE(listed(*families, expected)) << expected;
    for (const std::string& name : *families) {
        ASSERT_FALSE(name.empty());
        EXPECT_NE(name.front(), '@') << name;
        const std::vector<BYTE> charsets = charsets_of(name);
        EXPECT_TRUE(std::ranges::find(charsets, GB2312_CHARSET) != charsets.end() ||
                    std::ranges::find(charsets, CHINESEBIG5_CHARSET) != charsets.end())
            << name;
    }
    // Faces GDI has here that cannot show Chinese.
    for (const char* absent : {"DejaVu Sans", "Nimbus Sans", "Noto Color Emoji"}) {
        EXPECT_FALSE(charsets_of(absent).empty()) << absent << " is not installed";
        EXPECT_FALSE(listed(*families, absent)) << absent;
    }
}

using FontFamiliesOnThePage = test::WebViewHost;

TEST_F(FontFamiliesOnThePage, EachFamilyOnceInOrderAndOnlyForOurOrigin) {
    open_main();
    const json answer = page_call(0, {{"id", 1}, {"cmd", "list_font_families"}});
    ASSERT_TRUE(answer.contains("value")) << answer.dump();
    const auto families = answer["value"].get<std::vector<std::string>>();
    ASSERT_FALSE(families.empty());
    EXPECT_TRUE(std::ranges::adjacent_find(families, std::greater_equal<>()) == families.end())
        << answer.dump();
    auto found = m_backend->font_families();
    ASSERT_TRUE(found);
    for (const std::string& name : *found)
        EXPECT_TRUE(listed(families, name)) << name;
    EXPECT_TRUE(listed(families, "Noto Sans CJK SC"));

    EXPECT_EQ(page_call(0, {{"id", 2}, {"cmd", "list_font_families"}}, "https://evil.example/"),
              (json{{"id", 2}, {"error", "Command list_font_families not allowed by ACL"}}));
}

}  // namespace
}  // namespace murra
