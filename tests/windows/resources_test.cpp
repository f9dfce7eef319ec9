// The executable's resources, read back from this test executable, which
// carries the program's resource script, and the manifest's effect on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>

#include "desktop.h"

namespace murra {
namespace {

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width;  // 0 stands for 256
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD size;
    WORD id;
};
struct IconGroup {
    WORD reserved;
    WORD type;
    WORD count;
    IconGroupEntry entries[1];
};
#pragma pack(pop)

std::string_view resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return {};
    const void* bytes = LockResource(LoadResource(module, found));
    return {static_cast<const char*>(bytes), SizeofResource(module, found)};
}

std::wstring executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return path;
}

TEST(Resources, IconGroupHoldsNinePngImages) {
    HMODULE module = GetModuleHandleW(nullptr);
    const std::string_view group = resource(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_GE(group.size(), sizeof(IconGroup) - sizeof(IconGroupEntry));
    const auto* header = reinterpret_cast<const IconGroup*>(group.data());
    ASSERT_EQ(header->count, 9);
    std::set<int> sizes;
    for (int i = 0; i < header->count; ++i) {
        const IconGroupEntry& entry = header->entries[i];
        const int size = entry.width == 0 ? 256 : entry.width;
        sizes.insert(size);
        EXPECT_EQ(entry.bit_count, 32) << size;
        const std::string_view image = resource(module, MAKEINTRESOURCEW(entry.id), RT_ICON);
        EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n")) << size << " is not stored as PNG";
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
}

TEST(Resources, VersionBlockNamesTheProduct) {
    const std::wstring path = executable_path();
    DWORD ignored = 0;
    std::string block(GetFileVersionInfoSizeW(path.c_str(), &ignored), '\0');
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, block.size(), block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 3));  // .3.0
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 3));

    auto text = [&block](const wchar_t* name) -> std::wstring {
        wchar_t* value = nullptr;
        UINT size = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &size))
            return L"(missing)";
        return value;
    };
    EXPECT_EQ(text(L"FileVersion"), L"0.1.3");
    EXPECT_EQ(text(L"ProductVersion"), L"0.1.3");
    EXPECT_EQ(text(L"ProductName"), L"MURRA Danmaku");
    EXPECT_EQ(text(L"FileDescription"), L"MURRA Danmaku");
    EXPECT_EQ(text(L"CompanyName"), L"MURRA");
}

TEST(Resources, ManifestAsksForCommonControlsSixAndNothingElse) {
    const std::string_view manifest =
        resource(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    for (const char* absent : {"trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness",
                               "compatibility", "<application", "longPathAware"}) {
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
    }
    std::size_t dependencies = 0;
    for (std::size_t at = manifest.find("<dependency>"); at != std::string::npos;
         at = manifest.find("<dependency>", at + 1))
        ++dependencies;
    EXPECT_EQ(dependencies, 1u);
}

TEST(Resources, CommonControlsSixComeFromWinSxS) {
    HMODULE controls = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(controls, path.data(), MAX_PATH));
    std::transform(path.begin(), path.end(), path.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    // The assembly's folder names it: common controls, version 6.0.
    EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos)
        << std::string(path.begin(), path.end());
    EXPECT_NE(path.find(L"microsoft.windows.common-controls_"), std::wstring::npos);
    EXPECT_NE(path.find(L"_6.0."), std::wstring::npos) << std::string(path.begin(), path.end());
}

}  // namespace
}  // namespace murra
