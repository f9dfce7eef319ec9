/*
 * Checks which fonts count as Chinese and under which family name they are offered. One test hands
 * chinese_family_name patterns that listed_font builds in memory, so its results do not hang on
 * the fonts installed. The other asks chinese_font_families about the real machine and checks its
 * answer twice: against families known by name, and through has_chinese_glyphs against the glyphs
 * fontconfig records for each family returned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtk_font_families.h"
#include "handles.h"

namespace murra::gtk {
namespace {

using unique_pattern = unique_handle<FcPattern, FcPatternDestroy>;
using unique_lang_set = unique_handle<FcLangSet, FcLangSetDestroy>;
using unique_object_set = unique_handle<FcObjectSet, FcObjectSetDestroy>;
using unique_font_set = unique_handle<FcFontSet, FcFontSetDestroy>;

// The pointer borrows the string's own buffer, so it is good only while that string lives
// unchanged. Fontconfig copies what it is given, so a temporary use like the ones here is enough.
const FcChar8* text(const std::string& value) {
    return reinterpret_cast<const FcChar8*>(value.c_str());
}

// A font as fontconfig's list gives one: its family names, each with the
// language of that name unless it is empty, and the languages it covers.
unique_pattern listed_font(const std::vector<std::pair<std::string, std::string>>& names,
                           const std::vector<std::string>& covers) {
    unique_pattern font(FcPatternCreate());
    for (const auto& [family, language] : names) {
        FcPatternAddString(font.get(), FC_FAMILY, text(family));
        // Fontconfig pairs names and languages by position: the second language belongs to the
        // second name. An untagged name before a tagged one would shift the pairs, so a case tags
        // all of its names or none.
        if (!language.empty()) FcPatternAddString(font.get(), FC_FAMILYLANG, text(language));
    }
    // With no languages the pattern gets no FC_LANG at all, which is not the same as an empty set.
    if (!covers.empty()) {
        unique_lang_set languages(FcLangSetCreate());
        for (const std::string& language : covers)
            FcLangSetAdd(languages.get(), text(language));
        // The pattern keeps its own copy of the set, so the handle may free this one at the end of
        // the block.
        FcPatternAddLangSet(font.get(), FC_LANG, languages.get());
    }
    return font;
}

TEST(ChineseFamilyName, TheEnglishNameElseTheFirstOfFontsThatCoverChinese) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> names;
        std::vector<std::string> covers;
        std::optional<std::string> offered;
    };
    const std::vector<std::pair<std::string, std::string>> source_han{{"思源黑体", "zh-cn"},
                                                                      {"Source Han Sans SC", "en"}};
    for (const Case& c : {
             // Either zh-cn or zh-tw alone is enough to be offered. The English name wins from
             // second place here; a name tagged "de" does not, so that case falls back to its
             // first name.
             Case{source_han, {"en", "zh-cn"}, "Source Han Sans SC"},
             Case{source_han, {"zh-tw"}, "Source Han Sans SC"},
             Case{{{"Noto Sans CJK TC", "en"}, {"Noto Sans CJK TC Bold", "en"}},
                  {"ja", "zh-tw"},
                  "Noto Sans CJK TC"},
             Case{{{"標楷體", "zh-tw"}, {"DFKai-SB", "de"}}, {"zh-tw"}, "標楷體"},
             Case{{{"AR PL UMing CN", ""}, {"文鼎PL明体", ""}}, {"zh-cn"}, "AR PL UMing CN"},
             // Other Chinese, or none at all
             Case{source_han, {"zh-hk", "zh-mo", "zh-sg"}, std::nullopt},
             Case{{{"IPAGothic", "en"}}, {"ja"}, std::nullopt},
             Case{{{"DejaVu Sans", "en"}}, {"en", "ru"}, std::nullopt},
             Case{{{"DejaVu Sans", "en"}}, {}, std::nullopt},
             Case{{}, {"zh-cn"}, std::nullopt},  // no name to offer
         }) {
        const unique_pattern font = listed_font(c.names, c.covers);
        EXPECT_EQ(chinese_family_name(font.get()), c.offered)
            << c.names.size() << " names, " << c.covers.size() << " languages";
    }
}

// Whether some installed font of `family` has a glyph for each of 中, 汉 and 漢:
// fontconfig's character map, not its language table.
bool has_chinese_glyphs(const std::string& family) {
    unique_pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, text(family));
    unique_object_set wanted(FcObjectSetBuild(FC_CHARSET, nullptr));
    // FcFontList gives only fonts that match the family, never a substitute, so an unknown family
    // yields an empty set and the answer false. Null means the current configuration.
    unique_font_set fonts(FcFontList(nullptr, pattern.get(), wanted.get()));
    if (!fonts) return false;
    for (int i = 0; i < fonts.get()->nfont; ++i) {
        FcCharSet* characters = nullptr;
        // The character set still belongs to the font's pattern: it must not be freed, and it is
        // valid only while `fonts` lives.
        if (FcPatternGetCharSet(fonts.get()->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch)
            continue;
        // One font must hold all three characters; glyphs spread over several fonts of the family
        // do not add up.
        if (FcCharSetHasChar(characters, 0x4e2d) && FcCharSetHasChar(characters, 0x6c49) &&
            FcCharSetHasChar(characters, 0x6f22))
            return true;
    }
    return false;
}

// scripts/install-deps puts the Noto CJK families on this machine, beside
// DejaVu and the colour emoji font, which have no Chinese.
TEST(ChineseFontFamilies, ListsTheInstalledFamiliesThatShowChineseAndNoOther) {
    auto families = chinese_font_families();
    ASSERT_TRUE(families) << families.error().message;
    const auto listed = [&](const char* family) {
        return std::ranges::find(*families, std::string(family)) != families->end();
    };
    for (const char* expected : {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans Mono CJK SC"})
        EXPECT_TRUE(listed(expected)) << expected;
    for (const char* absent :
         {"DejaVu Sans", "DejaVu Sans Condensed", "DejaVu Serif", "Noto Color Emoji"})
        EXPECT_FALSE(listed(absent)) << absent;
    // Catches a wrongly listed family that the names above do not mention.
    for (const std::string& family : *families)
        EXPECT_TRUE(has_chinese_glyphs(family)) << family;
}

}  // namespace
}  // namespace murra::gtk
