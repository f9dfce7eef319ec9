#include "gtk_font_families.h"

#include <string_view>

#include "handles.h"

namespace murra::gtk {
namespace {

using unique_pattern = unique_handle<FcPattern, FcPatternDestroy>;
using unique_object_set = unique_handle<FcObjectSet, FcObjectSetDestroy>;
using unique_font_set = unique_handle<FcFontSet, FcFontSetDestroy>;

// Equal only: fontconfig also answers "different territory" for a font that
// has some other kind of Chinese (zh-hk, zh-sg...) without these two.
bool shows_chinese(FcPattern* font) {
    FcLangSet* languages = nullptr;
    if (FcPatternGetLangSet(font, FC_LANG, 0, &languages) != FcResultMatch) return false;
    for (const char* language : {"zh-cn", "zh-tw"}) {
        if (FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(language)) == FcLangEqual)
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> chinese_family_name(FcPattern* font) {
    if (!shows_chinese(font)) return std::nullopt;
    // The list puts the name in the session's language first, so the first
    // name changes with the locale; the English one reads the same wherever
    // the saved setting is read back.
    FcChar8* chosen = nullptr;
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
        if (chosen == nullptr) chosen = family;
        FcChar8* language = nullptr;
        if (FcPatternGetString(font, FC_FAMILYLANG, i, &language) == FcResultMatch &&
            std::string_view(reinterpret_cast<const char*>(language)) == "en") {
            chosen = family;
            break;
        }
    }
    if (chosen == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(chosen));
}

Result<std::vector<std::string>> chinese_font_families() {
    unique_pattern everything(FcPatternCreate());
    unique_object_set wanted(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_LANG, nullptr));
    if (!everything || !wanted) return fail("out of memory while listing the fonts");
    // No configuration given: fontconfig then takes its current one and
    // first looks for fonts installed since the program started.
    unique_font_set fonts(FcFontList(nullptr, everything.get(), wanted.get()));
    if (!fonts) return fail("fontconfig could not list the installed fonts");
    std::vector<std::string> names;
    for (int i = 0; i < fonts.get()->nfont; ++i) {
        if (auto name = chinese_family_name(fonts.get()->fonts[i]))
            names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace murra::gtk
