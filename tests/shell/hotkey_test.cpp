#include <gtest/gtest.h>

#include "platform/desktop.h"

namespace murra::platform {
namespace {

TEST(Hotkey, ReadsCombinationsAndWritesThemCanonically) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: refused
    };
    const Case cases[] = {
        {"Ctrl+Alt+D", "Ctrl+Alt+D"},
        {"alt+ctrl+d", "Ctrl+Alt+D"},
        {"Shift+Super+F12", "Shift+Super+F12"},
        {"Ctrl+pagedown", "Ctrl+PageDown"},
        {"Ctrl+Shift+7", "Ctrl+Shift+7"},
        {"Alt+F24", "Alt+F24"},
        {"ctrl+f5", "Ctrl+F5"},
        {"Ctrl+F-1", nullptr},
        // A shortcut without Ctrl, Alt or Super would take a key the user types.
        {"Shift+D", nullptr},
        {"D", nullptr},
        {"Ctrl+Alt", nullptr},
        {"Ctrl+Ctrl+D", nullptr},
        {"Ctrl++D", nullptr},
        {"Ctrl+D+", nullptr},
        {"Ctrl+F0", nullptr},
        {"Ctrl+F25", nullptr},
        {"Ctrl+F01", nullptr},
        {"Ctrl+/", nullptr},
        {"Ctrl+Hyper+D", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto hotkey = parse_hotkey(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(hotkey.has_value()) << c.text;
        } else {
            ASSERT_TRUE(hotkey.has_value()) << c.text;
            EXPECT_EQ(hotkey_text(*hotkey), c.canonical);
            EXPECT_EQ(parse_hotkey(hotkey_text(*hotkey)), hotkey);
        }
    }
}

}  // namespace
}  // namespace murra::platform
