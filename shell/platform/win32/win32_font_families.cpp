#include "win32_font_families.h"

#include <windows.h>

#include <cwchar>
#include <new>
#include <string_view>

#include "utf16.h"

namespace murra::win32 {
namespace {

// The screen's device context, released with its owner.
class ScreenContext {
  public:
    ScreenContext() : m_context(GetDC(nullptr)) {}
    ~ScreenContext() {
        if (m_context != nullptr) ReleaseDC(nullptr, m_context);
    }
    ScreenContext(const ScreenContext&) = delete;
    ScreenContext& operator=(const ScreenContext&) = delete;
    HDC get() const { return m_context; }

  private:
    HDC m_context;
};

struct Collected {
    std::vector<std::string> names;
    bool out_of_memory = false;
};

int CALLBACK collect(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) noexcept {
    auto& collected = *reinterpret_cast<Collected*>(data);
    // EnumFontFamiliesExW hands each family over as an ENUMLOGFONTEXW.
    const auto& family = *reinterpret_cast<const ENUMLOGFONTEXW*>(font);
    const wchar_t* face = family.elfLogFont.lfFaceName;
    const std::wstring_view name(face, wcsnlen(face, LF_FACESIZE));
    // "@" marks the same family turned for vertical writing, which a line of
    // chat flying across the screen never wants.
    if (name.empty() || name.front() == L'@') return TRUE;
    try {
        collected.names.push_back(utf8_from_utf16(name));
    } catch (const std::bad_alloc&) {
        collected.out_of_memory = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

Result<std::vector<std::string>> chinese_font_families() {
    ScreenContext screen;
    if (screen.get() == nullptr) return fail("the screen's device context cannot be had");
    Collected collected;
    // One pass per character set: an empty face name with a character set
    // lists one entry for each family that has that set.
    for (const BYTE charset : {BYTE{GB2312_CHARSET}, BYTE{CHINESEBIG5_CHARSET}}) {
        LOGFONTW wanted{};
        wanted.lfCharSet = charset;
        EnumFontFamiliesExW(screen.get(), &wanted, collect, reinterpret_cast<LPARAM>(&collected),
                            0);
        if (collected.out_of_memory) return fail("out of memory while listing the fonts");
    }
    return std::move(collected.names);
}

}  // namespace murra::win32
