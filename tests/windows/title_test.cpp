// foreground_window_title on real windows, and the decoder behind it.

#include <gtest/gtest.h>

#include "desktop.h"
#include "utf16.h"
#include "win32_title.h"

namespace murra {
namespace {

std::wstring units(std::initializer_list<unsigned> values) {
    std::wstring text;
    for (unsigned value : values)
        text.push_back(static_cast<wchar_t>(value));
    return text;
}

TEST(WindowTitle, DecoderTable) {
    struct Case {
        std::wstring utf16;
        std::string utf8;
    };
    for (const Case& c : {
             Case{L"", ""},
             Case{L"MURRA", "MURRA"},
             Case{units({0x7F, 0x80, 0x7FF, 0x800}), "\x7F\u0080\u07FF\u0800"},
             Case{L"弹幕", "弹幕"},
             Case{units({0xD7FF, 0xE000, 0xFFFD, 0xFFFF}), "\uD7FF\uE000\uFFFD\uFFFF"},
             Case{units({0xD83D, 0xDE00}), "😀"},
             Case{units({0xD800, 0xDC00}), "\U00010000"},
             Case{units({0xDBFF, 0xDFFF}), "\U0010FFFF"},
             // Lone surrogates, wherever they stand
             Case{units({'a', 0xD800}), "a\uFFFD"},
             Case{units({0xDC00, 'b'}), "\uFFFDb"},
             Case{units({0xD800, 'x', 0xDFFF}), "\uFFFDx\uFFFD"},
             Case{units({0xD800, 0xD800, 0xDC00}), "\uFFFD\U00010000"},
             Case{units({0xDC00, 0xD800}), "\uFFFD\uFFFD"},
         }) {
        EXPECT_EQ(win32::utf8_from_utf16(c.utf16), c.utf8) << testing::PrintToString(c.utf8);
    }
    EXPECT_EQ(win32::utf16_from_utf8("弹幕 😀"), L"弹幕 \U0001F600");
}

TEST(WindowTitle, TitleOfTheForegroundWindow) {
    auto backend = test::make_backend();
    struct Case {
        std::wstring title;
        std::string expected;
    };
    for (const Case& c : {
             Case{L"弹幕测试 — MURRA", "弹幕测试 — MURRA"},
             Case{L"", ""},
             Case{units({'a', 0xD800, 'b'}), "a\uFFFDb"},
         }) {
        test::PlainWindow window(c.title, {100, 100, 400, 300});
        ASSERT_TRUE(test::make_foreground(window.handle()));
        EXPECT_EQ(backend->foreground_window_title(), c.expected);
    }
}

// A window that reports a title length of 5 and then answers WM_GETTEXT
// with `g_copied`, whatever it put into the buffer.
int g_copied = 0;

LRESULT CALLBACK odd_title(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message == WM_GETTEXTLENGTH) return 5;
    if (message == WM_GETTEXT) {
        auto* buffer = reinterpret_cast<wchar_t*>(lparam);
        for (WPARAM i = 0; i < wparam; ++i)
            buffer[i] = static_cast<wchar_t>('a' + i);
        return g_copied;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

TEST(WindowTitle, OnlyTheCopiedUnitsAreDecoded) {
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = odd_title;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"MurraTestOddTitle";
    RegisterClassExW(&description);
    HWND window = CreateWindowExW(0, L"MurraTestOddTitle", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    for (auto [copied, expected] :
         {std::pair{2, "ab"}, std::pair{0, ""}, std::pair{5, "abcde"}, std::pair{40, "abcde"}}) {
        g_copied = copied;
        EXPECT_EQ(win32::window_title(window), expected) << copied;
    }
    DestroyWindow(window);
    EXPECT_EQ(win32::window_title(nullptr), "");
}

}  // namespace
}  // namespace murra
